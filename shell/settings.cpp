#include "shell/settings.h"

std::string SourceDrive;
std::string SourceDirectory;
std::string DestinationDrive;
std::string FilePattern;
std::string CopyOption;
std::string DiskOption;

bool VerifyCopies = false;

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
