#include "engine/copy_loop.h"

#include "engine/disk_prep.h"
#include "engine/drive_queries.h"
#include "engine/file_copy.h"
#include "engine/file_errors.h"
#include "engine/percent_bar.h"
#include "engine/run_record.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/machine/machine.h"
#include "platform/record/manifest.h"
#include "ui/console.h"
#include "ui/window.h"

namespace {

constexpr char kAbortKey = 24;  // Ctrl+X

// The aliases of one host name tried on a disk that holds the first.
constexpr int kAliasTries = 9999;

// A refusal that is the disk's rather than the file's, so the file waits
// for the next disk: the destination's create found no free entry in the
// root directory (on any disk) or a file of its name there, or its writes
// ran out of room on a disk that has already taken files of this run. A
// disk that took nothing and is full already would be no emptier next
// time: sending the file on would ask for disks for ever. Failures of the
// source, and a destination that is the source itself, stay with the file.
bool DiskRanOut(const CopyRecord& record, int filesOnDisk) {
  if (record.failed_side != CopySide::kDestination || record.same_as_source) return false;
  if (record.dos_code == dos::kCannotMakeEntry || record.dos_code == dos::kFileExists) return true;
  return filesOnDisk > 0 && record.error_number == kDiskFull;
}

// Whether a file's 8.3 name is one made up for it: the alias of a host
// name that is no 8.3 name of its own (or not one unique in its folder).
bool MadeUpName(const std::string& sourceName, const std::string& fileName, std::string& hostName) {
  if (plat::M().Dos().HostName(sourceName, hostName) != dos::kOk || hostName.empty()) return false;
  return dos::PlainShortName(hostName) != fileName;
}

// Copies a file onto the disk under a name the disk does not hold yet
// (diskName says which): a file already there is never replaced. A name of
// the file's own is kept, and a disk that holds it refuses the copy (DOS
// code 80); a made-up name gives way to the first of its host name's
// aliases that is free on the disk (MYHOLI~2.JPE where MYHOLI~1.JPE is
// taken).
int16_t CopyUnderFreeName(const std::string& sourceName, const std::string& fileName,
                          const std::string& destinationPath, const CopyOptions& options, CopyRecord& record,
                          std::string& diskName) {
  diskName = fileName;
  int16_t result = CopyOneFile(sourceName, destinationPath + fileName, options, record);
  std::string hostName;
  if (record.dos_code != dos::kFileExists || !MadeUpName(sourceName, fileName, hostName)) return result;
  for (int n = 1; n <= kAliasTries; ++n) {
    std::string alias = dos::MakeAlias(hostName, n);
    if (alias == fileName) continue;
    int16_t again = CopyOneFile(sourceName, destinationPath + alias, options, record);
    if (record.dos_code == dos::kFileExists) continue;
    diskName = alias;
    return again;
  }
  return result;
}

void WriteAt(int16_t row, int16_t col, const std::string& text) {
  MoveCursor(row, col);
  WriteText(text, true);
}

// The first unhandled file, in catalogue order, that fits into bytesFree;
// 0 when none does.
int64_t FirstFit(int64_t fileCount, const std::vector<int32_t>& fileSizes,
                 const std::vector<int16_t>& fileCopied, int64_t bytesFree) {
  for (int64_t i = 1; i <= fileCount; ++i)
    if (fileCopied[i] == 0 && fileSizes[i] <= bytesFree) return i;
  return 0;
}

// Deletes the source of a copied file. A source that cannot be deleted stays
// where it is and the run goes on; the caller lists it.
int16_t DeleteSource(const std::string& sourceName) {
  return DosErrorNumber(plat::M().Dos().Delete(sourceName));
}

// Whether the source is no longer what the copy read: its open handle
// showed another size or time at the end than at the start, or its name
// now names another file or one changed since (as tar's "file changed as
// we read it").
bool SourceChanged(const std::string& sourceName, const CopyRecord& record) {
  if (!record.source_stamped) return false;
  dos::HostStamp now;
  if (plat::M().Dos().Stamp(sourceName, now) != dos::kOk) return true;
  return !(record.source_at_end == record.source_at_open) || !(now == record.source_at_end);
}

// A copy has been made: it must still be on the disk in the drive, and its
// source as it was when the copy began; only then does a move delete the
// source. Anything else keeps the source and lists the file.
void SettleCopiedFile(const std::string& name, const std::string& sourceName, const std::string& destinationName,
                      const CopyRecord& record, bool move, std::vector<FileProblem>& problems) {
  int gone = plat::M().Dos().Confirm(destinationName, record.bytes_written);
  if (gone != dos::kOk) {
    problems.push_back({name, false, DosErrorNumber(gone), ProblemKind::kCopyGone});
    return;
  }
  if (SourceChanged(sourceName, record)) {
    problems.push_back({name, true, 0, ProblemKind::kChanged});
    return;
  }
  if (!move) return;
  if (int16_t deleteError = DeleteSource(sourceName)) problems.push_back({name, true, deleteError});
}

std::string ErrorText(int errorNumber) {
  std::string words = ErrorWords(errorNumber);
  return "error " + std::to_string(errorNumber) + (words.empty() ? "" : " (" + words + ")");
}

void StopOnPendingSignal() {
  if (int signal_number = plat::M().PendingStopSignal()) throw plat::StopSignal{signal_number};
}

}  // namespace

std::string ProblemReason(const FileProblem& problem) {
  switch (problem.kind) {
    case ProblemKind::kError:
      return (problem.copied ? "copied, source not deleted, " : "not copied, ") + ErrorText(problem.error_number);
    case ProblemKind::kSameAsSource: return "not copied, the destination is the source itself";
    case ProblemKind::kCopyGone: return "copy gone, source kept, " + ErrorText(problem.error_number);
    case ProblemKind::kChanged: return "copied, source kept: it changed while it was copied";
    case ProblemKind::kTooLarge: return "not copied, larger than a diskette";
    case ProblemKind::kPastLimit: return "not copied, past the 32,767 files of one run";
    case ProblemKind::kRunRecord: return "not copied, it is the manifest of this run";
    case ProblemKind::kNameTaken: return "not copied, the disk already holds a file of that name";
  }
  return "not copied";
}

void DrawStatusScreen(int64_t fileCount, const std::string& fileName, int32_t fileSize,
                      int64_t bytesFree, int16_t filesLeft, int16_t filesCopied,
                      const std::string& destinationPath, const std::string& copyOption) {
  DrawWindow("", 1, 1, 3, 80, MakeAttribute(1, 14, 0, 0), 0, 1);
  PrintCentered(TimeText() + "    There are a total of " + NumberText(fileCount) + " files to copy.    " +
                    DateText(),
                2);
  // The window pads the title it is given; a copy keeps the program's title
  // the same on every file.
  std::string title = ProgramTitle;
  DrawWindow(title, 5, 10, 17, 70, MakeAttribute(14, 1, 0, 0), 1, 1);
  SetColours(14, 1);
  WriteAt(7, 12, "Bytes free on " + destinationPath + " - " + FormatThousands(bytesFree));
  WriteAt(9, 12, "Files left to copy - " + NumberText(filesLeft) + "  ");
  WriteAt(11, 12, "Working on file - " + fileName + "        ");
  WriteAt(13, 12, "Bytes being transferred - " + FormatThousands(fileSize));
  MoveCursor(15, 12);
  if (copyOption == "NO DELETE") WriteText("Files are being copied only.", true);
  if (copyOption == "DELETE") WriteText("Files are being deleted as they are copied.", true);
  DrawWindow("Percentage Complete", 20, 10, 24, 70, 30, 1, 1);
  int16_t percent = static_cast<int16_t>(fileCount > 0 ? 100 * static_cast<int64_t>(filesCopied) / fileCount : 0);
  DrawPercentBar(percent, 21, 15, MakeAttribute(10, 3, 0, 0), 10);
}

void ShowAbortScreen() {
  SetColours(7, 0);
  ClearScreen();
  SetColours(11, 0);
  PrintCentered("Spanlet aborted by user!", 8);
  MoveCursor(20, 1);
  WriteText("", true);
  EndProgram(kExitUserEnded);
}

void RunCopyLoop(int64_t& fileCount, std::vector<std::string>& fileNames,
                 std::vector<int32_t>& fileSizes, std::vector<int16_t>& fileCopied,
                 std::string& sourcePath, std::string& destinationPath, std::string& copyOption,
                 std::string& diskOption, std::vector<FileProblem>& problems, bool verify) {
  int16_t filesLeft = static_cast<int16_t>(fileCount);
  int16_t filesCopied = 0;
  int filesOnDisk = 0;  // copied onto the disk in the drive
  // The file the disk before refused for its name. Refused again by a disk
  // that took nothing, it stays where it is: a drive whose every disk holds
  // the name (a fixed disk, a diskette left in) would otherwise ask for
  // disks for ever.
  int64_t nameRefused = 0;
  while (filesLeft > 0) {
    StopOnPendingSignal();
    int64_t bytesFree = 0, totalBytes = 0;
    GetDiskSpace(destinationPath, bytesFree, totalBytes);
    int64_t i = FirstFit(fileCount, fileSizes, fileCopied, bytesFree);
    bool nextDisk = (i == 0);
    if (i != 0) {
      DrawStatusScreen(fileCount, fileNames[i], fileSizes[i], bytesFree, filesLeft, filesCopied,
                       destinationPath, copyOption);
      std::string sourceName = sourcePath + fileNames[i];
      std::string hostName = SourceHostName(sourceName);
      if (IsRunRecord(sourceName)) {
        // The record being written is no file of the run: a move would
        // delete it, a copy would hold half of it.
        --filesLeft;
        fileCopied[i] = 1;
        ++filesCopied;
        problems.push_back({fileNames[i], false, 0, ProblemKind::kRunRecord});
        RecordFile(fileNames[i], hostName, false, uint32_t(fileSizes[i]), std::nullopt, &problems.back(), false);
        continue;
      }
      CopyOptions options;
      // A move commits each copy before its source goes; a copy is made
      // safe for the whole disk by the flush before the next prompt.
      options.durable = copyOption == "DELETE";
      options.verify = verify;
      options.keep_existing = true;
      // The record's check sum is of the bytes as they went to the disk.
      uint32_t crc = 0;
      if (RunRecorded())
        options.on_chunk_written = [&crc](const uint8_t* data, uint16_t count) { crc = plat::Crc32(crc, data, count); };
      CopyRecord record;
      std::string diskName;
      int16_t result = CopyUnderFreeName(sourceName, fileNames[i], destinationPath, options, record, diskName);
      bool sendOn = result != 0 && DiskRanOut(record, filesOnDisk);
      if (sendOn && record.dos_code == dos::kFileExists) {
        if (filesOnDisk == 0 && nameRefused == i) sendOn = false;
        nameRefused = i;
      }
      if (sendOn) {
        nextDisk = true;
      } else {
        --filesLeft;
        fileCopied[i] = 1;
        ++filesCopied;
        size_t listed = problems.size();
        if (result != 0) {
          problems.push_back({diskName, false, result,
                              record.same_as_source               ? ProblemKind::kSameAsSource
                              : record.dos_code == dos::kFileExists ? ProblemKind::kNameTaken
                                                                    : ProblemKind::kError});
        } else {
          ++filesOnDisk;
          nameRefused = 0;
          SettleCopiedFile(diskName, sourceName, destinationPath + diskName, record, copyOption == "DELETE",
                           problems);
        }
        // The file's outcome is final: its line goes into the record now.
        // Its check sum goes with it only while a copy stays on the disk.
        RecordFile(diskName, hostName, true, result == 0 ? record.bytes_written : uint32_t(fileSizes[i]), crc,
                   problems.size() > listed ? &problems.back() : nullptr, copyOption == "DELETE");
      }
    }
    if (ReadKey() == std::string(1, kAbortKey)) ShowAbortScreen();
    if (filesLeft > 0 && nextDisk) {
      if (i == 0 && totalBytes > 0 && bytesFree >= totalBytes) {
        // Nothing left fits even on an empty disk: no other disk would take
        // these files either. A drive that gave no figures proves nothing.
        for (int64_t j = 1; j <= fileCount; ++j) {
          if (fileCopied[j] != 0) continue;
          fileCopied[j] = 1;
          problems.push_back({fileNames[j], false, kDiskFull});
          RecordFile(fileNames[j], SourceHostName(sourcePath + fileNames[j]), false, uint32_t(fileSizes[j]),
                     std::nullopt, &problems.back(), false);
        }
        filesLeft = 0;
      } else {
        // The user takes the disk out at the prompt.
        FlushDestination(destinationPath);
        PrepareDestinationDisk(destinationPath, diskOption);
        RecordDiskTaken(destinationPath);
        filesOnDisk = 0;
      }
    }
  }
}
