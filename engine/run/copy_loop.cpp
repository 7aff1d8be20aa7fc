#include "engine/run/copy_loop.h"

#include <algorithm>
#include <map>
#include <optional>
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
  // Under verify: the copies that wait for the disk's read-back (all but
  // the moves that are committed on their own).
  DiskReadBack* readBack = nullptr;
  // The copies on the disk in the drive that reach it only at its flush
  // (a diskette drive, without a move), with their entries in the
  // completion list: should the disk go before the flush, they come back.
  struct Uncommitted {
    int64_t item = 0;
    std::optional<size_t> problem;
  };
  std::vector<Uncommitted> uncommitted;
  // A move onto a diskette drive is settled once its disk is committed: the
  // FAT and directory at cylinder 0 go out once for the disk's copies, not
  // once for each between data far out. Its copy, its FAT and its
  // directory are on the medium (and read back, under verify) before its
  // source goes, as any move's.
  struct Unsettled {
    int64_t item = 0;
    FileAtHand file;
    CopyRecord record;
    uint32_t crc = 0;
    std::string hostName;  // of its source, as Moved keeps it
  };
  std::vector<Unsettled> unsettled;
  // The files this run moved, by their host names: the DOS name of their
  // folder and the disk they went to.
  std::multimap<std::string, std::pair<std::string, int>> moved;
};

// Whether the moves of the disk in the drive wait for its commit: on a
// drive whose files reach the medium at its flush anyway (a diskette).
bool MovesWaitForTheFlush(const TurnContext& turn) {
  return turn.move && plat::M().Dos().ClosedFilesWaitForFlush(DriveNumberOf(turn.destinationPath));
}

// The host name of a path below the source folder ("docs/a.txt": a.txt),
// and the DOS folder of a source's DOS name (C:\DOCS\A.TXT: C:\DOCS).
std::string LastPart(const std::string& path, char separator) {
  const size_t cut = path.rfind(separator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}
std::string FolderOfSource(const std::string& sourceName) { return sourceName.substr(0, sourceName.rfind('\\')); }

// The host name a move keeps of each file it deletes, for a link to it
// later in the set: taken before the delete.
std::string HostNameOfSource(const SetItem& item, const FileAtHand& file) {
  std::string hostName;
  if (plat::M().Dos().HostName(file.sourceName, hostName) != dos::kOk) hostName = item.host_name;
  return hostName;
}

// A move settled: its source went, to the disk in the drive.
void Moved(TurnContext& turn, const FileAtHand& file, const std::string& hostName) {
  if (DiskTakenLast() == nullptr) return;
  turn.moved.emplace(LastPart(hostName, '/'), std::pair{FolderOfSource(file.sourceName), DiskTakenLast()->number});
}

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
void AwaitReadBack(TurnContext& turn, int64_t item, const FileAtHand& file, size_t at, uint32_t crc,
                   std::optional<size_t> problem, std::vector<FileProblem>& problems) {
  std::vector<uint8_t>& written = *turn.readBack->Written();
  turn.readBack->Add({file.Line(written.size() - at, crc), file.destinationName, at, problem, item});
  if (turn.readBack->Bytes() > kMostBytesAwaitingReadBack) {
    if (FlushDestination(turn.destinationPath)) turn.readBack->Check(turn.destinationPath, problems);
  }
}

// One turn: the item is copied and settled, or listed, with its line in
// the record, or sent on to the next disk (FailedTurn). The record being
// written is no file of the run: a move would delete it, a copy would hold
// half of it. A file in pieces goes from its source only with the last of
// them.
Turn TakeTurn(TurnContext& turn, int64_t i, const FileAtHand& atHand, const FillPlace& place,
              std::vector<FileProblem>& problems) {
  const SetItem& item = turn.set.items[i];
  FileAtHand file = atHand;
  if (IsRunRecord(file.sourceName)) {
    problems.push_back({file.name, false, 0, ProblemKind::kRunRecord});
    RecordFile(file.Line(item.size_bytes, std::nullopt), Outcome::Listed(problems.back()));
    return Turn::kHandled;
  }
  CopyOptions options;
  // A move commits each copy before its source goes, or waits for its
  // disk's commit; a copy is made safe for the whole disk by the flush
  // before the next prompt.
  const bool waits = MovesWaitForTheFlush(turn);
  options.durable = turn.move && !waits;
  // A move committed on its own reads its copy back before its source
  // goes; every other copy waits for its disk's read-back.
  options.verify = turn.verify && options.durable;
  DiskReadBack* readBack = turn.verify && !options.durable ? turn.readBack : nullptr;
  if (readBack != nullptr) options.keep_written = readBack->Written();
  // A piece is copied only from its file as first seen: one that changed
  // since would give pieces of two files.
  if (item.IsPiece())
    if (const dos::HostStamp* expected = turn.pieces.Expected(item.source_name)) options.source_as = *expected;
  // The record's check sum is of the bytes as they went to the disk.
  uint32_t crc = 0;
  if (RunRecorded())
    options.on_chunk_written = [&crc](const uint8_t* data, uint16_t count) { crc = plat::Crc32(crc, data, count); };
  CopyRecord record;
  // Where this item's bytes begin among those kept for the read-back.
  const size_t kept = readBack != nullptr ? readBack->Written()->size() : 0;
  dos::Services& dos = plat::M().Dos();
  const int drive = DriveNumberOf(turn.destinationPath);
  const uint32_t badBefore = dos.BadClusters(drive);
  int16_t result = CopySetItem(turn.set, item, turn.folders, file.sourceName, turn.destinationPath, options, record);
  record.clusters_found_bad = std::max(badBefore, dos.BadClusters(drive)) - badBefore;
  if (result != 0 && readBack != nullptr) readBack->Written()->resize(kept);
  if (result == 0) {
    file.destinationName = record.destination_name;
    file.name = NameOnDisk(record.destination_name);
    if (waits) {
      turn.unsettled.push_back({i, file, record, crc, HostNameOfSource(item, file)});
      if (readBack != nullptr) {
        readBack->Add({file.Line(readBack->Written()->size() - kept, crc), file.destinationName, kept, std::nullopt,
                       i, false});
      }
      return Turn::kOnDisk;
    }
    size_t listed = problems.size();
    const std::string hostName = turn.move ? HostNameOfSource(item, file) : "";
    if (SettleItem(item, file, record, crc, turn.move, turn.pieces, problems)) Moved(turn, file, hostName);
    std::optional<size_t> problem;
    if (problems.size() > listed) problem = problems.size() - 1;
    // A copy that has gone stays nowhere: nothing to read back or to take
    // back.
    if (problem && problems[*problem].kind == ProblemKind::kCopyGone) {
      if (readBack != nullptr) readBack->Written()->resize(kept);
      return Turn::kOnDisk;
    }
    if (!turn.move && dos.ClosedFilesWaitForFlush(drive)) turn.uncommitted.push_back({i, problem});
    if (readBack != nullptr) AwaitReadBack(turn, i, file, kept, crc, problem, problems);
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
    flushed_ = false;
    const size_t listed = problems_.size();
    const Turn taken = TakeTurn(turn_, i, AtHand(turn_.set, item, source_path_), place, problems_);
    if (problems_.size() > listed && IsChangedFile(problems_.back().kind)) ListPiecesAfter(i, problems_.back().kind);
    return taken;
  }

  std::vector<int64_t> HandledWith() override { return std::move(handled_with_); }

  void AfterTurn() override {
    if (ReadKey() != std::string(1, kAbortKey)) return;
    FinishDisk(nullptr);
    ShowAbortScreen();
  }

  // The disk is committed once, its copies read back and its moves
  // settled. A disk that has gone before its commit holds none of the
  // copies waiting for it: they come back for the next disk, their lines
  // dropped and their entries in the completion list with them.
  DiskEnd EndDisk() override {
    DiskEnd end;
    FinishDisk(&end);
    return end;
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
    // The user takes the disk out at the prompt.
    if (!flushed_) FlushDestination(destination_path_);
    PrepareDestinationDisk(destination_path_, disk_option_, DiskNeedsOf(turn_.set.options));
    RecordDiskTaken(destination_path_);
  }

  // The disk's end: with nothing waiting for its flush, the one before the
  // next prompt (or the completion) is all it needs. Without end (before
  // the abort screen) nothing comes back: a copy that read back bad is
  // listed.
  void FinishDisk(DiskEnd* end) {
    if (turn_.uncommitted.empty() && read_back_.Empty() && turn_.unsettled.empty()) return;
    flushed_ = true;
    if (!FlushDestination(destination_path_)) {
      std::vector<size_t> dropped;
      for (const TurnContext::Uncommitted& copy : turn_.uncommitted) {
        if (end != nullptr) end->back.push_back(copy.item);
        if (copy.problem) dropped.push_back(*copy.problem);
      }
      for (const TurnContext::Unsettled& move : turn_.unsettled)
        if (end != nullptr) end->back.push_back(move.item);
      std::sort(dropped.rbegin(), dropped.rend());
      for (size_t at : dropped) problems_.erase(problems_.begin() + static_cast<std::ptrdiff_t>(at));
      turn_.uncommitted.clear();
      turn_.unsettled.clear();
      read_back_.Clear();
      return;
    }
    turn_.uncommitted.clear();
    std::vector<int64_t> failed;
    read_back_.Check(destination_path_, problems_, end, &failed);
    // The moves whose copies are on the medium as they were written are
    // settled; a piece listed as not copied keeps its file's source.
    std::vector<TurnContext::Unsettled> moves;
    moves.swap(turn_.unsettled);
    auto in = [](const std::vector<int64_t>& items, int64_t item) {
      return std::find(items.begin(), items.end(), item) != items.end();
    };
    for (TurnContext::Unsettled& move : moves) {
      const SetItem& item = turn_.set.items[move.item];
      if (!in(failed, move.item)) {
        if (SettleItem(item, move.file, move.record, move.crc, true, turn_.pieces, problems_))
          Moved(turn_, move.file, move.hostName);
      } else if (item.IsPiece() && (end == nullptr || !in(end->back, move.item))) {
        turn_.pieces.WentWrong(item.source_name);
      }
    }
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
  bool flushed_ = false;  // by EndDisk, since the last turn
  std::vector<int64_t> handled_with_;  // by the last turn, beside its own item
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
  TurnContext turn{set, folders, pieces, destinationPath, move, verify, verify ? &readBack : nullptr, {}, {}, {}};
  RunFiller filler(turn, sourcePath, destinationPath, copyOption, diskOption, readBack, problems);
  FillDisks(set, folders, destinationPath, filler, fileCopied);
}
