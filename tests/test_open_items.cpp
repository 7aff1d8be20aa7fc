// The open items of a fill: the first candidate for first fit, against a
// walk of every item with each item's floor worked out on its own (its
// bytes, and on a disk without folders a cluster for each folder on its
// way not made there yet), through closes, opens, folders made and new
// disks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/set/copy_set.h"
#include "engine/set/open_items.h"

namespace {

// A tree walked depth first, as the set is built: a folder's files, then
// each of its subfolders.
void AddFolder(CopySet& set, std::mt19937& random, int folder, int depth) {
  const int files = static_cast<int>(random() % 5);
  for (int f = 0; f < files; ++f) {
    SetItem item;
    item.folder = folder;
    item.size_bytes = static_cast<uint32_t>(random() % 6000);
    set.items.push_back(item);
  }
  if (depth == 4) return;
  const int subfolders = static_cast<int>(random() % 4);
  for (int s = 0; s < subfolders; ++s) {
    SetFolder sub;
    sub.parent = folder;
    set.folders.push_back(sub);
    AddFolder(set, random, static_cast<int>(set.folders.size()) - 1, depth + 1);
  }
}

// What a walk of the set finds, each item's floor worked out from scratch.
struct Walk {
  const CopySet& set;
  std::vector<int16_t> handled;
  std::vector<bool> made;  // by folder, on the disk in the drive
  int64_t folder_bytes = 0;

  int64_t Floor(int64_t i) const {
    int64_t floor = set.items[i].size_bytes;
    for (int f = set.items[i].folder; f >= 0; f = set.folders[f].parent)
      if (!made[f]) floor += folder_bytes;
    return floor;
  }
  int64_t FirstAtMost(int64_t from, int64_t most) const {
    for (int64_t i = std::max<int64_t>(from, 1); i <= set.Count(); ++i)
      if (handled[i] == 0 && Floor(i) <= most) return i;
    return 0;
  }
};

TEST(OpenItems, TheFirstCandidateIsTheOneAWalkOfEveryItemFinds) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    CopySet set;
    set.items.emplace_back();  // item 0 is no item
    AddFolder(set, random, -1, 0);
    if (set.Count() == 0) continue;
    Walk walk{set, std::vector<int16_t>(set.items.size(), 0), std::vector<bool>(set.folders.size(), false)};
    // Some handled before the fill starts, as a resumed run's.
    for (int64_t i = 1; i <= set.Count(); ++i) walk.handled[i] = random() % 5 == 0;
    OpenItems open(set, walk.handled);
    for (int step = 0; step < 400; ++step) {
      const int64_t i = 1 + static_cast<int64_t>(random() % set.Count());
      switch (random() % 6) {
        case 0:
          walk.handled[i] = 1;
          open.Close(i);
          break;
        case 1:
          walk.handled[i] = 0;
          open.Open(i);
          break;
        case 2:
          if (!set.folders.empty()) {
            const int f = static_cast<int>(random() % set.folders.size());
            if (!walk.made[f]) {
              walk.made[f] = true;
              open.FolderMade(f);
            }
          }
          break;
        case 3:
          if (random() % 4 == 0) {
            const int64_t kinds[] = {0, 512, 1024};
            walk.folder_bytes = kinds[random() % 3];
            walk.made.assign(set.folders.size(), false);
            open.NewDisk(walk.folder_bytes);
          }
          break;
        default: {
          const int64_t from = static_cast<int64_t>(random() % (set.Count() + 2));
          const int64_t most = static_cast<int64_t>(random() % 9000) - 100;
          ASSERT_EQ(open.FirstAtMost(from, most), walk.FirstAtMost(from, most))
              << "from " << from << ", at most " << most << ", step " << step;
        }
      }
    }
  }
}

TEST(OpenItems, FirstFitTakesAPieceOnlyAfterTheOneBeforeIt) {
  CopySet set;
  set.items.resize(4);
  for (int p = 1; p <= 3; ++p) {
    set.items[p].source_name = "BIG.ISO";
    set.items[p].piece = p;
    set.items[p].pieces = 3;
    set.items[p].size_bytes = p == 1 ? 5000 : 100;
  }
  std::vector<int16_t> handled(4, 0);
  OpenItems open(set, handled);
  auto any = [](const SetItem&) { return true; };
  // The first piece does not fit: the second waits for it, and so does the third.
  EXPECT_EQ(FirstFit(set, open, handled, 1000, any), 0);
  EXPECT_EQ(FirstFit(set, open, handled, 5000, any), 1);
  handled[1] = 1;
  open.Close(1);
  EXPECT_EQ(FirstFit(set, open, handled, 1000, any), 2);
}

}  // namespace
