// The items of a set a fill has not handled yet, kept so that first fit
// finds the next candidate without walking every item before it. Each
// open item has a floor: bytes that it takes on the disk in the drive at
// the least; a tree of spans of the set holds the lowest floor of each,
// so whole spans of items that cannot fit the room left are passed over
// at once. Each candidate found is still asked whether it fits: a floor
// is never more than an item costs, so first fit finds what a walk of
// every item would.
//
// An item's floor is its own bytes; on a disk that held none of the set's
// folders when it came in, also a cluster for each folder on its way not
// made on that disk yet (each new folder takes one at the least), so the
// items of folders the disk lacks are passed over with their spans
// instead of one by one at each turn.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/set/copy_set.h"

class OpenItems {
 public:
  // The items of the set not handled yet (handled[i] == 0) are open.
  OpenItems(const CopySet& set, const std::vector<int16_t>& handled);

  // The item is handled, or waits for the next disk: no longer a candidate.
  void Close(int64_t i) { Put(i, kClosed); }
  // It is a candidate again.
  void Open(int64_t i) { Put(i, BaseFloor(i)); }

  // A disk comes in. folderBytes: the cluster of a disk that holds none of
  // the set's folders, which each folder on an item's way costs there at
  // the least; 0 for any other disk, where an item's floor is its bytes.
  void NewDisk(int64_t folderBytes);
  // The folder is made on the disk in the drive: its items no longer
  // count it.
  void FolderMade(int folder);

  // The first open item at or after `from` whose floor is at most `most`;
  // 0 when there is none.
  int64_t FirstAtMost(int64_t from, int64_t most) const;

 private:
  // Far above any floor, and far from overflowing when a span's are
  // lowered.
  static constexpr int64_t kClosed = INT64_MAX / 4;
  int64_t BaseFloor(int64_t i) const;
  void Put(int64_t i, int64_t floor);
  void Rebuild();
  void Lower(size_t node, int64_t lo, int64_t hi, int64_t from, int64_t to, int64_t by);
  int64_t Find(size_t node, int64_t lo, int64_t hi, int64_t from, int64_t most) const;

  const CopySet& set_;
  std::vector<uint8_t> open_;                   // by item
  std::vector<uint32_t> depth_;                 // by item: the folders on its way
  std::vector<std::pair<int64_t, int64_t>> span_;  // by folder: the first and last item below it (0, -1: none)
  int64_t folder_bytes_ = 0;
  std::vector<int> made_;  // on the disk in the drive, counted in the floors
  int64_t leaves_ = 1;     // a power of two, at least the items and item 0
  // Node 1 is the whole set, node k's halves are 2k and 2k + 1, the leaves
  // start at leaves_. A node's floor is the lowest of its halves' (its
  // item's own, at a leaf) less what its span was lowered by as a whole,
  // which lowered_ keeps.
  std::vector<int64_t> floor_;
  std::vector<int64_t> lowered_;
};

// First fit over the open items: the first one in set order that fits by
// the test `fits`, among those whose floor is at most `most` (the room of
// the disk: none above can fit); a piece waits for the one before it. 0
// when none does.
template <typename Fits>
int64_t FirstFit(const CopySet& set, const OpenItems& open, const std::vector<int16_t>& handled, int64_t most,
                 Fits fits) {
  for (int64_t i = open.FirstAtMost(1, most); i != 0; i = open.FirstAtMost(i + 1, most)) {
    const SetItem& item = set.items[i];
    const SetItem& before = set.items[i - 1];
    // A resumed run's set may lack the piece before (it is on a disk).
    if (item.piece > 1 && before.piece == item.piece - 1 && before.source_name == item.source_name &&
        handled[i - 1] == 0)
      continue;
    if (fits(item)) return i;
  }
  return 0;
}
