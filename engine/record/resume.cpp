#include "engine/record/resume.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "engine/record/run_disks.h"
#include "engine/record/run_record.h"
#include "engine/run/drive_queries.h"
#include "engine/run/file_errors.h"
#include "engine/run/item_copy.h"
#include "engine/run/settle.h"
#include "engine/set/catalogue.h"
#include "engine/set/disk_room.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/record/manifest.h"

namespace {

constexpr uint16_t kReadChunk = 32768;

// A line that says the file (or piece) is on its disk, as asked.
bool OnItsDisk(const plat::ManifestEntry& line) {
  return line.disk > 0 && line.crc32.has_value() && (line.result == "copied" || line.result == "moved");
}

std::string PieceText(const SetItem& item) {
  return item.IsPiece() ? std::to_string(item.piece) + "/" + std::to_string(item.pieces) : "";
}

// The CRC-32 of `length` bytes of a file from `offset`, and the file as its
// handle showed it at the open (none without a host side). False when it
// cannot be opened or gives fewer bytes.
bool CrcOf(const std::string& path, uint32_t offset, uint32_t length, uint32_t& crc,
           std::optional<dos::HostStamp>& stamp) {
  dos::Services& dos = plat::M().Dos();
  int handle = 0;
  stamp.reset();
  if (dos.Open(path, dos::kReadOnly, handle) != dos::kOk) return false;
  if (dos::HostStamp at_open; dos.StampOpen(handle, at_open) == dos::kOk) stamp = at_open;
  uint32_t at = 0;
  bool ok = dos.Seek(handle, int32_t(offset), 0, at) == dos::kOk && at == offset;
  std::vector<uint8_t> buffer(kReadChunk);
  crc = 0;
  for (uint32_t left = length; ok && left > 0;) {
    uint16_t got = 0;
    const uint16_t want = static_cast<uint16_t>(std::min<uint32_t>(left, kReadChunk));
    ok = dos.Read(handle, buffer.data(), want, got) == dos::kOk && got > 0;
    if (ok) {
      crc = plat::Crc32(crc, buffer.data(), got);
      left -= got;
    }
  }
  dos.Close(handle);
  return ok;
}

// Whether the item's source still holds the bytes of the line: its piece
// (or all of it) with the line's length and CRC-32. stamp: the source as it
// was read.
bool SourceAsRecorded(const SetItem& item, const std::string& sourceName, const plat::ManifestEntry& line,
                      std::optional<dos::HostStamp>& stamp) {
  uint32_t crc = 0;
  return line.bytes == item.size_bytes && CrcOf(sourceName, item.offset, item.size_bytes, crc, stamp) &&
         crc == *line.crc32;
}

// The items kept, in their order, as the set's items (index 0 unused).
void Keep(CopySet& set, std::vector<SetItem> kept) {
  kept.insert(kept.begin(), SetItem{});
  set.items = std::move(kept);
}

}  // namespace

int64_t LessWhatTheRunHolds(const plat::ManifestRun& run, const std::string& sourcePath, CopySet& set,
                            std::vector<MoveLeftBehind>* leftBehind) {
  // A file's (or piece's) last line is the one that counts.
  std::map<std::pair<std::string, std::string>, const plat::ManifestEntry*> last;
  for (const plat::ManifestEntry& line : run.lines) last[{line.source_name, line.piece}] = &line;
  std::vector<SetItem> kept;
  std::set<std::string> pieceKept;  // files of which a piece is still to copy
  for (int64_t i = 1; i <= set.Count(); ++i) {
    const SetItem& item = set.items[i];
    auto it = last.find({AtHand(set, item, sourcePath).hostName, PieceText(item)});
    std::optional<dos::HostStamp> stamp;
    if (it != last.end() && OnItsDisk(*it->second) &&
        SourceAsRecorded(item, sourcePath + item.source_name, *it->second, stamp)) {
      // A move deletes the source only if it is still what these pieces
      // were checked against.
      if (item.IsPiece()) set.pieces_seen.First(item.source_name, stamp.value_or(dos::HostStamp{}));
      // Moved, and still there: every piece of it, each of its line's
      // bytes, and the file as the first piece saw it.
      const bool whole = !item.IsPiece() || (item.piece == item.pieces && !pieceKept.count(item.source_name) &&
                                             stamp && set.pieces_seen.First(item.source_name, *stamp) == *stamp);
      if (leftBehind != nullptr && it->second->result == "moved" && stamp && whole)
        leftBehind->push_back({sourcePath + item.source_name, item.ShownName(), *stamp, *it->second});
      continue;
    }
    if (item.IsPiece()) pieceKept.insert(item.source_name);
    kept.push_back(item);
  }
  const int64_t passed = set.Count() - static_cast<int64_t>(kept.size());
  Keep(set, std::move(kept));
  return passed;
}

namespace {

// Whether a source file is still in the source folder by its host path
// below it ("docs/manual.txt"), each part its own name there.
bool SourceStillThere(const std::string& sourcePath, const std::string& hostPath) {
  dos::Services& dos = plat::M().Dos();
  std::string directory = sourcePath;
  if (!directory.empty() && directory.back() == '\\') directory.pop_back();
  for (size_t at = 0; at <= hostPath.size();) {
    size_t slash = hostPath.find('/', at);
    if (slash == std::string::npos) slash = hostPath.size();
    dos::DirEntry entry;
    if (dos.FindLong(directory, hostPath.substr(at, slash - at), entry) != dos::kOk) return false;
    directory += "\\" + entry.name;
    at = slash + 1;
  }
  return true;
}

}  // namespace

std::string ResumeRefusal(const plat::ManifestRun& run, const std::string& sourcePath, const CopySet& set) {
  // The host paths of the files the set found, those it leaves out too.
  std::set<std::string> files;
  for (int64_t i = 1; i <= set.Count(); ++i) files.insert(AtHand(set, set.items[i], sourcePath).hostName);
  for (const LeftOutFile& file : set.left_out) files.insert(file.host_path.empty() ? file.name : file.host_path);
  // A file's (or piece's) last line is the one that counts.
  std::map<std::pair<std::string, std::string>, const plat::ManifestEntry*> last;
  std::map<std::string, int> pieces;  // of the files in pieces: how many
  for (const plat::ManifestEntry& line : run.lines) {
    last[{line.source_name, line.piece}] = &line;
    if (size_t slash = line.piece.find('/'); slash != std::string::npos)
      pieces[line.source_name] = std::atoi(line.piece.c_str() + slash + 1);
  }
  if (last.empty()) return "";
  // Its lines tell what widened the run.
  if (!run.has_settings) {
    for (const auto& [key, line] : last) {
      if (key.first.find('/') != std::string::npos && !set.options.recursive)
        return "the run resumed took subfolders: give -r as that run had it";
      if (!key.second.empty() && !set.options.split)
        return "the run resumed stored files in pieces: give --split as that run had it";
    }
  }
  // The files not on a disk yet: a line that says so, or a piece of a file
  // in pieces with no line that says it is on one.
  std::set<std::string> wanted;
  bool any_in_place = false, any_in_set = false;
  for (const auto& [key, line] : last) {
    any_in_set = any_in_set || files.count(key.first) > 0;
    any_in_place = any_in_place || line->result != "moved";
    if (!OnItsDisk(*line)) wanted.insert(key.first);
  }
  for (const auto& [file, count] : pieces)
    for (int k = 1; k <= count; ++k) {
      auto it = last.find({file, std::to_string(k) + "/" + std::to_string(count)});
      if (it == last.end() || !OnItsDisk(*it->second)) wanted.insert(file);
    }
  if (!any_in_set && any_in_place) return "the set found holds none of the run's files: it is another set's record";
  for (const std::string& file : wanted)
    if (!files.count(file) && SourceStillThere(sourcePath, file))
      return "the run resumed holds " + file + ", which the set found does not: it is not that run's set";
  return "";
}

FirstDisk FirstDiskOfResume(const plat::ManifestRun& run) {
  FirstDisk first;
  for (const plat::ManifestEntry& line : run.lines)
    if (line.disk > first.number) first = {line.disk, line.volume.empty() ? line.medium : line.volume};
  return first;
}

void DeleteMovesLeftBehind(const std::vector<MoveLeftBehind>& leftBehind, std::vector<FileProblem>& problems) {
  dos::Services& dos = plat::M().Dos();
  for (const MoveLeftBehind& move : leftBehind) {
    dos::HostStamp now;
    FileProblem problem{move.shown_name, true, 0, ProblemKind::kChanged};
    if (dos.Stamp(move.source_name, now) == dos::kOk && now == move.read) {
      problem.kind = ProblemKind::kError;
      problem.error_number = DosErrorNumber(dos.Delete(move.source_name));
      if (problem.error_number == 0) continue;
    }
    problems.push_back(problem);
    RecordAgain(move.line, problems.back());
  }
}

void GoOnWithTheRun(const plat::ManifestRun& run, const std::string& destinationPath) {
  ContinueRunRecord(run.run);
  std::map<int, RunDisk> disks;
  int last = 0;
  std::string lastMedium;
  for (const plat::ManifestEntry& line : run.lines) {
    if (line.disk > last) last = line.disk, lastMedium = line.medium;
    if (line.disk == 0 || !line.crc32 || disks.count(line.disk)) continue;
    // A disk that holds a copy of the run; its first one names it.
    disks[line.disk] = {line.disk, line.volume, line.medium, line.dos_name,
                        static_cast<uint32_t>(line.bytes)};
  }
  CountRunDisksFrom(last);
  for (const auto& [number, disk] : disks) KnowEarlierDisk(disk);
  if (disks.count(last)) MayTakeAgain(last);
  if (last > 0) plat::M().Dos().StartAt(DriveNumberOf(destinationPath), lastMedium);
}

void KnowDisksMovedTo(const std::vector<plat::ManifestEntry>& movedLines) {
  std::map<std::pair<std::string, int>, MovedDisk> disks;
  for (const plat::ManifestEntry& line : movedLines) {
    if (line.disk == 0 || line.result != "moved") continue;
    MovedDisk& disk = disks[{line.run, line.disk}];
    if (disk.number == 0) disk = {line.run, line.disk, line.volume, line.medium, {}};
    disk.files.emplace_back(line.dos_name, static_cast<uint32_t>(line.bytes));
  }
  for (const auto& [key, disk] : disks) KnowMovedDisk(disk);
}

namespace {

// Where the disk in the drive holds a copy of the item, as the copy loop
// would have put it: its DOS path ("A:\\DOCS\\NOTES.TXT"), or "" when it
// holds nothing of that name and size.
std::string CopyOnDisk(const CopySet& set, const SetItem& item, DiskFolders& folders, const std::string& drive) {
  dos::Services& dos = plat::M().Dos();
  std::string directory = drive, name = item.dos_name;
  if (set.options.CountsRoom()) {
    if (item.folder >= 0 && folders.Look(item.folder) != DiskFolders::State::kPresent) return "";
    directory = folders.DirectoryName(item.folder);
    dos::DirEntry entry;
    if (set.options.long_names && !item.IsPiece()) {
      if (dos.FindLong(directory, item.host_name, entry) != dos::kOk) return "";
      name = entry.name;
    }
  }
  const std::string path = directory + "\\" + name;
  if (dos.FindFirst(path, 0) != dos::kOk) return "";
  return FoundFileSize() == item.size_bytes ? path : "";
}

// The CRC-32 of the copy the disk holds: with verify, of the bytes the
// medium itself gives back (past every cache), as a verified copy is held
// to; false when it cannot be read or holds another length.
bool CopyCrc(const std::string& onDisk, uint32_t size_bytes, bool verify, uint32_t& crc) {
  std::optional<dos::HostStamp> unused;
  if (!verify) return CrcOf(onDisk, 0, size_bytes, crc, unused);
  std::vector<uint8_t> bytes;
  if (plat::M().Dos().ReadBack(onDisk, bytes) != dos::kOk || bytes.size() != size_bytes) return false;
  crc = plat::Crc32(0, bytes.data(), bytes.size());
  return true;
}

// A last piece's batch file is on the disk beside it, or is written there.
bool BatchFileThere(const SetItem& item, const std::string& piecePath, bool durable) {
  if (item.batch_name.empty()) return true;
  const std::string directory = piecePath.substr(0, piecePath.rfind('\\'));
  dos::Services& dos = plat::M().Dos();
  if (dos.FindFirst(directory + "\\" + item.batch_name, 0) == dos::kOk) return true;
  CopyOptions options;
  options.durable = durable;
  CopyRecord record;
  return WriteBatchFile(item, directory, options, record) == 0;
}

}  // namespace

void TakeOverCopiesOnDisk(CopySet& set, const std::string& sourcePath, const std::string& destinationPath,
                          bool move, bool verify, std::vector<FileProblem>& problems) {
  if (!TookTheLastDiskAgain()) return;
  dos::Services& dos = plat::M().Dos();
  const std::string drive = destinationPath.substr(0, 2);
  DiskFolders folders(dos, set, drive);
  std::vector<SetItem> kept;
  std::set<std::string> left;  // files with a piece still to copy
  for (int64_t i = 1; i <= set.Count(); ++i) {
    const SetItem& item = set.items[i];
    const std::string onDisk = CopyOnDisk(set, item, folders, drive);
    uint32_t copy = 0, source = 0;
    std::optional<dos::HostStamp> read;
    // A piece waits for the one before it, as in the loop.
    bool taken = !onDisk.empty() && !left.count(item.source_name) && CopyCrc(onDisk, item.size_bytes, verify, copy) &&
                 CrcOf(sourcePath + item.source_name, item.offset, item.size_bytes, source, read) && copy == source &&
                 BatchFileThere(item, onDisk, move);
    if (!taken) {
      if (item.IsPiece()) left.insert(item.source_name);
      kept.push_back(item);
      continue;
    }
    // The copy is the item's, as the loop would have made it from the
    // source as the check sum read it.
    FileAtHand file = AtHand(set, item, sourcePath);
    file.destinationName = onDisk;
    file.name = NameOnDisk(onDisk);
    CopyRecord record;
    record.bytes_written = item.size_bytes;
    record.source_stamped = read.has_value();
    record.source_at_open = record.source_at_end = read.value_or(dos::HostStamp{});
    SettleItem(item, file, record, copy, move, set.pieces_seen, problems);
  }
  Keep(set, std::move(kept));
}
