#include "engine/restore/restore_set.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "platform/drives/disk_changer.h"
#include "platform/drives/gotek_changer.h"

namespace {

// "k/n" with 1 <= k <= n; false for anything else.
bool ParsePiece(const std::string& text, int& k, int& n) {
  int used = 0;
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
  }
  // A disk's medium and volume from any of its lines.
  for (const plat::ManifestEntry& line : run.lines) {
    auto it = set.disks.find(line.disk);
    if (it == set.disks.end()) continue;
    if (it->second.medium.empty()) it->second.medium = line.medium;
    if (it->second.volume.empty()) it->second.volume = line.volume;
  }
}
