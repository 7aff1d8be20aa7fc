// A terminal for the restore's line mode, in a test: each question is
// answered by a function of the question (which may change the disk in the
// drive first), and everything said is kept.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal/line_console.h"

class AnsweringConsole : public plat::LineConsole {
 public:
  // The answer to a question; nullopt ends the input. A restore that asks
  // more than `most` questions fails its test at once (and is stopped).
  std::function<std::optional<std::string>(const std::string& question)> answer;
  size_t most = 20;
  std::vector<std::string> asked, told;

  std::optional<std::string> Ask(const std::string& question) override {
    asked.push_back(question);
    if (asked.size() > most || !answer) {
      ADD_FAILURE() << "asked once too often: " << question;
      return std::nullopt;
    }
    return answer(question);
  }
  void Tell(const std::string& text) override { told.push_back(text); }
  void Progress(const std::string&, bool) override {}
  void EndProgress() override {}
  int StopSignal() override { return 0; }
};
