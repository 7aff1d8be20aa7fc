#include "engine/copy_loop.h"

#include <algorithm>

#include "engine/disk_prep.h"
#include "engine/disk_read_back.h"
#include "engine/disk_room.h"
#include "engine/drive_queries.h"
#include "engine/file_copy.h"
#include "engine/file_errors.h"
#include "engine/item_copy.h"
#include "engine/run_record.h"
#include "engine/settle.h"
#include "engine/status_screen.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/machine/machine.h"
#include "platform/record/manifest.h"
#include "ui/console.h"

namespace {

constexpr char kAbortKey = 24;  // Ctrl+X

// The most bytes of copies a verified run holds for their disk's read-back
// (a diskette's worth, and more): past it, on a destination that takes
// more, the disk is committed and those copies are read back at once.
constexpr uint64_t kMostBytesAwaitingReadBack = 8u << 20;

}  // namespace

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

namespace {

// What a turn of the loop did with the file it took.
enum class Turn {
  kHandled,  // done with, no copy of it on the disk in the drive
  kOnDisk,   // copied onto the disk in the drive (and settled)
  kWaits,    // refused for the disk's want of room: it waits for the next disk
  kNameWaits,  // refused for a file of its name on the disk: it waits for the next disk
};

// What a turn copies with: the set, its folders on the disk in the drive,
// and the sources of files in pieces so far.
struct TurnContext {
  const CopySet& set;
  DiskFolders& folders;
  PieceSources& pieces;
  std::string destinationPath;  // A:
  bool move = false;
  bool verify = false;
  // Under verify without a move: the copies that wait for the disk's
  // read-back.
  DiskReadBack* readBack = nullptr;
};

// A copy that stays on the disk waits there for the disk's read-back, with
// what was written to it and the problem that lists it already, if one
// does (its source changed or went); a copy that has gone does not.
void AwaitReadBack(TurnContext& turn, const FileAtHand& file, size_t at, uint32_t crc, size_t listed,
                   std::vector<FileProblem>& problems) {
  std::vector<uint8_t>& written = *turn.readBack->Written();
  std::optional<size_t> problem;
  if (problems.size() > listed) {
    if (problems.back().kind == ProblemKind::kCopyGone) {
      written.resize(at);
      return;
    }
    problem = problems.size() - 1;
  }
  turn.readBack->Add({file.Line(written.size() - at, crc), file.destinationName, at, problem});
  if (turn.readBack->Bytes() > kMostBytesAwaitingReadBack) {
    FlushDestination(turn.destinationPath);
    turn.readBack->Check(turn.destinationPath, problems);
  }
}

// One turn: the item is copied and settled, or listed, with its line in
// the record. The record being written is no file of the run: a move
// would delete it, a copy would hold half of it. A file of its name on the
// disk sends it on, unless the disk before already did and this one took
// nothing (nameRefusedBefore): then it is listed. A file in pieces goes
// from its source only with the last of them.
Turn TakeTurn(TurnContext& turn, const SetItem& item, const FileAtHand& atHand, int filesOnDisk,
              bool nameRefusedBefore, std::vector<FileProblem>& problems) {
  FileAtHand file = atHand;
  if (IsRunRecord(file.sourceName)) {
    problems.push_back({file.name, false, 0, ProblemKind::kRunRecord});
    RecordFile(file.Line(item.size_bytes, std::nullopt), Outcome::Listed(problems.back()));
    return Turn::kHandled;
  }
  CopyOptions options;
  // A move commits each copy before its source goes; a copy is made safe
  // for the whole disk by the flush before the next prompt.
  options.durable = turn.move;
  // A move reads each copy back before its source goes; a copy waits for
  // its disk's read-back.
  options.verify = turn.verify && turn.move;
  if (turn.readBack != nullptr) options.keep_written = turn.readBack->Written();
  // The record's check sum is of the bytes as they went to the disk.
  uint32_t crc = 0;
  if (RunRecorded())
    options.on_chunk_written = [&crc](const uint8_t* data, uint16_t count) { crc = plat::Crc32(crc, data, count); };
  CopyRecord record;
  // Where this item's bytes begin among those kept for the read-back.
  const size_t kept = turn.readBack != nullptr ? turn.readBack->Written()->size() : 0;
  int16_t result = CopySetItem(turn.set, item, turn.folders, file.sourceName, turn.destinationPath, options, record);
  if (result != 0 && turn.readBack != nullptr) turn.readBack->Written()->resize(kept);
  if (result == 0) {
    file.destinationName = record.destination_name;
    file.name = NameOnDisk(record.destination_name);
    size_t listed = problems.size();
    SettleItem(item, file, record, crc, turn.move, turn.pieces, problems);
    if (turn.readBack != nullptr) AwaitReadBack(turn, file, kept, crc, listed, problems);
    return Turn::kOnDisk;
  }
  bool nameTaken = record.dos_code == dos::kFileExists;
  if (DiskRanOut(record, filesOnDisk) && !(nameTaken && nameRefusedBefore))
    return nameTaken ? Turn::kNameWaits : Turn::kWaits;
  if (item.IsPiece()) turn.pieces.WentWrong(item.source_name);
  problems.push_back({file.name, false, result,
                      record.same_as_source     ? ProblemKind::kSameAsSource
                      : record.source_cut_short ? ProblemKind::kCutShort
                      : nameTaken               ? ProblemKind::kNameTaken
                                                : ProblemKind::kError});
  RecordFile(file.Line(item.size_bytes, crc), Outcome::Listed(problems.back()));
  return Turn::kHandled;
}

// "A:" of a destination path (A:\ before the first disk, A: after).
std::string DriveOf(const std::string& destinationPath) {
  std::string drive = destinationPath.substr(0, 2);
  if (!drive.empty() && drive[0] >= 'a' && drive[0] <= 'z') drive[0] = char(drive[0] - 32);
  return drive;
}

// Nothing left fits the disk in the drive: the items larger than an empty
// disk of the destination, one of which this run has seen, would fit no
// other disk either; nor, when the disk in the drive is empty itself, would
// any item left (a set's folders and entries count as well as its bytes).
// Each is listed and handled now, with no disk asked for it; the number of
// them.
int16_t LeaveItemsLargerThanADisk(const CopySet& set, int64_t emptyDiskBytes, bool emptyNow,
                                  std::vector<int16_t>& fileCopied, const std::string& sourcePath,
                                  std::vector<FileProblem>& problems) {
  int16_t left = 0;
  for (int64_t j = 1; j <= set.Count(); ++j) {
    const SetItem& item = set.items[j];
    if (fileCopied[j] != 0 || (!emptyNow && item.size_bytes <= emptyDiskBytes)) continue;
    fileCopied[j] = 1;
    ++left;
    FileAtHand file = AtHand(set, item, sourcePath);
    problems.push_back({file.name, false, 0, ProblemKind::kLargerThanDisk, emptyDiskBytes});
    RecordFile(file.Line(item.size_bytes, std::nullopt), Outcome::Listed(problems.back()));
  }
  return left;
}

void StopOnPendingSignal() {
  if (int signal_number = plat::M().PendingStopSignal()) throw plat::StopSignal{signal_number};
}

}  // namespace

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
  int64_t emptyDiskBytes = 0;  // the most an empty disk of the destination seen in this run holds
  // The file the disk before refused for its name. Refused again by a disk
  // that took nothing, it stays where it is: a drive whose every disk holds
  // the name (a fixed disk, a diskette left in) would otherwise ask for
  // disks for ever.
  int64_t nameRefused = 0;
  int64_t firstOpen = 1;  // the items before it are all handled
  dos::Services& dos = plat::M().Dos();
  DiskFolders folders(dos, set, DriveOf(destinationPath));
  DiskRoom room(dos, set, folders);
  PieceSources pieces = set.pieces_seen;
  DiskReadBack readBack;
  StatusScreen status;
  const bool move = copyOption == "DELETE";
  TurnContext turn{set, folders, pieces, destinationPath, move, verify, verify && !move ? &readBack : nullptr};
  // The disk is committed once and its copies read back: before the next
  // prompt, before the completion and before the abort screen.
  auto readBackDisk = [&] {
    if (readBack.Empty()) return;
    FlushDestination(destinationPath);
    readBack.Check(destinationPath, problems);
  };
  while (filesLeft > 0) {
    StopOnPendingSignal();
    int64_t bytesFree = 0, totalBytes = 0, bytesPerCluster = 0;
    GetDiskSpace(destinationPath, bytesFree, totalBytes, bytesPerCluster);
    room.Measure(bytesFree, bytesPerCluster);
    turn.destinationPath = destinationPath;
    // A drive that gives no figures proves nothing.
    const bool emptyNow = totalBytes > 0 && bytesFree >= totalBytes;
    if (emptyNow) emptyDiskBytes = std::max(emptyDiskBytes, totalBytes);
    int64_t i = FirstFit(set, fileCopied, [&room](const SetItem& item) { return room.Fits(item); }, &firstOpen);
    bool nextDisk = (i == 0);
    if (i != 0) {
      const SetItem& item = set.items[i];
      status.Draw(fileCount, item.ShownName(), int32_t(item.size_bytes), bytesFree, filesLeft, filesCopied,
                  destinationPath, copyOption);
      Turn taken = TakeTurn(turn, item, AtHand(set, item, sourcePath), filesOnDisk,
                            filesOnDisk == 0 && nameRefused == i, problems);
      if (taken == Turn::kWaits || taken == Turn::kNameWaits) {
        if (taken == Turn::kNameWaits) nameRefused = i;
        nextDisk = true;
      } else {
        --filesLeft;
        fileCopied[i] = 1;
        ++filesCopied;
        if (taken == Turn::kOnDisk) {
          ++filesOnDisk;
          nameRefused = 0;
        }
      }
    }
    if (ReadKey() == std::string(1, kAbortKey)) {
      readBackDisk();
      ShowAbortScreen();
    }
    if (filesLeft > 0 && nextDisk && i == 0 && emptyDiskBytes > 0)
      filesLeft = static_cast<int16_t>(filesLeft - LeaveItemsLargerThanADisk(set, emptyDiskBytes,
                                                                             emptyNow && set.options.CountsRoom(),
                                                                             fileCopied, sourcePath, problems));
    if (filesLeft > 0 && nextDisk) {
      // The user takes the disk out at the prompt.
      FlushDestination(destinationPath);
      readBack.Check(destinationPath, problems);
      PrepareDestinationDisk(destinationPath, diskOption);
      RecordDiskTaken(destinationPath);
      folders.NewDisk();
      filesOnDisk = 0;
    }
  }
  readBackDisk();
}
