// The Linux command line: which drive letters exist and what they are.
//   spanlet [--drive L=SPEC]... [--no-mouse] [--help] [--version]
#pragma once

#include <string>
#include <vector>

struct DriveOption {
  int drive = 0;     // 0 = A
  std::string spec;  // the SPEC after "L="
};

struct CommandLine {
  std::vector<DriveOption> drives;  // in the order given
  bool no_mouse = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Returns the empty string, or
// the one line that tells what is wrong with them (without a line end).
std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line);

// What --help and --version print.
std::string UsageText();
std::string VersionText();
