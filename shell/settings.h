// The settings and the other globals of the program shell.
#pragma once

#include <cstdint>
#include <string>

#include <map>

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
// The diskette format of each drive letter (0 = A) whose disks have one (a
// changer's FORMAT); pieces are cut for it. Any other drive's are cut for
// 1.44M diskettes.
extern std::map<int, plat::DisketteFormat> DriveFormats;
const plat::DisketteFormat& FormatOfDrive(const std::string& drive);

extern std::string DriveLetters;  // the drive letters the machine offers, in order
extern std::string LastKey;       // the last key WaitKey read, upper-cased

// Sets the six settings to their defaults.
void SetDefaultSettings();
