#include "engine/run/copy_loop.h"

#include <map>
#include <utility>

#include "engine/record/run_disks.h"
#include "engine/record/run_record.h"
#include "engine/run/disk_prep.h"
#include "engine/run/disk_read_back.h"
#include "engine/run/drive_queries.h"
#include "engine/run/file_copy.h"
#include "engine/run/fill_disks.h"
#include "engine/run/item_copy.h"
#include "engine/run/settle.h"
#include "engine/run/status_screen.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/record/manifest.h"
#include "ui/console.h"

namespace {

constexpr char kAbortKey = 24;  // Ctrl+X

// The most bytes of copies a verified run holds for their disk's read-back
// (a diskette's worth, and more): past it, on a destination that takes
// more, the disk is committed and those copies are read back at once.
constexpr uint64_t kMostBytesAwaitingReadBack = 8u << 20;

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
  // The files this run moved, by their host names: the DOS name of their
  // folder and the disk they went to.
  std::multimap<std::string, std::pair<std::string, int>> moved;
};

// The host name of a path below the source folder ("docs/a.txt": a.txt),
// and the DOS folder of a source's DOS name (C:\DOCS\A.TXT: C:\DOCS).
std::string LastPart(const std::string& path, char separator) {
  const size_t cut = path.rfind(separator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}
std::string FolderOfSource(const std::string& sourceName) { return sourceName.substr(0, sourceName.rfind('\\')); }

// Whether a source that is not there is a link to a file this run moved:
// the disk that file went to, else 0.
int LinkToAMovedFile(const TurnContext& turn, const std::string& sourceName) {
  if (turn.moved.empty()) return 0;
  dos::Services& dos = plat::M().Dos();
  std::string target;
  if (dos.HostPath(sourceName, target) != dos::kOk) return 0;
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) return 0;
  const auto [from, to] = turn.moved.equal_range(target.substr(slash + 1));
  for (auto it = from; it != to; ++it) {
    std::string folder;
    if (dos.HostPath(it->second.first, folder) == dos::kOk && folder == target.substr(0, slash)) return it->second.second;
  }
  return 0;
}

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
// the record, or sent on to the next disk (FailedTurn). The record being
// written is no file of the run: a move would delete it, a copy would hold
// half of it. A file in pieces goes from its source only with the last of
// them.
Turn TakeTurn(TurnContext& turn, const SetItem& item, const FileAtHand& atHand, const FillPlace& place,
              std::vector<FileProblem>& problems) {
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
  // A piece is copied only from its file as first seen: one that changed
  // since would give pieces of two files.
  if (item.IsPiece())
    if (const dos::HostStamp* expected = turn.pieces.Expected(item.source_name)) options.source_as = *expected;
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
    // A move keeps the host name of each file it deletes, for a link to it
    // later in the set.
    std::string hostName;
    if (turn.move && plat::M().Dos().HostName(file.sourceName, hostName) != dos::kOk) hostName = item.host_name;
    if (SettleItem(item, file, record, crc, turn.move, turn.pieces, problems) && DiskTakenLast() != nullptr)
      turn.moved.emplace(LastPart(hostName, '/'), std::pair{FolderOfSource(file.sourceName), DiskTakenLast()->number});
    if (turn.readBack != nullptr) AwaitReadBack(turn, file, kept, crc, listed, problems);
    return Turn::kOnDisk;
  }
  if (Turn sent = FailedTurn(record, place); sent != Turn::kHandled) return sent;
  if (item.IsPiece()) turn.pieces.WentWrong(item.source_name);
  problems.push_back({file.name, false, result, ListedKind(record)});
  // A link whose file this run moved earlier names nothing now.
  if (record.failed_side == CopySide::kSource && record.dos_code == dos::kFileNotFound)
    if (int disk = LinkToAMovedFile(turn, file.sourceName)) {
      problems.back().kind = ProblemKind::kLinkToMoved;
      problems.back().moved_to_disk = disk;
    }
  // Changed after a piece before it was copied (this run or the one it goes
  // on with).
  if (record.source_changed && item.piece > 1) problems.back().kind = ProblemKind::kChangedBetweenPieces;
  RecordFile(file.Line(item.size_bytes, crc), Outcome::Listed(problems.back()));
  return Turn::kHandled;
}

// "A:" of a destination path (A:\ before the first disk, A: after).
std::string DriveOf(const std::string& destinationPath) {
  std::string drive = destinationPath.substr(0, 2);
  if (!drive.empty() && drive[0] >= 'a' && drive[0] <= 'z') drive[0] = char(drive[0] - 32);
  return drive;
}

void StopOnPendingSignal() {
  if (int signal_number = plat::M().PendingStopSignal()) throw plat::StopSignal{signal_number};
}

// The run's side of the fill: each item copied from its source with the
// status screen showing it, Ctrl+X and stop signals between turns, the
// next disk asked for at the prompt.
class RunFiller : public DiskFiller {
 public:
  RunFiller(TurnContext& turn, std::string& sourcePath, std::string& destinationPath, std::string& copyOption,
            std::string& diskOption, DiskReadBack& readBack, std::vector<FileProblem>& problems)
      : turn_(turn), source_path_(sourcePath), destination_path_(destinationPath), copy_option_(copyOption),
        disk_option_(diskOption), read_back_(readBack), problems_(problems) {}

  void BeforeTurn() override { StopOnPendingSignal(); }

  Turn Take(int64_t i, const FillPlace& place) override {
    const SetItem& item = turn_.set.items[i];
    status_.Draw(turn_.set.Count(), item.ShownName(), int32_t(item.size_bytes), place.bytes_free,
                 int16_t(place.items_left), int16_t(place.items_taken), destination_path_, copy_option_);
    turn_.destinationPath = destination_path_;
    const size_t listed = problems_.size();
    Turn taken = TakeTurn(turn_, item, AtHand(turn_.set, item, source_path_), place, problems_);
    if (problems_.size() > listed && IsChangedFile(problems_.back().kind)) ListPiecesAfter(i, problems_.back().kind);
    // A copy that reaches its disk only at the drive's flush may not reach
    // it at all: the turn is kept until then.
    if (taken == Turn::kOnDisk && !turn_.move && plat::M().Dos().ClosedFilesWaitForFlush(DriveNumberOf(destination_path_)))
      unflushed_.push_back({i, listed, problems_.size()});
    return taken;
  }

  std::vector<int64_t> HandledWith() override { return std::move(handled_with_); }

  void AfterTurn() override {
    if (ReadKey() != std::string(1, kAbortKey)) return;
    ReadBackDisk();
    ShowAbortScreen();
  }

  // The pieces after set.items[i], whose file changed: none is copied, each
  // is listed as it was.
  void ListPiecesAfter(int64_t i, ProblemKind kind) {
    const SetItem& changed = turn_.set.items[i];
    handled_with_.clear();
    for (int64_t j = i + 1; j <= turn_.set.Count(); ++j) {
      const SetItem& item = turn_.set.items[j];
      if (item.source_name != changed.source_name || !item.IsPiece()) break;
      FileAtHand file = AtHand(turn_.set, item, source_path_);
      problems_.push_back({file.name, false, 0, kind});
      RecordFile(file.Line(item.size_bytes, std::nullopt), Outcome::Listed(problems_.back()));
      handled_with_.push_back(j);
    }
  }

  static bool IsChangedFile(ProblemKind kind) {
    return kind == ProblemKind::kChangedSinceCatalogue || kind == ProblemKind::kChangedBetweenPieces;
  }

  void LeaveOut(int64_t i, int64_t emptyDiskBytes) override {
    const SetItem& item = turn_.set.items[i];
    FileAtHand file = AtHand(turn_.set, item, source_path_);
    problems_.push_back({file.name, false, 0, ProblemKind::kLargerThanDisk, emptyDiskBytes});
    RecordFile(file.Line(item.size_bytes, std::nullopt), Outcome::Listed(problems_.back()));
  }

  void NextDisk() override {
    FlushTheDisk();
    PrepareDestinationDisk(destination_path_, disk_option_);
    RecordDiskTaken(destination_path_);
  }

  std::vector<int64_t> BackToWait() override { return std::move(back_); }

  // Only copies that wait for the last disk's flush may not reach it; the
  // flush before the completion is the caller's otherwise.
  std::vector<int64_t> LastDiskDone() override {
    if (unflushed_.empty()) return {};
    FlushTheDisk();
    return std::move(back_);
  }

  // The disk in the drive is done with: flushed (the user takes it out at
  // the prompt) and its copies read back. A disk that refuses the flush as
  // write-protected never got the copies that waited for it: they wait for
  // the next disk, as if never taken (their lines were held back; their
  // entries in the completion list go).
  void FlushTheDisk() {
    if (FlushDestinationUnlessWriteProtected(destination_path_)) {
      unflushed_.clear();
      read_back_.Check(destination_path_, problems_);
      return;
    }
    read_back_.Forget();
    for (auto turn = unflushed_.rbegin(); turn != unflushed_.rend(); ++turn) {
      problems_.erase(problems_.begin() + static_cast<long>(turn->problems_from),
                      problems_.begin() + static_cast<long>(turn->problems_to));
      back_.push_back(turn->item);
    }
    unflushed_.clear();
  }

  // The disk is committed once and its copies read back: before the next
  // prompt, before the completion and before the abort screen.
  void ReadBackDisk() {
    if (read_back_.Empty()) return;
    FlushDestination(destination_path_);
    read_back_.Check(destination_path_, problems_);
  }

 private:
  TurnContext& turn_;
  std::string& source_path_;
  std::string& destination_path_;
  std::string& copy_option_;
  std::string& disk_option_;
  DiskReadBack& read_back_;
  std::vector<FileProblem>& problems_;
  StatusScreen status_;
  std::vector<int64_t> handled_with_;  // by the last turn, beside its own item
  // The turns whose copies wait for the flush of the disk in the drive,
  // with the entries they added to the completion list.
  struct Unflushed {
    int64_t item;
    size_t problems_from, problems_to;
  };
  std::vector<Unflushed> unflushed_;
  std::vector<int64_t> back_;  // items whose copies did not reach the disk done with
};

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
  DiskFolders folders(plat::M().Dos(), set, DriveOf(destinationPath));
  PieceSources pieces = set.pieces_seen;
  DiskReadBack readBack;
  const bool move = copyOption == "DELETE";
  TurnContext turn{set, folders, pieces, destinationPath, move, verify, verify && !move ? &readBack : nullptr, {}};
  RunFiller filler(turn, sourcePath, destinationPath, copyOption, diskOption, readBack, problems);
  FillDisks(set, folders, destinationPath, filler, fileCopied);
  filler.ReadBackDisk();
}
