// The Linux command line: which drive letters exist and what they are.
//   spanlet [--drive L=SPEC]... [-r] [--long-names] [--keep-dates] [--split]
//           [--deep-paths] [--label TEXT] [--verify] [--manifest FILE [--resume]]
//           [--no-mouse] [--help] [--version]
//   spanlet --plan [--drive L=SPEC]... [-r] [--long-names] [--split] [--deep-paths]
//           [--label TEXT]
//   spanlet --restore DIR [--from L] [--manifest FILE [--run N]] [--drive L=SPEC]...
#pragma once

#include <string>
#include <vector>

#include "engine/set/copy_set.h"
#include "platform/drives/drive_spec.h"

struct DriveOption {
  int drive = 0;          // 0 = A
  std::string spec;       // the drive form after "L="
  plat::DriveSpec parsed; // what it says
};

struct CommandLine {
  std::vector<DriveOption> drives;  // in the order given
  bool verify = false;  // every copy read back from the medium
  SetOptions set;       // -r, --long-names, --keep-dates, --split, --deep-paths, --label
  bool plan = false;    // --plan: the plan on standard output, no disk touched
  std::string manifest;  // --manifest FILE: where the record of a run goes (or, restoring, is read from); "" for none
  bool resume = false;   // --resume: the run goes on with the last run in the manifest
  std::string restore;   // --restore DIR: the folder the disks are read back into; "" for a run
  int from = 0;          // --from L: the drive a restore reads (0 = A)
  bool from_given = false;
  int run = 0;           // --run N: which run of the manifest a restore reads, 1 the first; 0: the last
  bool no_mouse = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Returns the empty string, or
// the one line that tells what is wrong with them (without a line end). A
// fixed drive's directory must exist.
std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line);

// The drives of the machine: the defaults, then those the line names.
std::vector<plat::DriveSpec> DriveTable(const CommandLine& line);

// What --help and --version print.
std::string UsageText();
std::string VersionText();
