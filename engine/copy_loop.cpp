#include "engine/copy_loop.h"

#include <algorithm>

#include "engine/disk_prep.h"
#include "engine/drive_queries.h"
#include "engine/file_copy.h"
#include "engine/file_errors.h"
#include "engine/percent_bar.h"
#include "engine/run_record.h"
#include "platform/dos/dos.h"
#include "platform/drives/diskette_formats.h"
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

// Whether the source is still what the copy read, or what became of it:
// its open handle showed another size or time at the end than at the
// start, or its name now names another file or one changed since (as
// tar's "file changed as we read it"), or nothing at all.
enum class SourceAfterCopy { kSame, kChanged, kGone };
SourceAfterCopy LookAtSource(const std::string& sourceName, const CopyRecord& record) {
  if (!record.source_stamped) return SourceAfterCopy::kSame;
  dos::HostStamp now;
  int rc = plat::M().Dos().Stamp(sourceName, now);
  if (rc == dos::kFileNotFound || rc == dos::kPathNotFound) return SourceAfterCopy::kGone;
  if (rc != dos::kOk || !(record.source_at_end == record.source_at_open) || !(now == record.source_at_end))
    return SourceAfterCopy::kChanged;
  return SourceAfterCopy::kSame;
}

// The file a turn of the loop copies, by its names.
struct FileAtHand {
  std::string name;             // the 8.3 name
  std::string hostName;         // the source's host name, for the record
  std::string sourceName;       // C:\DIR\NAME.EXT
  std::string destinationPath;  // A:
};

// A copy has been made: it must still be on the disk in the drive, and its
// source as it was when the copy began; only then does a move delete the
// source. Anything else keeps the source and lists the file. The file's
// line goes into the record as its outcome is known; under a move the
// "moved" line is on stable storage before the source goes, so a crash
// between the two never leaves a moved file that no line records, and a
// delete that then fails adds the line that corrects it (a reader takes a
// file's last line).
void SettleCopiedFile(const FileAtHand& file, const CopyRecord& record, uint32_t crc, bool move,
                      std::vector<FileProblem>& problems) {
  auto recordAs = [&](const FileProblem* problem) {
    RecordFile(file.name, file.hostName, true, record.bytes_written, crc, problem, move);
  };
  int gone = plat::M().Dos().Confirm(file.destinationPath + file.name, record.bytes_written);
  if (gone != dos::kOk) {
    problems.push_back({file.name, false, DosErrorNumber(gone), ProblemKind::kCopyGone});
    recordAs(&problems.back());
    return;
  }
  if (SourceAfterCopy source = LookAtSource(file.sourceName, record); source != SourceAfterCopy::kSame) {
    problems.push_back(
        {file.name, true, 0, source == SourceAfterCopy::kGone ? ProblemKind::kSourceGone : ProblemKind::kChanged});
    recordAs(&problems.back());
    return;
  }
  if (!move) {
    recordAs(nullptr);
    return;
  }
  RecordMoveBeforeDelete(file.name, file.hostName, record.bytes_written, crc);
  if (int16_t deleteError = DeleteSource(file.sourceName)) {
    problems.push_back({file.name, true, deleteError});
    recordAs(&problems.back());
  }
}

// What a turn of the loop did with the file it took.
enum class Turn {
  kHandled,  // done with, no copy of it on the disk in the drive
  kOnDisk,   // copied onto the disk in the drive (and settled)
  kWaits,    // refused for the disk's want of room: it waits for the next disk
  kNameWaits,  // refused for a file of its name on the disk: it waits for the next disk
};

// One turn: the file is copied and settled, or listed, with its line in
// the record. The record being written is no file of the run: a move
// would delete it, a copy would hold half of it. A file of its name on the
// disk sends it on, unless the disk before already did and this one took
// nothing (nameRefusedBefore): then it is listed.
Turn TakeTurn(const FileAtHand& atHand, int32_t size, bool move, bool verify, int filesOnDisk,
              bool nameRefusedBefore, std::vector<FileProblem>& problems) {
  FileAtHand file = atHand;
  if (IsRunRecord(file.sourceName)) {
    problems.push_back({file.name, false, 0, ProblemKind::kRunRecord});
    RecordFile(file.name, file.hostName, false, uint32_t(size), std::nullopt, &problems.back(), false);
    return Turn::kHandled;
  }
  CopyOptions options;
  // A move commits each copy before its source goes; a copy is made safe
  // for the whole disk by the flush before the next prompt.
  options.durable = move;
  options.verify = verify;
  options.keep_existing = true;
  // The record's check sum is of the bytes as they went to the disk.
  uint32_t crc = 0;
  if (RunRecorded())
    options.on_chunk_written = [&crc](const uint8_t* data, uint16_t count) { crc = plat::Crc32(crc, data, count); };
  CopyRecord record;
  std::string diskName;
  int16_t result = CopyUnderFreeName(file.sourceName, file.name, file.destinationPath, options, record, diskName);
  file.name = diskName;
  if (result == 0) {
    SettleCopiedFile(file, record, crc, move, problems);
    return Turn::kOnDisk;
  }
  bool nameTaken = record.dos_code == dos::kFileExists;
  if (DiskRanOut(record, filesOnDisk) && !(nameTaken && nameRefusedBefore))
    return nameTaken ? Turn::kNameWaits : Turn::kWaits;
  problems.push_back({file.name, false, result,
                      record.same_as_source     ? ProblemKind::kSameAsSource
                      : record.source_cut_short ? ProblemKind::kCutShort
                      : nameTaken               ? ProblemKind::kNameTaken
                                                : ProblemKind::kError});
  RecordFile(file.name, file.hostName, true, uint32_t(size), crc, &problems.back(), move);
  return Turn::kHandled;
}

// "a 720K diskette" for an empty disk of that format's bytes, "an empty
// disk" for any other size.
std::string EmptyDiskWords(int64_t diskBytes) {
  for (const plat::DisketteFormat& f : plat::kDisketteFormats)
    if (diskBytes == int64_t{f.data_clusters} * f.sectors_per_cluster * plat::kBytesPerSector)
      return std::string("a ") + f.name + " diskette";
  return "an empty disk";
}

// Nothing left fits the disk in the drive: the files larger than an empty
// disk of the destination, one of which this run has seen, would fit no
// other disk either. Each is listed and handled now, with no disk asked
// for it; the number of them.
int16_t LeaveFilesLargerThanADisk(int64_t emptyDiskBytes, int64_t fileCount, const std::vector<std::string>& fileNames,
                                  const std::vector<int32_t>& fileSizes, std::vector<int16_t>& fileCopied,
                                  const std::string& sourcePath, std::vector<FileProblem>& problems) {
  int16_t left = 0;
  for (int64_t j = 1; j <= fileCount; ++j) {
    if (fileCopied[j] != 0 || fileSizes[j] <= emptyDiskBytes) continue;
    fileCopied[j] = 1;
    ++left;
    problems.push_back({fileNames[j], false, 0, ProblemKind::kLargerThanDisk, emptyDiskBytes});
    RecordFile(fileNames[j], SourceHostName(sourcePath + fileNames[j]), false, uint32_t(fileSizes[j]), std::nullopt,
               &problems.back(), false);
  }
  return left;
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
    case ProblemKind::kSourceGone: return "copied, source gone: deleted or moved while it was copied";
    case ProblemKind::kCutShort: return "not copied, its source was cut short while it was copied";
    case ProblemKind::kTooLarge: return "not copied, larger than a diskette";
    case ProblemKind::kPastLimit: return "not copied, past the 32,767 files of one run";
    case ProblemKind::kRunRecord: return "not copied, it is the manifest of this run";
    case ProblemKind::kLargerThanDisk: return "not copied, larger than " + EmptyDiskWords(problem.disk_bytes);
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
  int64_t emptyDiskBytes = 0;  // the most an empty disk of the destination seen in this run holds
  // The file the disk before refused for its name. Refused again by a disk
  // that took nothing, it stays where it is: a drive whose every disk holds
  // the name (a fixed disk, a diskette left in) would otherwise ask for
  // disks for ever.
  int64_t nameRefused = 0;
  while (filesLeft > 0) {
    StopOnPendingSignal();
    int64_t bytesFree = 0, totalBytes = 0;
    GetDiskSpace(destinationPath, bytesFree, totalBytes);
    // A drive that gives no figures proves nothing.
    if (totalBytes > 0 && bytesFree >= totalBytes) emptyDiskBytes = std::max(emptyDiskBytes, totalBytes);
    int64_t i = FirstFit(fileCount, fileSizes, fileCopied, bytesFree);
    bool nextDisk = (i == 0);
    if (i != 0) {
      DrawStatusScreen(fileCount, fileNames[i], fileSizes[i], bytesFree, filesLeft, filesCopied,
                       destinationPath, copyOption);
      FileAtHand file{fileNames[i], "", sourcePath + fileNames[i], destinationPath};
      file.hostName = SourceHostName(file.sourceName);
      Turn turn = TakeTurn(file, fileSizes[i], copyOption == "DELETE", verify, filesOnDisk,
                           filesOnDisk == 0 && nameRefused == i, problems);
      if (turn == Turn::kWaits || turn == Turn::kNameWaits) {
        if (turn == Turn::kNameWaits) nameRefused = i;
        nextDisk = true;
      } else {
        --filesLeft;
        fileCopied[i] = 1;
        ++filesCopied;
        if (turn == Turn::kOnDisk) {
          ++filesOnDisk;
          nameRefused = 0;
        }
      }
    }
    if (ReadKey() == std::string(1, kAbortKey)) ShowAbortScreen();
    if (filesLeft > 0 && nextDisk && i == 0 && emptyDiskBytes > 0)
      filesLeft = static_cast<int16_t>(filesLeft - LeaveFilesLargerThanADisk(emptyDiskBytes, fileCount, fileNames,
                                                                             fileSizes, fileCopied, sourcePath, problems));
    if (filesLeft > 0 && nextDisk) {
      // The user takes the disk out at the prompt.
      FlushDestination(destinationPath);
      PrepareDestinationDisk(destinationPath, diskOption);
      RecordDiskTaken(destinationPath);
      filesOnDisk = 0;
    }
  }
}
