// What an item of the set costs on the disk in the drive, and the set's
// folders on that disk. The copy loop and the plan both ask here, against
// a real disk or an empty one of the format, so the plan is the run.
//
// An item fits when the disk has room for everything it takes there:
// - its clusters (and, for a file's last piece, the batch file's);
// - a cluster for each folder on its way the disk does not hold yet, and
//   that folder's entry (with its long name's) in the folder above it;
// - its entry (with its long name's, and the batch file's) in its folder;
// - a cluster more for a folder whose free entries do not hold those
//   entries, where it may grow; a root directory never does.
// A FAT disk (an image, a device, a folder disk, the emulated diskette)
// counts its directories' entries exactly so. A host file system (a fixed
// disk, a mount: medium) counts no entries: its free bytes, in the
// clusters the free-space call reports, must hold the file's clusters and
// one such cluster for each folder to be made, a margin for what a folder
// costs there; a medium that still refuses a name (a full FAT root) makes
// the copy go to the next disk.
// A set that is neither a tree nor has long names or pieces fits by its
// size alone, as the copy loop has always measured it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/set/copy_set.h"
#include "platform/dos/dos.h"

// The set's folders on one disk: found there (a disk filled before), made
// there, or not there yet.
class DiskFolders {
 public:
  // drive: "A:".
  DiskFolders(dos::Services& dos, const CopySet& set, std::string drive);

  // A new disk is in: nothing of it is known.
  void NewDisk();

  enum class State { kUnknown, kMissing, kPresent, kBlocked };
  // Where the folder stands on the disk, looked up once per disk. Blocked:
  // a file (or, without long names, anything that is no folder) has its
  // name.
  State Look(int folder);
  // Its DOS path on the disk ("DOCS\\SUB", "" for the root); only for a
  // folder present.
  const std::string& DiskPath(int folder);
  // The DOS name of the disk's directory holding an item of the folder:
  // "A:" or "A:\\DOCS\\SUB".
  std::string DirectoryName(int folder);
  // Makes the folders on the way to folder that the disk lacks: 0, or the
  // DOS code of the failing make (82 for want of room).
  int Make(int folder);
  // With --keep-dates, the disk is done with: each folder made on it gets
  // its source folder's date (a host folder's changes with every file put
  // in it, so this waits for the last one).
  void DateMade();
  // The folders made on this disk so far, in the order they were made.
  const std::vector<int>& Made() const { return made_; }
  // Whether the disk's root holds no folder at all, so none of the set's
  // is on it but those made on it (one search of the root).
  bool NoneOnDisk();

 private:
  dos::Services& dos_;
  const CopySet& set_;
  std::string drive_;
  std::vector<State> state_;
  std::vector<std::string> path_;
  std::vector<int> made_;  // the folders made on this disk
  size_t dated_ = 0;       // of them, those DateMade has dated
};

// The room of the disk in the drive for items of the set, taken afresh at
// each turn of the loop.
class DiskRoom {
 public:
  DiskRoom(dos::Services& dos, const CopySet& set, DiskFolders& folders);

  // The disk as it is now: its free bytes and cluster size, as the free
  // space call gives them.
  void Measure(int64_t bytes_free, int64_t bytes_per_cluster);
  // The cluster Fits counts by.
  int64_t ClusterBytes() const { return cluster_bytes_; }
  // Whether the item fits (see the file comment).
  bool Fits(const SetItem& item);
  // The most bytes an item that fits may have (its own clusters alone must
  // fit); below 0 when none fits.
  int64_t MostItemBytes() const;

  // What the item takes on this disk: clusters; false when it cannot go
  // there at all (a root without entries enough, a folder name taken).
  bool Cost(const SetItem& item, uint32_t& clusters);

 private:
  // The clusters n more entries take in a directory with that room; false
  // when it cannot hold them.
  static bool EntryClusters(const dos::DirRoom& room, uint32_t n, uint32_t& clusters);
  const dos::DirRoom& RoomOf(int folder);

  dos::Services& dos_;
  const CopySet& set_;
  DiskFolders& folders_;
  int64_t bytes_free_ = 0;
  int64_t cluster_bytes_ = 512;
  std::map<int, dos::DirRoom> rooms_;  // by folder, this turn
  std::vector<int> missing_;           // Cost's folders on the way the disk lacks
};
