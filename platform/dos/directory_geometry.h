// The geometry of a DOS directory: entries of 32 bytes; a long name in
// parts of 13 UTF-16 characters, each part an entry before the name's own
// 8.3 entry; a folder in whole clusters that begin with "." and "..", a
// root of the format's fixed entries. What a name takes and what a folder
// needs are worked out here once, for whoever measures a disk: the set and
// the room of a disk, the plan, and the drives that count their
// directories rather than lay them out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace dos {

constexpr uint32_t kDirEntryBytes = 32;
constexpr uint32_t kLongNameCharsPerEntry = 13;
// "." and "..", the first two entries of every folder but the root.
constexpr uint32_t kDotEntries = 2;

// a / b rounded up; 0 when b is 0 (a disk that reports no size).
constexpr uint64_t CeilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

// The entries a long name of that many UTF-16 characters takes before the
// name's own entry.
constexpr uint32_t LongNameEntries(size_t chars) {
  return static_cast<uint32_t>(CeilDiv(chars, kLongNameCharsPerEntry));
}

// The entries a name takes in its directory: its own, and its long name's.
constexpr uint32_t NameEntries(uint32_t long_name_entries) { return 1 + long_name_entries; }

// The entries one cluster of a folder holds.
constexpr uint32_t EntriesPerCluster(uint64_t cluster_bytes) {
  return static_cast<uint32_t>(cluster_bytes / kDirEntryBytes);
}

// The clusters a folder of `entries` entries in all ("." and ".." among
// them) takes: one at least, as a folder is made with its first cluster.
constexpr uint32_t FolderClusters(uint32_t entries, uint32_t entries_per_cluster) {
  return std::max<uint32_t>(1, static_cast<uint32_t>(CeilDiv(entries, entries_per_cluster)));
}

// The clusters a new folder takes when it holds `entries` of its own.
constexpr uint32_t NewFolderClusters(uint32_t entries, uint32_t entries_per_cluster) {
  return FolderClusters(kDotEntries + entries, entries_per_cluster);
}

}  // namespace dos
