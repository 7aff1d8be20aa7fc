/*
 * Holds the state that the command line, the menu and the run share as globals. SetDefaultSettings
 * fills the menu's six texts first, and SetRecordedSettings then replaces them for a resumed run;
 * the reverse order would lose the record's values.
 */
#include "shell/settings.h"

std::string SourceDrive;
std::string SourceDirectory;
std::string DestinationDrive;
std::string FilePattern;
std::string CopyOption;
std::string DiskOption;

bool VerifyCopies = false;
SetOptions WholeSetOptions;
plat::ManifestRun ResumedRun;
std::optional<RunSettings> ResumedSettings;
std::vector<plat::ManifestEntry> EarlierMoves;
std::map<int, std::string> DriveForms;
std::map<int, plat::DisketteFormat> DriveFormats;

const plat::DisketteFormat& FormatOfDrive(const std::string& drive) {
  // Setting bit 32 folds case, so "A" and "a" both give 0; an empty string gives -1.
  int letter = drive.empty() ? -1 : (drive[0] | 32) - 'a';
  auto it = DriveFormats.find(letter);
  return it != DriveFormats.end() ? it->second : *plat::FindDisketteFormat("1.44M");
}

std::string DriveLetters;
std::string LastKey;

void SetDefaultSettings() {
  SourceDirectory = "\\";
  SourceDrive = "C";
  DestinationDrive = "A";
  FilePattern = "*.*";
  CopyOption = "NO DELETE";
  DiskOption = "EXPERT";
}

void SetRecordedSettings(const RunSettings& settings) {
  SourceDrive = settings.source.substr(0, 1);
  // C:\PHOTOS\ is the directory \PHOTOS; C:\ the root.
  SourceDirectory = settings.source.substr(2);
  // The size test keeps the root's single backslash, which would otherwise become an empty
  // directory.
  if (SourceDirectory.size() > 1 && SourceDirectory.back() == '\\') SourceDirectory.pop_back();
  DestinationDrive = settings.destination;
  FilePattern = settings.pattern;
  CopyOption = settings.copy_option;
  DiskOption = settings.disk_option;
}
