#include "engine/run/fill_disks.h"

#include <algorithm>

#include "engine/run/drive_queries.h"
#include "engine/run/file_errors.h"
#include "engine/set/open_items.h"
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
                                  std::vector<int16_t>& handled, OpenItems& open, DiskFiller& filler) {
  int64_t left = 0;
  for (int64_t j = 1; j <= set.Count(); ++j) {
    if (handled[j] != 0 || (!emptyNow && set.items[j].size_bytes <= emptyDiskBytes)) continue;
    handled[j] = 1;
    open.Close(j);
    ++left;
    filler.LeaveOut(j, emptyDiskBytes);
  }
  return left;
}

// The items the disk in the drive refused for their names (a file of the
// name, or of the name but for case, in their folder there): each waits
// for the next disk alone, and the fill goes on past it.
struct NameRefusals {
  std::vector<uint8_t> now;      // by item: 1 while it waits for the next disk
  std::vector<int64_t> waiting;  // those items
  // Those the disk before refused: refused again by a disk that took
  // nothing since, an item stays where it is (a drive whose every disk
  // holds the name, a fixed disk or a diskette left in, would otherwise
  // ask for disks for ever).
  std::vector<int64_t> before;

  explicit NameRefusals(size_t items) : now(items, 0) {}
  bool Waits(int64_t i) const { return now[i] != 0; }
  bool RefusedBefore(int64_t i) const { return std::find(before.begin(), before.end(), i) != before.end(); }
  void Refused(int64_t i, OpenItems& open) {
    now[i] = 1;
    waiting.push_back(i);
    open.Close(i);
  }
  // The items that waited are open again, unless handled meanwhile.
  void NextDisk(OpenItems& open, const std::vector<int16_t>& handled) {
    for (int64_t i : waiting) {
      now[i] = 0;
      if (handled[i] == 0) open.Open(i);
    }
    before.swap(waiting);
    waiting.clear();
  }
};

// The item set.items[i] is handed to the filler: true when the disk in the
// drive is done with (the item waits for the next disk for want of room),
// else the fill goes on with it (the item is handled, or waits for the
// next disk for its name alone).
bool TakeItem(DiskFiller& filler, int64_t i, FillPlace& place, NameRefusals& names, std::vector<int16_t>& handled,
              OpenItems& open) {
  place.name_refused_before = place.files_on_disk == 0 && names.RefusedBefore(i);
  const Turn taken = filler.Take(i, place);
  if (taken == Turn::kAgain) return false;
  if (taken == Turn::kWaits) return true;
  if (taken == Turn::kNameWaits) {
    names.Refused(i, open);
    return false;
  }
  --place.items_left;
  handled[i] = 1;
  open.Close(i);
  ++place.items_taken;
  for (int64_t j : filler.HandledWith()) {
    if (handled[j] != 0) continue;
    handled[j] = 1;
    --place.items_left;
    ++place.items_taken;
  }
  if (taken == Turn::kOnDisk) {
    ++place.files_on_disk;
    names.before.clear();
  }
  return false;
}

}  // namespace

// A refusal that is the disk's rather than the file's, so the file waits
// for the next disk: the disk takes no more at all (it has gone, or turned
// write-protected: CopyRecord::disk_done), the destination's create found
// no free entry in the root directory (on any disk) or a file of its name
// there, or its writes ran out of room on a disk that has already taken
// files of this run. A disk that took nothing and is full already would be
// no emptier next time: sending the file on would ask for disks for ever.
// Failures of the source, and a destination that is the source itself,
// stay with the file.
bool DiskRanOut(const CopyRecord& record, int filesOnDisk) {
  if (record.disk_done) return true;
  if (record.failed_side != CopySide::kDestination || record.same_as_source) return false;
  if (record.dos_code == dos::kCannotMakeEntry || record.dos_code == dos::kFileExists) return true;
  return filesOnDisk > 0 && record.error_number == kDiskFull;
}

Turn FailedTurn(const CopyRecord& record, const FillPlace& place) {
  if (record.failed_side == CopySide::kDestination && record.clusters_found_bad > 0) return Turn::kAgain;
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
  // The items left were all held against an empty disk of these bytes
  // since any came back: none of them is larger.
  int64_t heldAgainst = 0;
  NameRefusals names(set.items.size());
  // The items neither handled nor waiting for the next disk for their names.
  OpenItems open(set, handled);
  auto fits = [&](const SetItem& item) { return room.Fits(item); };
  bool diskIn = true;        // a disk has come in since the last turn
  size_t foldersCounted = 0;  // of the folders made on the disk, those the floors count
  while (place.items_left > 0) {
    filler.BeforeTurn();
    int64_t totalBytes = 0, bytesPerCluster = 0;
    GetDiskSpace(destinationPath, place.bytes_free, totalBytes, bytesPerCluster);
    room.Measure(place.bytes_free, bytesPerCluster);
    // A drive that gives no figures proves nothing.
    const bool emptyNow = totalBytes > 0 && place.bytes_free >= totalBytes;
    if (emptyNow) emptyDiskBytes = std::max(emptyDiskBytes, totalBytes);
    if (diskIn) {
      // On a disk without folders each folder an item needs costs a
      // cluster there at the least.
      open.NewDisk(set.options.CountsRoom() && !set.folders.empty() && folders.NoneOnDisk() ? room.ClusterBytes() : 0);
      foldersCounted = 0;
      diskIn = false;
    }
    int64_t i = FirstFit(set, open, handled, room.MostItemBytes(), fits);
    const bool nextDisk = i == 0 || TakeItem(filler, i, place, names, handled, open);
    for (; foldersCounted < folders.Made().size(); ++foldersCounted) open.FolderMade(folders.Made()[foldersCounted]);
    filler.AfterTurn();
    const bool nothingFitsAnEmptyDisk = emptyNow && set.options.CountsRoom();
    if (place.items_left > 0 && nextDisk && i == 0 && emptyDiskBytes > 0 &&
        (nothingFitsAnEmptyDisk || heldAgainst != emptyDiskBytes)) {
      place.items_left -= LeaveItemsLargerThanADisk(set, emptyDiskBytes, nothingFitsAnEmptyDisk, handled, open, filler);
      heldAgainst = emptyDiskBytes;
    }
    if (!nextDisk && place.items_left > 0) continue;
    // The disk is done: what did not stay on it comes back.
    folders.DateMade();
    const DiskEnd end = filler.EndDisk();
    if (!end.back.empty()) heldAgainst = 0;
    for (int64_t back : end.back) {
      handled[back] = 0;
      open.Open(back);
      ++place.items_left;
      --place.items_taken;
      place.files_on_disk = std::max(0, place.files_on_disk - 1);
    }
    if (place.items_left > 0 && !end.goes_on) {
      filler.NextDisk();
      folders.NewDisk();
      names.NextDisk(open, handled);
      place.files_on_disk = 0;
      diskIn = true;
    }
  }
  folders.DateMade();
}
