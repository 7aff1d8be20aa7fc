/*
 * Finds the first open item, from a given index on, whose floor is within a limit; the floor is
 * its size plus folder_bytes_ for each folder on its way not yet made on this disk. A segment tree
 * over the item indices keeps the lowest floor below each node, so a search passes over whole
 * ranges that are too large. FolderMade lowers a folder's range of items, and NewDisk undoes that.
 */
#include "engine/set/open_items.h"

#include <algorithm>

OpenItems::OpenItems(const CopySet& set, const std::vector<int16_t>& handled)
    : set_(set), open_(set.items.size(), 0), depth_(set.items.size(), 0), span_(set.folders.size(), {0, -1}) {
  const int64_t items = static_cast<int64_t>(set.items.size());
  for (int64_t i = 1; i < items; ++i) {
    open_[i] = handled[i] == 0;
    for (int f = set.items[i].folder; f >= 0; f = set.folders[f].parent) {
      ++depth_[i];
      auto& [first, last] = span_[f];
      // A span starts as {0, -1}, which is empty. Lowering it as one range relies on the items
      // below a folder standing together, as the depth-first walk leaves them.
      if (last < first) first = i;
      last = i;
    }
  }
  while (leaves_ < items) leaves_ *= 2;
  Rebuild();
}

int64_t OpenItems::BaseFloor(int64_t i) const {
  return int64_t{set_.items[i].size_bytes} + folder_bytes_ * depth_[i];
}

// Floors are set as if no folder were made, so made_ has to be empty by then.
void OpenItems::Rebuild() {
  floor_.assign(2 * static_cast<size_t>(leaves_), kClosed);
  lowered_.assign(floor_.size(), 0);
  for (int64_t i = 1; i < static_cast<int64_t>(open_.size()); ++i)
    if (open_[i]) floor_[static_cast<size_t>(leaves_ + i)] = BaseFloor(i);
  for (int64_t node = leaves_ - 1; node >= 1; --node) floor_[node] = std::min(floor_[2 * node], floor_[2 * node + 1]);
}

void OpenItems::Put(int64_t i, int64_t floor) {
  open_[i] = floor != kClosed;
  size_t node = static_cast<size_t>(leaves_ + i);
  // A node's floor includes its own lowering but not those of the nodes above. A closed leaf takes
  // the lowering as well, so that undoing it brings back exactly kClosed.
  floor_[node] = floor - lowered_[node];
  for (node /= 2; node >= 1; node /= 2) {
    const int64_t lowest = std::min(floor_[2 * node], floor_[2 * node + 1]) - lowered_[node];
    // An unchanged node leaves all above it unchanged.
    if (floor_[node] == lowest) break;
    floor_[node] = lowest;
  }
}

void OpenItems::Lower(size_t node, int64_t lo, int64_t hi, int64_t from, int64_t to, int64_t by) {
  if (to < lo || hi < from) return;
  if (from <= lo && hi <= to) {
    floor_[node] -= by;
    lowered_[node] += by;
    return;
  }
  const int64_t mid = lo + (hi - lo) / 2;
  Lower(2 * node, lo, mid, from, to, by);
  Lower(2 * node + 1, mid + 1, hi, from, to, by);
  floor_[node] = std::min(floor_[2 * node], floor_[2 * node + 1]) - lowered_[node];
}

void OpenItems::NewDisk(int64_t folderBytes) {
  if (folderBytes != folder_bytes_) {
    folder_bytes_ = folderBytes;
    made_.clear();
    Rebuild();
    return;
  }
  // The folders of the disk before count again.
  for (int folder : made_) Lower(1, 0, leaves_ - 1, span_[folder].first, span_[folder].second, -folder_bytes_);
  made_.clear();
}

// Call it once per folder and disk, as a second call would lower the span again.
void OpenItems::FolderMade(int folder) {
  if (folder_bytes_ == 0 || span_[folder].second < span_[folder].first) return;
  Lower(1, 0, leaves_ - 1, span_[folder].first, span_[folder].second, folder_bytes_);
  made_.push_back(folder);
}

int64_t OpenItems::Find(size_t node, int64_t lo, int64_t hi, int64_t from, int64_t most) const {
  // `most` is held against the floors below this node as they are kept:
  // what the nodes above lowered them by is added to it on the way down.
  if (hi < from || floor_[node] > most) return 0;
  if (lo == hi) return lo;
  const int64_t mid = lo + (hi - lo) / 2;
  most += lowered_[node];
  // The left half goes first, for the lowest index. It may still find nothing when its low floors
  // lie before `from`.
  if (int64_t found = Find(2 * node, lo, mid, from, most); found != 0) return found;
  return Find(2 * node + 1, mid + 1, hi, from, most);
}

int64_t OpenItems::FirstAtMost(int64_t from, int64_t most) const {
  if (most < 0 || from >= static_cast<int64_t>(open_.size())) return 0;
  return Find(1, 0, leaves_ - 1, std::max<int64_t>(from, 1), most);
}
