// Reading files back as the medium holds them, past every cache: what a
// verify compares with what it wrote.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <span>

#include "platform/dos/dos.h"
#include "platform/fat12/fat12.h"
#include "platform/fat12/fat12_internal.h"

namespace plat::fat12 {

using namespace detail;

namespace {

// The entry of a name in a directory's bytes: a folder on the way, or the
// file at its end.
bool FindRecord(const std::vector<uint8_t>& dir, const uint8_t want[11], bool folder, DirRecord& found) {
  for (size_t i = 0; i < dir.size() / kDirEntryBytes; ++i) {
    DirRecord r = DirRecord::Decode(dir.data() + i * kDirEntryBytes);
    if (r.name[0] == kEntryEnd) return false;
    if (!Listed(r) || IsDotEntry(r) || ((r.attributes & dos::kAttrDirectory) != 0) != folder) continue;
    if (SameName(r, want)) {
      found = r;
      return true;
    }
  }
  return false;
}

}  // namespace

int Volume::ReadBack(const std::string& name, std::vector<uint8_t>& bytes) { return ReadBack(Path{name}, bytes); }

int Volume::ReadBack(const Path& path, std::vector<uint8_t>& bytes) {
  std::vector<FileBack> files;
  int rc = ReadBack(std::vector<Path>{path}, files);
  bytes.clear();
  if (rc != dos::kOk) return rc;
  if (files[0].rc == dos::kOk) bytes = std::move(files[0].bytes);
  return files[0].rc;
}

int Volume::FindOnMedium(const std::vector<uint8_t>& fat, std::map<std::string, std::vector<uint8_t>>& folders,
                         const Path& path, DirRecord& found) {
  if (path.empty()) return dos::kFileNotFound;
  std::string key;
  for (size_t depth = 0; depth < path.size(); ++depth) {
    const bool last = depth + 1 == path.size();
    uint8_t want[11];
    if (!ToDirName(path[depth], want)) return dos::kFileNotFound;
    if (!FindRecord(folders[key], want, !last, found)) return last ? dos::kFileNotFound : dos::kPathNotFound;
    if (last) break;
    key += "\\" + path[depth];
    if (folders.count(key) != 0) continue;
    std::vector<uint16_t> clusters;
    int rc = ChainIn(fat, found.first_cluster, clusters);
    if (rc != dos::kOk) return rc;
    if (clusters.empty()) return dos::kPathNotFound;
    std::vector<uint8_t> dir(clusters.size() * ClusterBytes(), 0);
    rc = ReadMediumClusters(clusters, static_cast<uint32_t>(dir.size()), dir.data());
    if (rc != dos::kOk) return rc;
    folders[key] = std::move(dir);
  }
  return dos::kOk;
}

int Volume::ReadMediumFiles(const std::vector<Path>& paths, std::vector<int>& rcs, std::vector<uint32_t>& sizes,
                            const TakeCluster& take) {
  rcs.assign(paths.size(), dos::kOk);
  sizes.assign(paths.size(), 0);
  int rc = Barrier();
  if (rc != dos::kOk) return rc;
  // The FAT and each directory on the way once, as the medium has them.
  std::vector<uint8_t> fat(size_t{boot_.fat_sectors} * kSectorBytes);
  rc = device_.ReadMedium(uint64_t{fat_start_} * kSectorBytes, fat.data(), fat.size());
  if (rc != dos::kOk) return rc;
  std::map<std::string, std::vector<uint8_t>> folders;
  std::vector<uint8_t>& root = folders[""];
  root.resize(size_t{root_sectors_} * kSectorBytes);
  rc = device_.ReadMedium(uint64_t{root_start_} * kSectorBytes, root.data(), root.size());
  if (rc != dos::kOk) return rc;
  // Every cluster a file needs, with where its bytes go.
  struct Piece {
    uint16_t cluster;
    uint32_t file;
    uint32_t at;
  };
  std::vector<Piece> pieces;
  const uint32_t cb = ClusterBytes();
  for (size_t i = 0; i < paths.size(); ++i) {
    DirRecord found;
    std::vector<uint16_t> clusters;
    rc = FindOnMedium(fat, folders, paths[i], found);
    if (rc == dos::kOk) rc = ChainIn(fat, found.first_cluster, clusters);
    if (rc == dos::kOk && clusters.size() != CeilDiv(found.size_bytes, cb)) rc = dos::kCrcError;
    rcs[i] = rc;
    if (rc != dos::kOk) continue;
    sizes[i] = found.size_bytes;
    for (size_t k = 0; k < clusters.size(); ++k)
      pieces.push_back({clusters[k], static_cast<uint32_t>(i), static_cast<uint32_t>(k * cb)});
  }
  // The clusters in the order they lie on the disk, each run of adjacent
  // ones in one read, into a buffer kept from one disk to the next.
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.cluster < b.cluster; });
  thread_local std::vector<uint8_t> run;
  // Files a cluster of which could not be read: take hears no more of them.
  std::vector<bool> unreadable(paths.size(), false);
  for (size_t first = 0; first < pieces.size();) {
    size_t end = first + 1;
    while (end < pieces.size() && pieces[end].cluster <= pieces[end - 1].cluster + 1) ++end;
    const uint16_t from = pieces[first].cluster;
    const size_t clusters = pieces[end - 1].cluster - from + 1u;
    run.resize(clusters * cb);
    rc = device_.ReadMedium(ClusterOffset(from), run.data(), run.size());
    // A run that cannot be read costs only the files of the clusters in it
    // that cannot be read on their own either.
    std::vector<int> cluster_rcs(clusters, rc);
    if (SectorFault(rc) && device_.SectorsOfItsOwn()) {
      cluster_rcs.assign(clusters, dos::kOk);
      auto again = [&](uint16_t c, uint32_t k) {
        return device_.ReadMedium(ClusterOffset(c), run.data() + size_t(c - from) * cb, size_t{k} * cb);
      };
      std::vector<uint16_t> refused;
      TryAgain(from, static_cast<uint32_t>(clusters), again, refused);
      if (refused.size() == clusters && !MediumAnswers()) return dos::kNotReady;
      for (uint16_t c : refused) {
        cluster_rcs[c - from] = rc;
        FoundBad(c);
      }
    }
    for (size_t k = first; k < end; ++k) {
      const Piece& piece = pieces[k];
      const int piece_rc = cluster_rcs[piece.cluster - from];
      if (piece_rc != dos::kOk) rcs[piece.file] = piece_rc, unreadable[piece.file] = true;
      if (unreadable[piece.file]) continue;
      take(piece.file, piece.cluster, piece.at, run.data() + size_t(piece.cluster - from) * cb,
           std::min(cb, sizes[piece.file] - piece.at));
    }
    first = end;
  }
  return dos::kOk;
}

int Volume::ReadBack(const std::vector<Path>& paths, std::vector<FileBack>& files) {
  files.assign(paths.size(), FileBack{});
  std::vector<int> rcs;
  std::vector<uint32_t> sizes;
  auto take = [&](size_t file, uint16_t, uint32_t at, const uint8_t* data, uint32_t n) {
    std::vector<uint8_t>& bytes = files[file].bytes;
    if (bytes.size() != sizes[file]) bytes.resize(sizes[file]);
    std::copy_n(data, n, bytes.begin() + at);
  };
  int rc = ReadMediumFiles(paths, rcs, sizes, take);
  if (rc != dos::kOk) return rc;
  for (size_t i = 0; i < paths.size(); ++i) {
    files[i].rc = rcs[i];
    if (rcs[i] != dos::kOk) files[i].bytes.clear();
  }
  return dos::kOk;
}

int Volume::CompareWithMedium(const std::vector<Path>& paths, const std::vector<std::span<const uint8_t>>& written,
                              std::vector<int>& results) {
  std::vector<uint32_t> sizes;
  // A file of another length differs without a look at its bytes.
  std::vector<bool> other_length(paths.size(), false);
  // A cluster that holds other bytes than were written is found bad.
  auto take = [&](size_t file, uint16_t cluster, uint32_t at, const uint8_t* data, uint32_t n) {
    if (other_length[file]) return;
    if (sizes[file] != written[file].size()) {
      other_length[file] = true;
      return;
    }
    if (std::memcmp(data, written[file].data() + at, n) == 0) return;
    results[file] = dos::kCrcError;
    FoundBad(cluster);
  };
  int rc = ReadMediumFiles(paths, results, sizes, take);
  if (rc != dos::kOk) return rc;
  for (size_t i = 0; i < paths.size(); ++i)
    if (results[i] == dos::kOk && sizes[i] != written[i].size()) results[i] = dos::kCrcError;
  return dos::kOk;
}

int Volume::ReadMediumClusters(const std::vector<uint16_t>& clusters, uint32_t count, uint8_t* out) {
  const uint32_t cb = ClusterBytes();
  // Runs of adjacent clusters in one read each.
  uint32_t done = 0;
  for (size_t index = 0; done < count;) {
    size_t run = 1;
    while (index + run < clusters.size() && clusters[index + run] == clusters[index + run - 1] + 1) ++run;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count - done, uint64_t{run} * cb));
    int rc = device_.ReadMedium(ClusterOffset(clusters[index]), out + done, n);
    if (rc != dos::kOk) return rc;
    done += n;
    index += run;
  }
  return dos::kOk;
}

}  // namespace plat::fat12
