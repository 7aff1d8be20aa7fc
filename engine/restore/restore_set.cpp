#include "engine/restore/restore_set.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "platform/dos/dos_names.h"
#include "platform/drives/disk_changer.h"
#include "platform/drives/gotek_changer.h"
#include "platform/record/manifest.h"
#include "ui/console.h"

namespace {

// "k/n" with 1 <= k <= n; false for anything else.
bool ParsePiece(const std::string& text, int& k, int& n) {
  int used = 0;
  // %n is not counted in the result, so 2 means both numbers were read. Comparing it with the
  // length turns away trailing text, as in "2/3x".
  if (std::sscanf(text.c_str(), "%d/%d%n", &k, &n, &used) != 2 || used != static_cast<int>(text.size())) return false;
  return k >= 1 && k <= n && n <= 99999;
}

// The number of a changer's disk name, DISK012.IMG, DISK012 or a floppy
// emulator's DSKA0011.IMG; 0 otherwise.
int ChangerDiskNumber(const std::string& medium) {
  return std::max({plat::ChangerDiskNumber(medium, ".IMG"), plat::ChangerDiskNumber(medium, ""),
                   plat::ChangerDiskNumber(medium, plat::GotekNaming())});
}

std::vector<std::string> SplitHostPath(const std::string& name) {
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '/')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// FillFile reads the CRC-32 of a line only after this test has found one.
bool OnADisk(const plat::ManifestEntry& line) { return line.disk > 0 && line.crc32.has_value(); }

std::string RunLeftItOff(const plat::ManifestEntry& line) {
  return "the run did not put it on a disk (" + (line.result.empty() ? std::string("no result") : line.result) + ")";
}

// The lines that say where a file is: the last one of each of its pieces
// (or of the whole file), in the order of k.
struct FileLines {
  std::string name;
  const plat::ManifestEntry* last = nullptr;         // its last line of all
  std::map<int, const plat::ManifestEntry*> pieces;  // by k; 0 for the whole file
  int piece_count = 0;
  bool bad_piece = false;
};

std::string PieceWords(int k, int n) { return "piece " + std::to_string(k) + " of " + std::to_string(n); }

std::string WhenWords(const std::optional<std::time_t>& when) {
  return when ? "as it was at " + plat::IsoLocalTime(*when) : "with no time recorded";
}

// Whether the pieces' lines (the last of each, piece 1 first) tell of one
// version of the file, as the run cut it: each says the same count of
// pieces and the same time of last writing of the source, and all but the
// last hold the same bytes, the last no more. A file changed between two
// of its pieces gives lines that differ there; joining them would make a
// file that never was. "" or why not.
std::string OtherVersion(const std::vector<const plat::ManifestEntry*>& lines, int count) {
  const plat::ManifestEntry& first = *lines.front();
  for (size_t i = 0; i < lines.size(); ++i) {
    const plat::ManifestEntry& e = *lines[i];
    const int k = static_cast<int>(i) + 1;
    int line_k = 0, line_n = 0;
    ParsePiece(e.piece, line_k, line_n);
    const std::string versions = "its pieces are of different versions of it: ";
    if (line_n != count)
      return versions + "piece " + std::to_string(k) + " says it is " + std::to_string(line_k) + " of " +
             std::to_string(line_n) + ", piece " + std::to_string(count) + " says " + std::to_string(count) + " of " +
             std::to_string(count);
    if (e.modified && first.modified && *e.modified != *first.modified)
      return versions + PieceWords(1, count) + " is of the file " + WhenWords(first.modified) + ", " +
             PieceWords(k, count) + " " + WhenWords(e.modified);
    const bool last = k == count;
    if ((!last && e.bytes != first.bytes) || (last && e.bytes > first.bytes))
      return versions + PieceWords(1, count) + " holds " + GroupedThousands(static_cast<int64_t>(first.bytes)) +
             " bytes, " + PieceWords(k, count) + " " + GroupedThousands(static_cast<int64_t>(e.bytes));
  }
  return "";
}

void FillFile(const FileLines& lines, RestoreSet& set) {
  RestoreFile file;
  file.name = plat::Utf8Text(lines.name);
  file.path = SplitHostPath(lines.name);
  file.modified = lines.last->modified;
  const int index = static_cast<int>(set.files.size());
  bool whole = lines.last->piece.empty();
  std::vector<RestorePiece> pieces;
  uint64_t offset = 0;
  if (lines.bad_piece) file.not_on_disk = "its piece \"" + lines.last->piece + "\" in the manifest makes no sense";
  for (int k = whole ? 0 : 1; file.not_on_disk.empty() && k <= (whole ? 0 : lines.piece_count); ++k) {
    auto it = lines.pieces.find(k);
    std::string which = whole ? "" : "piece " + std::to_string(k) + " of " + std::to_string(lines.piece_count) + ": ";
    if (it == lines.pieces.end()) {
      file.not_on_disk = which + "not in the manifest";
    } else if (!OnADisk(*it->second)) {
      file.not_on_disk = which + RunLeftItOff(*it->second);
    } else {
      const plat::ManifestEntry& e = *it->second;
      pieces.push_back({index, k, whole ? 0 : lines.piece_count, e.disk, e.dos_name, offset,
                        e.bytes, *e.crc32});
      offset += e.bytes;
    }
  }
  if (file.not_on_disk.empty() && !whole) {
    std::vector<const plat::ManifestEntry*> chosen;
    for (int k = 1; k <= lines.piece_count; ++k) chosen.push_back(lines.pieces.at(k));
    file.not_on_disk = OtherVersion(chosen, lines.piece_count);
  }
  if (file.not_on_disk.empty()) {
    file.bytes = offset;
    for (RestorePiece& p : pieces) {
      file.pieces.push_back(static_cast<int>(set.pieces.size()));
      set.pieces.push_back(p);
    }
    set.total_bytes += offset;
  }
  set.files.push_back(std::move(file));
}

}  // namespace

bool IsVolumeSerial(const std::string& volume) {
  if (volume.size() != 9 || volume[4] != '-') return false;
  for (size_t k = 0; k < volume.size(); ++k)
    if (k != 4 && !std::isxdigit(static_cast<unsigned char>(volume[k]))) return false;
  return true;
}

void BuildRestoreSet(const plat::ManifestRun& run, RestoreSet& set) {
  set = {};
  std::vector<FileLines> files;
  std::map<std::string, size_t> by_name;
  set.unreadable = run.unreadable;
  set.run = run.run;
  set.run_number = run.number;
  set.runs = run.runs;
  // What the run's own lines say: begun (or resumed) and, unless a resume
  // came after its end, how it ended.
  set.run_recorded = run.begun || run.finished;
  set.run_end = run.finished ? run.ended : "";
  for (const plat::ManifestEntry& line : run.lines) {
    auto [it, fresh] = by_name.emplace(line.source_name, files.size());
    if (fresh) {
      files.emplace_back();
      files.back().name = line.source_name;
    }
    FileLines& f = files[it->second];
    f.last = &line;
    int k = 0, n = 0;
    if (line.piece.empty()) {
      f.pieces[0] = &line;
    } else if (ParsePiece(line.piece, k, n)) {
      f.pieces[k] = &line;
      f.piece_count = n;
    }
    f.bad_piece = !line.piece.empty() && !ParsePiece(line.piece, k, n);
    set.disk_count = std::max(set.disk_count, line.disk);
    set.last_changer_disk = std::max(set.last_changer_disk, line.disk > 0 ? ChangerDiskNumber(line.medium) : 0);
  }
  for (const FileLines& f : files) FillFile(f, set);
  for (size_t p = 0; p < set.pieces.size(); ++p) {
    RestoreDisk& disk = set.disks[set.pieces[p].disk];
    disk.number = set.pieces[p].disk;
    disk.pieces.push_back(static_cast<int>(p));
    set.pieces_at[dos::DosUpper(set.pieces[p].dos_path)].push_back(static_cast<int>(p));
  }
  // A disk's medium and volume from any of its lines.
  for (const plat::ManifestEntry& line : run.lines) {
    auto it = set.disks.find(line.disk);
    if (it == set.disks.end()) continue;
    if (it->second.medium.empty()) it->second.medium = line.medium;
    if (it->second.volume.empty()) it->second.volume = line.volume;
  }
}
