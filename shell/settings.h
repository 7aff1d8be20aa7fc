// The settings and the other globals of the program shell.
#pragma once

#include <cstdint>
#include <string>

extern std::string SourceDrive;      // "C"
extern std::string SourceDirectory;  // "\"
extern std::string DestinationDrive; // "A"
extern std::string FilePattern;      // "*.*"
extern std::string CopyOption;       // "NO DELETE" or "DELETE"
extern std::string DiskOption;       // "EXPERT" or "STANDARD"

extern int16_t MousePresent;      // 1 when a mouse driver answered at start-up
extern std::string DriveLetters;  // the drive letters the machine offers, in order
extern std::string LastKey;       // the last key WaitKey read, upper-cased
extern std::string ProgramTitle;  // "Spanlet 2.1s " + character 254 + a credit text

// Sets the six settings to their defaults.
void SetDefaultSettings();
