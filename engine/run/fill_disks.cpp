#include "engine/run/fill_disks.h"

#include <algorithm>

#include "engine/run/drive_queries.h"
#include "engine/run/file_errors.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace {

// Nothing left fits the disk in the drive: the items larger than an empty
// disk of the destination, one of which this run has seen, would fit no
// other disk either; nor, when the disk in the drive is empty itself, would
// any item left (a set's folders and entries count as well as its bytes).
// Each is listed and handled now, with no disk asked for it; the number of
// them.
int64_t LeaveItemsLargerThanADisk(const CopySet& set, int64_t emptyDiskBytes, bool emptyNow,
                                  std::vector<int16_t>& handled, DiskFiller& filler) {
  int64_t left = 0;
  for (int64_t j = 1; j <= set.Count(); ++j) {
    if (handled[j] != 0 || (!emptyNow && set.items[j].size_bytes <= emptyDiskBytes)) continue;
    handled[j] = 1;
    ++left;
    filler.LeaveOut(j, emptyDiskBytes);
  }
  return left;
}

// The item set.items[i] is handed to the filler: true when it waits for
// the next disk, else it is handled. nameRefused: the item the disk before
// refused for its name (see FillDisks).
bool TakeItem(DiskFiller& filler, int64_t i, FillPlace& place, int64_t& nameRefused, std::vector<int16_t>& handled) {
  place.name_refused_before = place.files_on_disk == 0 && nameRefused == i;
  const Turn taken = filler.Take(i, place);
  if (taken == Turn::kWaits || taken == Turn::kNameWaits) {
    if (taken == Turn::kNameWaits) nameRefused = i;
    return true;
  }
  --place.items_left;
  handled[i] = 1;
  ++place.items_taken;
  for (int64_t j : filler.HandledWith()) {
    if (handled[j] != 0) continue;
    handled[j] = 1;
    --place.items_left;
    ++place.items_taken;
  }
  if (taken == Turn::kOnDisk) {
    ++place.files_on_disk;
    nameRefused = 0;
  }
  return false;
}

// Items handled that did not reach the disk just done with after all: they
// wait again. Whether there were any.
bool WaitAgain(const std::vector<int64_t>& items, std::vector<int16_t>& handled, FillPlace& place,
               int64_t& firstOpen) {
  for (int64_t j : items) {
    if (handled[j] == 0) continue;
    handled[j] = 0;
    ++place.items_left;
    --place.items_taken;
    firstOpen = std::min(firstOpen, j);
  }
  return !items.empty();
}

}  // namespace

// A refusal that is the disk's rather than the file's, so the file waits
// for the next disk: the destination's create found no free entry in the
// root directory (on any disk) or a file of its name there, or its writes
// ran out of room on a disk that has already taken files of this run. A
// disk that took nothing and is full already would be no emptier next
// time: sending the file on would ask for disks for ever. Failures of the
// source, and a destination that is the source itself, stay with the file.
bool DiskRanOut(const CopyRecord& record, int filesOnDisk) {
  if (record.disk_done) return true;
  if (record.failed_side != CopySide::kDestination || record.same_as_source) return false;
  if (record.dos_code == dos::kCannotMakeEntry || record.dos_code == dos::kFileExists) return true;
  return filesOnDisk > 0 && record.error_number == kDiskFull;
}

Turn FailedTurn(const CopyRecord& record, const FillPlace& place) {
  const bool nameTaken = record.dos_code == dos::kFileExists;
  if (!DiskRanOut(record, place.files_on_disk) || (nameTaken && place.name_refused_before)) return Turn::kHandled;
  return nameTaken ? Turn::kNameWaits : Turn::kWaits;
}

ProblemKind ListedKind(const CopyRecord& record) {
  return record.same_as_source                ? ProblemKind::kSameAsSource
         : record.source_cut_short            ? ProblemKind::kCutShort
         : record.source_changed              ? ProblemKind::kChangedSinceCatalogue
         : record.dos_code == dos::kFileExists ? ProblemKind::kNameTaken
                                               : ProblemKind::kError;
}

void FillDisks(const CopySet& set, DiskFolders& folders, std::string& destinationPath, DiskFiller& filler,
               std::vector<int16_t>& handled) {
  DiskRoom room(plat::M().Dos(), set, folders);
  FillPlace place;
  place.items_left = set.Count();
  int64_t emptyDiskBytes = 0;  // the most an empty disk of the destination seen in this run holds
  // The item the disk before refused for its name. Refused again by a disk
  // that took nothing, it stays where it is: a drive whose every disk holds
  // the name (a fixed disk, a diskette left in) would otherwise ask for
  // disks for ever.
  int64_t nameRefused = 0;
  int64_t firstOpen = 1;  // the items before it are all handled
  // The next disk goes in; items that did not reach the one done with
  // after all wait again.
  auto nextDisk = [&] {
    filler.NextDisk();
    folders.NewDisk();
    place.files_on_disk = 0;
    WaitAgain(filler.BackToWait(), handled, place, firstOpen);
  };
  for (;;) {
    while (place.items_left > 0) {
      filler.BeforeTurn();
      int64_t totalBytes = 0, bytesPerCluster = 0;
      GetDiskSpace(destinationPath, place.bytes_free, totalBytes, bytesPerCluster);
      room.Measure(place.bytes_free, bytesPerCluster);
      // A drive that gives no figures proves nothing.
      const bool emptyNow = totalBytes > 0 && place.bytes_free >= totalBytes;
      if (emptyNow) emptyDiskBytes = std::max(emptyDiskBytes, totalBytes);
      int64_t i = FirstFit(set, handled, [&room](const SetItem& item) { return room.Fits(item); }, &firstOpen);
      const bool next = i == 0 || TakeItem(filler, i, place, nameRefused, handled);
      filler.AfterTurn();
      if (place.items_left > 0 && next && i == 0 && emptyDiskBytes > 0)
        place.items_left -= LeaveItemsLargerThanADisk(set, emptyDiskBytes, emptyNow && set.options.CountsRoom(),
                                                      handled, filler);
      if (place.items_left > 0 && next) nextDisk();
    }
    // The last disk is done with; what did not reach it goes on.
    if (!WaitAgain(filler.LastDiskDone(), handled, place, firstOpen)) return;
    nextDisk();
  }
}
