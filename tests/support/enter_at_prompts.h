// A user who answers every insert-disk prompt with Enter and types nothing
// while files are copied; a run that keeps asking ends the test.
#pragma once

#include <stdexcept>

#include "platform/machine/emulated.h"

class EnterAtEachPrompt : public plat::EmulatedMachine {
 public:
  explicit EnterAtEachPrompt(int most_prompts = 200) : most_prompts_(most_prompts) {}
  bool KeyWaiting() override {
    if (++prompts_ > most_prompts_) throw std::runtime_error("the run asks for disks for ever");
    armed_ = true;
    return true;
  }
  bool KeyReady() override { return armed_; }
  plat::KeyPair ReadKey() override {
    armed_ = false;
    return {13, 0x1C};
  }

 private:
  int most_prompts_;
  int prompts_ = 0;
  bool armed_ = false;
};
