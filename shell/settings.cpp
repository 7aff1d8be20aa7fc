#include "shell/settings.h"

std::string SourceDrive;
std::string SourceDirectory;
std::string DestinationDrive;
std::string FilePattern;
std::string CopyOption;
std::string DiskOption;

int16_t MousePresent = 0;
std::string DriveLetters;
std::string LastKey;
std::string ProgramTitle = "Spanlet 2.1s \xFE the diskette spanner";

void SetDefaultSettings() {
  SourceDirectory = "\\";
  SourceDrive = "C";
  DestinationDrive = "A";
  FilePattern = "*.*";
  CopyOption = "NO DELETE";
  DiskOption = "EXPERT";
}
