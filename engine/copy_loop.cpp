#include "engine/copy_loop.h"

#include <algorithm>
#include <map>

#include "engine/disk_prep.h"
#include "engine/disk_room.h"
#include "engine/drive_queries.h"
#include "engine/file_copy.h"
#include "engine/file_errors.h"
#include "engine/item_copy.h"
#include "engine/percent_bar.h"
#include "engine/run_record.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/record/manifest.h"
#include "ui/console.h"
#include "ui/window.h"

namespace {

constexpr char kAbortKey = 24;  // Ctrl+X
// "Working on file - " starts at column 12 and the window's frame is at 70.
constexpr size_t kLongestShownName = 40;

// A refusal that is the disk's rather than the file's, so the file waits
// for the next disk: the destination's create found no free entry in the
// root directory (on any disk), or its writes ran out of room on a disk
// that has already taken files of this run. A disk that took nothing and
// is full already would be no emptier next time: sending the file on would
// ask for disks for ever. Failures of the source, and a destination that
// is the source itself, stay with the file.

}  // namespace

bool DiskRanOut(const CopyRecord& record, int filesOnDisk) {
  if (record.failed_side != CopySide::kDestination || record.same_as_source) return false;
  // A name taken on this disk (a file of the set's own must never replace
  // one there) sends the file on too.
  if (record.dos_code == dos::kCannotMakeEntry || record.dos_code == dos::kFileExists) return true;
  return filesOnDisk > 0 && record.error_number == kDiskFull;
}

namespace {

void WriteAt(int16_t row, int16_t col, const std::string& text) {
  MoveCursor(row, col);
  WriteText(text, true);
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

// "A:" of a destination path (A:\ before the first disk, A: after).
std::string DriveOf(const std::string& destinationPath) {
  std::string drive = destinationPath.substr(0, 2);
  if (!drive.empty() && drive[0] >= 'a' && drive[0] <= 'z') drive[0] = char(drive[0] - 32);
  return drive;
}

// What the record says of an item beside its names.
ItemDetails Details(const SetItem& item, const std::string& sourceName) {
  ItemDetails details;
  if (item.IsPiece()) details.piece = std::to_string(item.piece) + "/" + std::to_string(item.pieces);
  details.modified = SourceModified(sourceName);
  return details;
}

// The files of a move that are in pieces: a source goes when its last
// piece is copied, none of its pieces went wrong, and it is the file the
// first piece was read from.
class MovedFiles {
 public:
  // Whether the item is all of a file, or its last piece with the others
  // settled well; a last piece's record is given the first one's view of
  // the source, so that a change in between keeps the source.
  bool LastOfWhole(const SetItem& item, CopyRecord& record) {
    if (!item.IsPiece()) return true;
    State& state = files_[item.source_name];
    if (item.piece == 1) state.first = record.source_at_open;
    if (item.piece < item.pieces) return false;
    if (!state.good) return false;
    if (item.pieces > 1) record.source_at_open = state.first;
    return true;
  }
  void Settled(const SetItem& item, bool good) {
    if (item.IsPiece() && !good) files_[item.source_name].good = false;
  }

 private:
  struct State {
    dos::HostStamp first;
    bool good = true;
  };
  std::map<std::string, State> files_;
};

}  // namespace

std::string PathShownIn(const std::string& path, size_t width) {
  if (path.size() <= width) return path;
  if (width <= 3) return path.substr(path.size() - width);
  return "..." + path.substr(path.size() - (width - 3));
}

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
  // The name stays inside the window (columns 12 to 69) with as many of
  // its eight trailing blanks as fit.
  const std::string shown = PathShownIn(fileName, kLongestShownName);
  WriteAt(11, 12, "Working on file - " + shown + std::string(std::min<size_t>(8, kLongestShownName - shown.size()), ' '));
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
  RunCopyLoop(CatalogueSet(fileCount, fileNames, fileSizes), fileCopied, sourcePath, destinationPath, copyOption,
              diskOption, problems, verify);
}

void RunCopyLoop(const CopySet& set, std::vector<int16_t>& fileCopied, std::string& sourcePath,
                 std::string& destinationPath, std::string& copyOption, std::string& diskOption,
                 std::vector<FileProblem>& problems, bool verify) {
  const int64_t fileCount = set.Count();
  int16_t filesLeft = static_cast<int16_t>(fileCount);
  int16_t filesCopied = 0;
  int filesOnDisk = 0;  // copied onto the disk in the drive
  dos::Services& dos = plat::M().Dos();
  DiskFolders folders(dos, set, DriveOf(destinationPath));
  DiskRoom room(dos, set, folders);
  MovedFiles moves;
  while (filesLeft > 0) {
    StopOnPendingSignal();
    int64_t bytesFree = 0, totalBytes = 0, bytesPerCluster = 0;
    GetDiskSpace(destinationPath, bytesFree, totalBytes, bytesPerCluster);
    room.Measure(bytesFree, bytesPerCluster);
    int64_t i = FirstFit(set, fileCopied, [&room](const SetItem& item) { return room.Fits(item); });
    bool nextDisk = (i == 0);
    if (i != 0) {
      const SetItem& item = set.items[i];
      const std::string shown = item.ShownName();
      DrawStatusScreen(fileCount, shown, int32_t(item.size_bytes), bytesFree, filesLeft, filesCopied,
                       destinationPath, copyOption);
      std::string sourceName = sourcePath + item.source_name;
      std::string hostName = set.options.recursive ? item.host_path : SourceHostName(sourceName);
      ItemDetails details = Details(item, sourceName);
      if (IsRunRecord(sourceName)) {
        // The record being written is no file of the run: a move would
        // delete it, a copy would hold half of it.
        --filesLeft;
        fileCopied[i] = 1;
        ++filesCopied;
        problems.push_back({shown, false, 0, ProblemKind::kRunRecord});
        RecordFile(shown, hostName, false, item.size_bytes, std::nullopt, &problems.back(), false, details);
        continue;
      }
      CopyOptions options;
      // A move commits each copy before its source goes; a copy is made
      // safe for the whole disk by the flush before the next prompt.
      options.durable = copyOption == "DELETE";
      options.verify = verify;
      // The record's check sum is of the bytes as they went to the disk.
      uint32_t crc = 0;
      if (RunRecorded())
        options.on_chunk_written = [&crc](const uint8_t* data, uint16_t count) { crc = plat::Crc32(crc, data, count); };
      CopyRecord record;
      int16_t result = CopySetItem(set, item, folders, sourceName, destinationPath, options, record);
      if (result != 0 && DiskRanOut(record, filesOnDisk)) {
        nextDisk = true;
      } else {
        --filesLeft;
        fileCopied[i] = 1;
        ++filesCopied;
        size_t listed = problems.size();
        bool moved = false;
        if (result != 0) {
          problems.push_back({shown, false, result,
                              record.same_as_source ? ProblemKind::kSameAsSource : ProblemKind::kError});
        } else {
          ++filesOnDisk;
          // A file in pieces goes from its source only with the last of
          // them, when none went wrong and it did not change since the first.
          bool move = copyOption == "DELETE" && moves.LastOfWhole(item, record);
          SettleCopiedFile(shown, sourceName, record.destination_name, record, move, problems);
          moved = move && problems.size() == listed;
        }
        moves.Settled(item, problems.size() == listed);
        // The file's outcome is final: its line goes into the record now,
        // under the name the disk holds. Its check sum goes with it only
        // while a copy stays on the disk.
        std::string onDisk = result == 0 && RunRecorded() ? NameOnDisk(record.destination_name) : shown;
        RecordFile(onDisk, hostName, true,
                   result == 0 ? record.bytes_written : item.size_bytes, crc,
                   problems.size() > listed ? &problems.back() : nullptr,
                   copyOption == "DELETE" && (moved || !item.IsPiece()), details);
      }
    }
    if (ReadKey() == std::string(1, kAbortKey)) ShowAbortScreen();
    if (filesLeft > 0 && nextDisk) {
      if (i == 0 && totalBytes > 0 && bytesFree >= totalBytes) {
        // Nothing left fits even on an empty disk: no other disk would take
        // these files either. A drive that gave no figures proves nothing.
        for (int64_t j = 1; j <= fileCount; ++j) {
          if (fileCopied[j] != 0) continue;
          const SetItem& item = set.items[j];
          fileCopied[j] = 1;
          problems.push_back({item.ShownName(), false, kDiskFull});
          std::string sourceName = sourcePath + item.source_name;
          RecordFile(item.ShownName(), set.options.recursive ? item.host_path : SourceHostName(sourceName), false,
                     item.size_bytes, std::nullopt, &problems.back(), false, Details(item, sourceName));
        }
        filesLeft = 0;
      } else {
        // The user takes the disk out at the prompt.
        FlushDestination(destinationPath);
        PrepareDestinationDisk(destinationPath, diskOption);
        RecordDiskTaken(destinationPath);
        folders.NewDisk();
        filesOnDisk = 0;
      }
    }
  }
}
