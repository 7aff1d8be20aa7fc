#include "engine/run/disk_prep.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/record/run_disks.h"
#include "engine/run/drive_queries.h"
#include "engine/set/catalogue.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "ui/console.h"
#include "ui/message_dialog.h"
#include "ui/screen.h"

namespace {

const char kInsertPrompt[] = "Insert disk into DESTINATION drive and hit <Enter>";
const char kHasFilesWarning[] = "This disk has files on it! Do you want to use it anyway?";
constexpr int16_t kInsertAttr = 71;    // light grey on red
constexpr int16_t kWarningAttr = 87;   // light grey on magenta

int16_t Ask(const char* message, int16_t windowAttr) {
  // Keys typed while the screen still showed something else (an Enter
  // pressed again because a copy took long) must not answer this.
  plat::M().DropPendingKeys();
  int16_t answer = 1;
  MessageDialog(message, MousePresent, answer, 10, 15, 0, windowAttr, 1, 2);
  return answer;
}

std::string FoundName() {
  const uint8_t* name = plat::M().Dos().Dta() + dos::kDtaName;
  const void* end = std::memchr(name, 0, 13);
  return std::string(reinterpret_cast<const char*>(name),
                     end ? static_cast<const uint8_t*>(end) - name : 13);
}

// Errors that concern the disk as a whole rather than one of its files.
bool StopsTheErase(int dosCode) {
  return dosCode == dos::kWriteProtect || dosCode == dos::kNotReady || dosCode == dos::kGeneralFailure;
}

// A disk holds files when bytes of it are used or when its root has no
// entry left (a root full of empty files uses no bytes); a disk whose only
// files are empty, with room in its root, is used as it is. A file of its
// root with bytes counts too: a large medium's figures are clamped to what
// the free-space call can say, and may show none of its bytes used.
bool HoldsFiles(const std::string& drivePath, int64_t freeBytes, int64_t totalBytes) {
  dos::Services& dos = plat::M().Dos();
  if (freeBytes < totalBytes || dos.RootFull(DriveNumberOf(drivePath))) return true;
  for (int rc = dos.FindFirst(drivePath + "*.*", 0); rc == dos::kOk; rc = dos.FindNext())
    if (FoundFileSize() != 0) return true;
  return false;
}

// Whether the disk in the drive is the folder the run copies from (a
// folder disk that is it, a medium mounted on it): erasing it would delete
// the sources.
bool IsTheSourceFolder(const std::string& drivePath) {
  dos::Services& dos = plat::M().Dos();
  dos::HostStamp folder;
  if (SourcePath.empty() || dos.Stamp(SourcePath, folder) != dos::kOk) return false;
  std::vector<dos::HostStamp> media;
  dos.MediumStamps(DriveNumberOf(drivePath), media);
  for (const dos::HostStamp& medium : media)
    if (medium.SameFile(folder)) return true;
  return false;
}

void ShowEraseScreen() {
  SetColours(14, 0);
  ClearScreen();
  PrintCentered("Please wait, Erasing files...", 11);
}

}  // namespace

int EraseDiskFiles(const std::string& drivePath) {
  dos::Services& services = plat::M().Dos();
  // The names are gathered first so the deletions cannot disturb the search.
  std::vector<std::string> names;
  int code = services.FindFirst(drivePath + "*.*", 0);
  while (code == dos::kOk) {
    names.push_back(FoundName());
    code = services.FindNext();
  }
  if (StopsTheErase(code)) return code;
  for (const std::string& name : names) {
    code = services.Delete(drivePath + name);
    if (StopsTheErase(code)) return code;
    // Any other failure (a read-only file) leaves that file on the disk.
  }
  return dos::kOk;
}

void PrepareDestinationDisk(std::string& destinationPath, std::string& diskOption) {
  SavedScreen saved;
  SaveScreenRect(saved, 1, 1, 25, 79, 1);
  bool notReady = false;  // the last check found the drive not ready
  dos::NotReady refused;  // why, when the disk was one this run has taken
  for (;;) {
    if (Ask(kInsertPrompt, kInsertAttr) != 1) {
      // The user gives up: why the drive was not ready goes under the
      // screen the program leaves.
      if (notReady)
        plat::M().SetClosingLine(refused.cause != dos::NotReady::kNone ? NotReadyText(destinationPath, refused)
                                                                       : NotReadyText(destinationPath));
      EndProgram(kExitUserEnded);
    }
    refused = {};
    notReady = !IsDriveReady(destinationPath);
    // A disk of this run put back by mistake is no disk to it: never
    // erased, never asked about, never written again.
    DiskOfRun ofRun = notReady ? DiskOfRun{} : LookAtRunDisk(destinationPath);
    if (ofRun.kind == DiskOfRun::kRefused) {
      refused = dos::NotReady::Because(dos::NotReady::kDiskOfRun, ofRun.volume);
      refused.run_disk = ofRun.number;
      notReady = true;
    }
    // Nor is a disk an earlier run moved files to: their sources are gone.
    if (ofRun.kind == DiskOfRun::kMoved) {
      refused = dos::NotReady::Because(dos::NotReady::kMovedThere, ofRun.volume, ofRun.run);
      refused.run_disk = ofRun.number;
      notReady = true;
    }
    // Nor is a disk that takes no writes: another is asked for.
    if (!notReady && plat::M().Dos().DiskWriteProtected(DriveNumberOf(destinationPath))) {
      refused = dos::NotReady::Because(dos::NotReady::kWriteProtected,
                                       plat::M().Dos().MediumName(DriveNumberOf(destinationPath)));
      notReady = true;
    }
    if (notReady) {
      Beep();
      continue;
    }
    int64_t freeBytes = 0, totalBytes = 0;
    GetDiskSpace(destinationPath, freeBytes, totalBytes);
    // The last disk of the run resumed is filled further as it is.
    if (ofRun.kind == DiskOfRun::kAgain) break;
    if (diskOption == "EXPERT" && HoldsFiles(destinationPath, freeBytes, totalBytes)) {
      Beep();
      if (Ask(kHasFilesWarning, kWarningAttr) != 1) continue;
      if (IsTheSourceFolder(destinationPath)) {
        // Never erased: the user is asked for another disk.
        Beep();
        continue;
      }
      SavedScreen underErase = saved;
      ShowEraseScreen();
      int code = EraseDiskFiles(destinationPath);
      RestoreScreenRect(underErase);
      if (code != dos::kOk) {
        Beep();
        continue;
      }
    }
    break;
  }
  RestoreScreenRect(saved);
}
