// The settings and the other globals of the program shell.
#pragma once

#include <cstdint>
#include <string>

#include "ui/console.h"  // MousePresent and ProgramTitle

extern std::string SourceDrive;      // "C"
extern std::string SourceDirectory;  // "\"
extern std::string DestinationDrive; // "A"
extern std::string FilePattern;      // "*.*"
extern std::string CopyOption;       // "NO DELETE" or "DELETE"
extern std::string DiskOption;       // "EXPERT" or "STANDARD"

// From the command line, not one of the settings: --verify.
extern bool VerifyCopies;

extern std::string DriveLetters;  // the drive letters the machine offers, in order
extern std::string LastKey;       // the last key WaitKey read, upper-cased

// Sets the six settings to their defaults.
void SetDefaultSettings();
