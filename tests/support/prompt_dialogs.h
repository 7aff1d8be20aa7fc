// The disk preparation's dialogs a recording machine saw, in order: each
// picture taken at a dialog's 500 ms wait, named by its message row.
#pragma once

#include <string>
#include <vector>

#include "tests/support/recording_machine.h"

// "insert" for the insert prompt, "has files" for the has-files warning,
// "?" for anything else.
inline std::vector<std::string> PromptDialogs(const RecordingMachine& machine) {
  static const std::string kInsert = "Insert disk into DESTINATION drive and hit <Enter>";
  static const std::string kHasFiles = "This disk has files on it! Do you want to use it anyway?";
  std::vector<std::string> out;
  for (const ScreenPicture& p : machine.WaitsOf(500)) {
    std::string row = p.Text(11, 1, 80);
    out.push_back(row.find(kInsert) != std::string::npos     ? "insert"
                  : row.find(kHasFiles) != std::string::npos ? "has files"
                                                             : "?");
  }
  return out;
}
