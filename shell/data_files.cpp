/*
 * Finds the viewer's data files. MountDataDrive walks the candidate directories, mounts the first
 * usable one on a free letter and keeps that letter in data_drive; DataFilePath then prefers the
 * current directory and falls back to this drive. Mount the ordinary drives first, as main does,
 * or the letter taken here may be one they need.
 */
#include "shell/data_files.h"

#include <filesystem>

#include "platform/dos/dos.h"
#include "platform/drives/drive_spec.h"
#include "platform/machine/machine.h"
#include "platform/machine/program_location.h"

namespace {
// While this is -1, DataFilePath returns bare names.
int data_drive = -1;
}

std::vector<std::string> DataDirectoryCandidates() {
  return DataDirectoryCandidates(plat::ProgramDirectory());
}

std::vector<std::string> DataDirectoryCandidates(const std::string& programDirectory) {
  std::vector<std::string> candidates;
  // Installed, the texts sit at the same place relative to the program
  // whatever prefix the install was given; a build has no such folder.
  if (!programDirectory.empty())
    candidates.push_back(
        (std::filesystem::path(programDirectory) / SPANLET_DATA_DIR_FROM_PROGRAM).lexically_normal().string());
  candidates.push_back(SPANLET_SOURCE_DATA_DIR);
  return candidates;
}

void SetDataDrive(int drive) { data_drive = drive; }
int DataDrive() { return data_drive; }

int UnusedDriveLetter(dos::Services& dos) {
  // 25 is Z and 0 is A.
  for (int drive = 25; drive >= 0; --drive)
    if (dos.DriveAt(drive) == nullptr) return drive;
  return -1;
}

void MountDataDrive(dos::Services& dos) {
  int drive = UnusedDriveLetter(dos);
  if (drive < 0) return;
  for (const std::string& directory : DataDirectoryCandidates()) {
    plat::DriveSpec spec;
    // A message means this directory will not serve, so the next candidate gets its turn.
    if (!plat::ParseDriveSpec(drive, directory, spec).empty()) continue;
    if (std::unique_ptr<dos::Drive> provider = plat::MakeDrive(spec)) {
      dos.MountHidden(drive, std::move(provider));
      SetDataDrive(drive);
      return;
    }
  }
}

std::string DataFilePath(const std::string& fileName) {
  dos::Services& dos = plat::M().Dos();
  // Normal files only, as the viewer's own search.
  if (dos.FindFirst(fileName, 0) == dos::kOk || data_drive < 0) return fileName;
  // Drive 25 and license.txt give Z:\license.txt.
  return std::string(1, static_cast<char>('A' + data_drive)) + ":\\" + fileName;
}
