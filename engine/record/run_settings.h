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
  SetOptions set;           // -r, --long-names, --keep-dates, --split, --deep-paths, --label
  bool verify = false;
  std::string destination;       // the destination drive's letter: "A"
  std::string destination_form;  // what it is: "images:/srv/disks:1.44M"
  std::string format;            // the diskette format pieces are cut for: "1.44M"
};

// The settings as the record's pairs, in a fixed order: source,
// source-form, pattern, copy, disk, recursive, long-names, keep-dates,
// split, deep-paths (yes or no for these options), label (its text, empty
// for none), verify (yes or no), destination, destination-form, format.
plat::RunSettingPairs SettingsPairs(const RunSettings& settings);
// The settings back from those pairs. "" or what is wrong with them: a
// key missing, or a value no run writes.
std::string SettingsFromPairs(const plat::RunSettingPairs& pairs, RunSettings& settings);

// How the recorded run differs from the first option of the command line
// that disagrees with it (options given: -r and the rest, --label,
// verify): "without -r", "without --label", "with --label \"PHOTOS\", not
// \"OTHER\"" ...; "" when none disagrees. An option not given takes the
// record's.
std::string OptionAgainstRecord(const SetOptions& given, bool verifyGiven, const RunSettings& recorded);
