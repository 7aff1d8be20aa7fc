// The settings and the other globals of the program shell.
#pragma once

#include <cstdint>
#include <string>

#include <map>
#include <optional>
#include <vector>

#include "engine/record/run_settings.h"
#include "engine/set/copy_set.h"
#include "platform/fat12/diskette_formats.h"
#include "platform/record/manifest_reader.h"
#include "ui/console.h"  // MousePresent and ProgramTitle

extern std::string SourceDrive;      // "C"
extern std::string SourceDirectory;  // "\"
extern std::string DestinationDrive; // "A"
extern std::string FilePattern;      // "*.*"
extern std::string CopyOption;       // "NO DELETE" or "DELETE"
extern std::string DiskOption;       // "EXPERT" or "STANDARD"

// From the command line, not one of the settings: --verify, and what
// widens a run (-r, --long-names, --keep-dates, --split).
extern bool VerifyCopies;
extern SetOptions WholeSetOptions;
// --resume: the run the manifest holds last, which this one goes on with;
// no run value without it.
extern plat::ManifestRun ResumedRun;
// Its settings, when its record holds them: the menu starts with them.
extern std::optional<RunSettings> ResumedSettings;
// The moved lines of the runs of the manifest before this one (all of
// them for a new run; before the run resumed): their disks are never
// erased nor written.
extern std::vector<plat::ManifestEntry> EarlierMoves;
// What each drive letter (0 = A) is, as --drive names it: what a run's
// record keeps of its source and destination.
extern std::map<int, std::string> DriveForms;
// The diskette format of each drive letter (0 = A) whose disks have one (a
// changer's FORMAT); pieces are cut for it. Any other drive's are cut for
// 1.44M diskettes.
extern std::map<int, plat::DisketteFormat> DriveFormats;
const plat::DisketteFormat& FormatOfDrive(const std::string& drive);

extern std::string DriveLetters;  // the drive letters the machine offers, in order
extern std::string LastKey;       // the last key WaitKey read, upper-cased

// Sets the six settings to their defaults.
void SetDefaultSettings();
// Sets them as a run's record has them (a run resumed).
void SetRecordedSettings(const RunSettings& settings);
