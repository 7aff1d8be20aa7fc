// A directory of a diskette that a drive counts rather than lays out (a
// folder disk, the emulated diskette): a root of the format's fixed
// entries, a folder of whole clusters of them. `have` counts its entries
// with "." and ".." of a folder.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/dos/directory_geometry.h"
#include "platform/dos/dos.h"
#include "platform/fat12/diskette_formats.h"

namespace plat {

struct CountedDirectory {
  const DisketteFormat& format;
  bool root;
  uint32_t have;

  uint32_t PerCluster() const { return dos::EntriesPerCluster(uint32_t{kBytesPerSector} * format.sectors_per_cluster); }
  // The clusters a folder of that many entries takes (a root takes none of
  // the data area).
  uint32_t ClustersFor(uint32_t entries) const {
    return root ? 0 : dos::FolderClusters(entries, PerCluster());
  }
  uint32_t Clusters() const { return ClustersFor(have); }

  // The clusters the folder grows by for new_entries more; false when the
  // root has no room for them.
  bool Growth(uint32_t new_entries, uint32_t& clusters) const {
    clusters = 0;
    if (root) return have + new_entries <= format.root_entries;
    clusters = ClustersFor(have + new_entries) - Clusters();
    return true;
  }

  dos::DirRoom Room() const {
    dos::DirRoom room;
    room.counted = true;
    if (root) {
      room.longest_run = room.end_run = have >= format.root_entries ? 0 : format.root_entries - have;
      return room;
    }
    room.longest_run = room.end_run = Clusters() * PerCluster() - have;
    room.entries_per_cluster = PerCluster();
    return room;
  }
};

}  // namespace plat
