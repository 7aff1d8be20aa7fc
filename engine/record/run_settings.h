// A run's settings as its record keeps them (the line a run writes before
// its first file line), so that a resume goes on with the very run it
// continues: its source, pattern, copy and disk options, what widens it and
// its destination.
#pragma once

#include <string>

#include "engine/set/copy_set.h"
#include "platform/record/manifest.h"

struct RunSettings {
  std::string source;       // the source folder as the run names it: C:\PHOTOS\ .
  std::string source_form;  // what its drive is, as --drive names it ("/home/alice/photos")
  std::string pattern;      // "*.*"
  std::string copy_option;  // "NO DELETE" or "DELETE"
  std::string disk_option;  // "EXPERT" or "STANDARD"
  SetOptions set;           // -r, --long-names, --keep-dates, --split
  bool verify = false;
  std::string destination;       // the destination drive's letter: "A"
  std::string destination_form;  // what it is: "images:/srv/disks:1.44M"
  std::string format;            // the diskette format pieces are cut for: "1.44M"
};

// The settings as the record's pairs, in a fixed order: source,
// source-form, pattern, copy, disk, recursive, long-names, keep-dates,
// split, verify, destination, destination-form, format (yes or no for the
// options).
plat::RunSettingPairs SettingsPairs(const RunSettings& settings);
// The settings back from those pairs. "" or what is wrong with them: a
// key missing, or a value no run writes.
std::string SettingsFromPairs(const plat::RunSettingPairs& pairs, RunSettings& settings);

// The first option of the command line (options given: -r and the rest
// given, verify) that the recorded run did not have: "-r", "--split", ...;
// "" when none disagrees. An option not given takes the record's.
std::string OptionAgainstRecord(const SetOptions& given, bool verifyGiven, const RunSettings& recorded);
