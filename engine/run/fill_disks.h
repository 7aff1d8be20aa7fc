// The fill of disks that the copy loop and the plan both drive: turn after
// turn the disk in the drive is measured, the first item of the set that
// fits there (engine/set/disk_room.h) is taken, and the next disk comes when
// none fits or the disk refuses the item taken for want of room. An item
// the disk refuses for its name alone waits for the next disk by itself,
// and the fill goes on with the items after it. What waits for the next
// disk, what no disk of the destination can hold, and when a name refused
// again stays are the fill's; how an item is taken (a copy from its
// source, or zeros of its size) and how the next disk comes (a prompt, or
// a new empty disk of the format) are the driver's. So the plan is the
// run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/run/file_copy.h"
#include "engine/run/file_problem.h"
#include "engine/set/copy_set.h"
#include "engine/set/disk_room.h"

// What a turn did with the item it took.
enum class Turn {
  kHandled,    // done with, no copy of it on the disk in the drive (it is listed)
  kOnDisk,     // put onto the disk in the drive
  // The disk in the drive is done with, and the item waits for the next
  // disk, listed nowhere: the disk has no room for it, or takes no more
  // (CopyRecord::disk_done: it has gone, or turned write-protected).
  kWaits,
  kNameWaits,  // refused for a file of its name on the disk: it waits for the next disk alone
  // Its copy failed where the disk found bad clusters (now marked): the
  // disk stays, and the fill measures it again; the item, still open, is
  // taken again if it fits the room left.
  kAgain,
};

// What became of the disk in the drive at its end: the items put onto it
// whose copies did not stay there, open again for the fill.
struct DiskEnd {
  std::vector<int64_t> back;
  // The disk takes more: its bad clusters were marked where the copies
  // read back bad, and the items back are taken again with the room left.
  // Otherwise the next disk comes (the disk has gone, or refused its
  // flush as write-protected: what waited for the flush is not on it).
  bool goes_on = false;
};

// Where the fill stands when it hands an item over.
struct FillPlace {
  int64_t bytes_free = 0;   // on the disk in the drive, as measured for this turn
  int64_t items_left = 0;   // not handled yet, the item taken among them
  int64_t items_taken = 0;  // handled by turns so far
  int files_on_disk = 0;    // put onto the disk in the drive
  // The disk before refused this item for its name, and this one has taken
  // nothing since.
  bool name_refused_before = false;
};

// What drives a fill: its own way of taking an item and of getting the
// next disk.
class DiskFiller {
 public:
  virtual ~DiskFiller() = default;
  // Before each turn, and after it.
  virtual void BeforeTurn() {}
  virtual void AfterTurn() {}
  // The item set.items[i] is taken at place.
  virtual Turn Take(int64_t i, const FillPlace& place) = 0;
  // Items the last turn handled along with its own (the pieces after one
  // found changed), each listed already; the fill counts them handled.
  virtual std::vector<int64_t> HandledWith() { return {}; }
  // No disk of the destination can hold the item set.items[i]: it is
  // listed as larger than an empty disk of emptyDiskBytes, and handled.
  virtual void LeaveOut(int64_t i, int64_t emptyDiskBytes) = 0;
  // The disk in the drive has taken what the fill gives it (nothing more
  // fits, or nothing is left): what is on it is made safe there, and the
  // items whose copies did not stay come back.
  virtual DiskEnd EndDisk() { return {}; }
  // The disk in the drive is done with: the next one goes in.
  virtual void NextDisk() = 0;
};

// Fills disks in destinationPath's drive (the first is in it) with the
// items of the set until every one is handled; handled has an entry for
// each item, set to 1 as it is handled. Each disk done with (and the last)
// has its folders dated first where the set keeps dates. The free-space
// query shortens destinationPath to "A:".
void FillDisks(const CopySet& set, DiskFolders& folders, std::string& destinationPath, DiskFiller& filler,
               std::vector<int16_t>& handled);

// Whether a copy that failed was refused by the disk rather than for the
// file's own sake, so that the file waits for the next disk: no entry or
// name free for it (on any disk), no room left on a disk that already
// took files of this run, or a disk that takes no more at all
// (CopyRecord::disk_done).
bool DiskRanOut(const CopyRecord& record, int filesOnDisk);

// The turn of an item whose copy failed: taken again on this disk when the
// copy found bad clusters there (kAgain: each time marks more of them, so
// it ends); sent on to the next disk when the disk refused it or takes no
// more (CopyRecord::disk_done), unless for its name again on a disk that took nothing
// since the disk before refused it too (a drive whose every disk holds the
// name would ask for disks for ever); else kHandled, and it is listed as
// ListedKind says.
Turn FailedTurn(const CopyRecord& record, const FillPlace& place);
ProblemKind ListedKind(const CopyRecord& record);
