#include "engine/run/disk_prep.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/record/run_disks.h"
#include "engine/run/drive_queries.h"
#include "engine/set/catalogue.h"
#include "engine/set/copy_set.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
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
bool StopsForTheDisk(int dosCode) {
  return dosCode == dos::kWriteProtect || dosCode == dos::kNotReady || dosCode == dos::kGeneralFailure;
}

// Every folder takes a cluster, so no diskette's tree is deeper than the
// largest format's 2,863 clusters; a drive that shows a folder inside
// itself over and over is no diskette, and its erase stops there.
constexpr int kDeepestErase = 2900;

// Erases what a search finds in the folder (drive "A:", or "A:\DOCS"):
// its files and, for a whole tree, its folders, each emptied first.
int EraseFolder(const std::string& folder, bool wholeTree, int depth, std::string& stoppedAt) {
  dos::Services& dos = plat::M().Dos();
  // The names are gathered first so the deletions cannot disturb the search.
  struct Found {
    std::string name;
    bool folder;
  };
  std::vector<Found> found;
  const std::string above = folder.size() == 2 ? folder : folder + "\\";
  int code = dos.FindFirst(above + "*.*", wholeTree ? dos::kAttrDirectory : 0);
  for (; code == dos::kOk; code = dos.FindNext())
    found.push_back({FoundName(), (dos.Dta()[dos::kDtaAttribute] & dos::kAttrDirectory) != 0});
  if (code != dos::kNoMoreFiles && code != dos::kFileNotFound) {
    if (!StopsForTheDisk(code)) stoppedAt = folder;
    return code;
  }
  for (const Found& f : found) {
    const std::string path = (folder.size() == 2 ? folder + "\\" : above) + f.name;
    if (f.folder) {
      code = depth < kDeepestErase ? EraseFolder(path, wholeTree, depth + 1, stoppedAt) : dos::kGeneralFailure;
      if (code != dos::kOk) return code;
      code = dos.RemoveDirectory(path);
      // A folder that keeps a hidden or system file stays, with it.
      if (code == dos::kAccessDenied) code = dos::kOk;
    } else {
      code = dos.Delete(path);
    }
    if (code != dos::kOk) {
      if (!StopsForTheDisk(code)) stoppedAt = path;
      return code;
    }
  }
  return dos::kOk;
}

// Why an erase that stopped with that code leaves the disk not ready.
dos::NotReady NotErased(int code, const std::string& stoppedAt) {
  const char* why = code == dos::kWriteProtect ? "write-protected"
                    : code == dos::kAccessDenied ? "read-only"
                    : code == dos::kNotReady     ? "not ready"
                                                 : "failing";
  return dos::NotReady::Because(dos::NotReady::kNotErased, dos::Cp437ToUtf8(stoppedAt), why);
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

// Why the last check found the disk no use, in words that fit row 25: the
// drive's own reason, or the program's refusal of it.
std::string WhyNotReadyText(const std::string& drivePath, const dos::NotReady& refused) {
  std::string text =
      refused.cause != dos::NotReady::kNone ? NotReadyRowText(drivePath, refused) : NotReadyRowText(drivePath);
  return text.empty() ? drivePath.substr(0, 2) + " was not ready" : text;
}

// Why a label that could not be written leaves the disk not ready.
dos::NotReady NotLabelled(int code) {
  const char* why = code == dos::kWriteProtect      ? "write-protected"
                    : code == dos::kCannotMakeEntry ? "its root is full"
                                                    : "failing";
  return dos::NotReady::Because(dos::NotReady::kNotLabelled, "", why);
}

void ShowEraseScreen() {
  SetColours(14, 0);
  ClearScreen();
  PrintCentered("Please wait, Erasing files...", 11);
}

}  // namespace

DiskNeeds DiskNeedsOf(const SetOptions& options) {
  DiskNeeds needs;
  needs.whole_tree = options.recursive;
  needs.label = options.label;
  return needs;
}

std::string DiskLabel(const std::string& text, int number) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, " %03d", number);
  const size_t most = 11 - std::min<size_t>(std::strlen(suffix), 11);
  return text.substr(0, most) + suffix;
}

std::string WantedDiskTitle(int number, int total) {
  return "Spanlet: disk " + std::to_string(number) + (total > 0 ? " of " + std::to_string(total) : "");
}

int EraseDisk(const std::string& drivePath, bool wholeTree, std::string& stoppedAt) {
  stoppedAt.clear();
  return EraseFolder(drivePath.substr(0, 2), wholeTree, 0, stoppedAt);
}

void PrepareDestinationDisk(std::string& destinationPath, std::string& diskOption, const DiskNeeds& needs) {
  SavedScreen saved;
  SaveScreenRect(saved, 1, 1, 25, 79, 1);
  plat::M().SetTitle(WantedDiskTitle(WantedRunDisk(), needs.total));
  bool notReady = false;  // the last check found the drive not ready
  dos::NotReady refused;  // why, when the program itself refused the disk
  for (;;) {
    // Why the last disk was no use stays on row 25 while the prompt waits.
    if (notReady) WriteRowCells(25, dos::Utf8ToCp437(WhyNotReadyText(destinationPath, refused)), kInsertAttr);
    const int16_t answer = Ask(kInsertPrompt, kInsertAttr);
    if (notReady) {
      SavedScreen under = saved;
      RestoreScreenRect(under);
    }
    if (answer != 1) {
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
      std::string stoppedAt;
      int code = EraseDisk(destinationPath, needs.whole_tree, stoppedAt);
      RestoreScreenRect(underErase);
      if (code != dos::kOk) {
        // Half erased, the disk takes nothing: another one is asked for.
        refused = NotErased(code, stoppedAt);
        notReady = true;
        Beep();
        continue;
      }
    }
    if (!needs.label.empty()) {
      const int number = ofRun.kind == DiskOfRun::kAgain ? ofRun.number : WantedRunDisk();
      int code = plat::M().Dos().SetVolumeLabel(DriveNumberOf(destinationPath), DiskLabel(needs.label, number));
      if (code != dos::kOk && code != dos::kInvalidFunction) {
        refused = NotLabelled(code);
        notReady = true;
        Beep();
        continue;
      }
    }
    break;
  }
  plat::M().SetTitle("");
  RestoreScreenRect(saved);
}
