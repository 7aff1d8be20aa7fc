/*
 * Tracks which of the set's folders the disk in the drive holds, makes those that are lacking, and
 * counts in clusters what an item would take there. DiskFolders keeps a state and a path per
 * folder, filled by Look and Make and forgotten by NewDisk. DiskRoom walks up an item's folders
 * through Look, then adds the missing ones to the item's own clusters. Measure comes before Fits
 * at each turn, because the directory rooms cached since the last Measure go stale once something
 * is written.
 */
#include "engine/set/disk_room.h"

#include <algorithm>

#include "platform/dos/directory_geometry.h"

// --- the folders on a disk -------------------------------------------------------------

DiskFolders::DiskFolders(dos::Services& dos, const CopySet& set, std::string drive)
    : dos_(dos), set_(set), drive_(std::move(drive)) {
  NewDisk();
}

void DiskFolders::NewDisk() {
  state_.assign(set_.folders.size(), State::kUnknown);
  path_.assign(set_.folders.size(), std::string());
  made_.clear();
  dated_ = 0;
}

// dated_ stays where the last call stopped, so a further call on the same disk dates only the
// folders made since.
void DiskFolders::DateMade() {
  if (!set_.options.keep_dates) return;
  for (; dated_ < made_.size(); ++dated_) {
    const int folder = made_[dated_];
    dos_.SetDirectoryDateTime(DirectoryName(folder), set_.folders[folder].date, set_.folders[folder].time);
  }
}

bool DiskFolders::NoneOnDisk() {
  constexpr uint8_t kAnything = dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrReadOnly;
  int rc = dos_.FindFirst(drive_ + "\\*.*", kAnything);
  for (; rc == dos::kOk; rc = dos_.FindNext()) {
    const char* name = reinterpret_cast<const char*>(dos_.Dta() + dos::kDtaName);
    // "." and ".." carry the directory attribute too, but they are no folders of their own.
    const bool dots = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    if ((dos_.Dta()[dos::kDtaAttribute] & dos::kAttrDirectory) != 0 && !dots) return false;
  }
  // A root that cannot be searched proves nothing.
  return rc == dos::kNoMoreFiles || rc == dos::kFileNotFound;
}

std::string DiskFolders::DirectoryName(int folder) {
  return folder < 0 ? drive_ : drive_ + "\\" + DiskPath(folder);
}

const std::string& DiskFolders::DiskPath(int folder) { return path_[folder]; }

DiskFolders::State DiskFolders::Look(int folder) {
  if (state_[folder] != State::kUnknown) return state_[folder];
  const SetFolder& f = set_.folders[folder];
  State parent = f.parent < 0 ? State::kPresent : Look(f.parent);
  // A missing or blocked parent settles the folder without a search: with DOCS missing, DOCS\SUB
  // is missing too.
  if (parent != State::kPresent) return state_[folder] = parent;
  const std::string above = f.parent < 0 ? "" : path_[f.parent] + "\\";
  dos::DirEntry entry;
  int rc = dos::kOk;
  if (set_.options.long_names) {
    rc = dos_.FindLong(DirectoryName(f.parent), f.host_name, entry);
  } else {
    // The folder's own 8.3 name, whatever lies there.
    constexpr uint8_t kAnything = dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrReadOnly;
    rc = dos_.FindFirst(DirectoryName(f.parent) + "\\" + f.dos_name, kAnything);
    // Both codes mean that nothing has the name; folding them into one keeps a missing folder from
    // being taken for a blocked one below.
    if (rc == dos::kNoMoreFiles) rc = dos::kFileNotFound;
    entry.name = f.dos_name;
    entry.attributes = rc == dos::kOk ? dos_.Dta()[dos::kDtaAttribute] : 0;
  }
  if (rc == dos::kFileNotFound) return state_[folder] = State::kMissing;
  // Any other error also counts as blocked, so a folder that could not be looked up is never made.
  if (rc != dos::kOk || (entry.attributes & dos::kAttrDirectory) == 0) return state_[folder] = State::kBlocked;
  path_[folder] = above + entry.name;
  return state_[folder] = State::kPresent;
}

int DiskFolders::Make(int folder) {
  State state = Look(folder);
  if (state == State::kPresent) return dos::kOk;
  if (state == State::kBlocked) return dos::kAccessDenied;
  const SetFolder& f = set_.folders[folder];
  // Parents are made first, since path_ of the parent is needed for the name. If a deeper make
  // fails, the folders already made stay recorded as present, and a later call goes on from them.
  if (f.parent >= 0) {
    int rc = Make(f.parent);
    if (rc != dos::kOk) return rc;
  }
  const std::string above = f.parent < 0 ? "" : path_[f.parent] + "\\";
  std::string name = f.dos_name;
  int rc = set_.options.long_names ? dos_.MakeDirectoryLong(DirectoryName(f.parent), f.host_name, name)
                                   : dos_.MakeDirectory(DirectoryName(f.parent) + "\\" + name);
  if (rc != dos::kOk) return rc;
  path_[folder] = above + name;
  state_[folder] = State::kPresent;
  made_.push_back(folder);
  return dos::kOk;
}

// --- the room for an item ----------------------------------------------------------------

DiskRoom::DiskRoom(dos::Services& dos, const CopySet& set, DiskFolders& folders)
    : dos_(dos), set_(set), folders_(folders) {}

void DiskRoom::Measure(int64_t bytes_free, int64_t bytes_per_cluster) {
  bytes_free_ = bytes_free;
  // Later divisions rely on a cluster size above zero.
  cluster_bytes_ = bytes_per_cluster > 0 ? bytes_per_cluster : 512;
  rooms_.clear();
}

const dos::DirRoom& DiskRoom::RoomOf(int folder) {
  auto it = rooms_.find(folder);
  if (it != rooms_.end()) return it->second;
  dos::DirRoom room;
  if (dos_.DirectoryRoom(folders_.DirectoryName(folder), room) != dos::kOk) {
    room = dos::DirRoom{};
    room.counted = true;  // a directory that cannot be read takes nothing
  }
  return rooms_[folder] = room;
}

// The entries of one name need a run of free ones side by side. If no run is long enough, the free
// entries at the directory's end are used and continued in new clusters: n = 5 with longest_run 3,
// end_run 2 and 16 entries per cluster leaves 3, so 1 cluster. A directory with no entries per
// cluster cannot grow.
bool DiskRoom::EntryClusters(const dos::DirRoom& room, uint32_t n, uint32_t& clusters) {
  clusters = 0;
  if (!room.counted || n <= room.longest_run) return true;
  if (room.entries_per_cluster == 0) return false;
  clusters = static_cast<uint32_t>(dos::CeilDiv(n - std::min(n, room.end_run), room.entries_per_cluster));
  return true;
}

bool DiskRoom::Cost(const SetItem& item, uint32_t& clusters) {
  const uint32_t cluster = static_cast<uint32_t>(cluster_bytes_);
  // Rounded up: 1,000 bytes in clusters of 512 take 2, and an empty file takes none.
  clusters = static_cast<uint32_t>(dos::CeilDiv(item.size_bytes, cluster));
  uint32_t entries = item.name_entries;
  if (!item.batch_name.empty()) {
    clusters += static_cast<uint32_t>(dos::CeilDiv(item.batch_text.size(), cluster));
    entries += dos::NameEntries(0);
  }
  // The folders on the way that the disk lacks, the deepest first.
  std::vector<int>& missing = missing_;
  missing.clear();
  int f = item.folder;
  for (; f >= 0; f = set_.folders[f].parent) {
    DiskFolders::State state = folders_.Look(f);
    if (state == DiskFolders::State::kBlocked) return false;
    if (state == DiskFolders::State::kPresent) break;
    missing.push_back(f);
  }
  // f is now the deepest folder the disk already holds, or -1 for the root; only this directory
  // has existing entries to reckon with.
  const dos::DirRoom& room = RoomOf(f);
  uint32_t more = 0;
  // missing runs from the deepest up, so its back is the topmost missing folder, the only new name
  // in directory f. With none missing, the item's own entries go there.
  uint32_t first_entries = missing.empty() ? entries : set_.folders[missing.back()].name_entries;
  if (!EntryClusters(room, first_entries, more)) return false;
  clusters += more;
  // A new folder is a cluster holding "." and "..", and its one entry.
  const uint32_t per_cluster = dos::EntriesPerCluster(cluster);
  // Each new folder holds the entry of the next one down, and the deepest holds the item's. For
  // DOCS\SUB, both missing, k = 1 is DOCS with SUB's entry and k = 0 is SUB with the item's.
  for (size_t k = missing.size(); k-- > 0;) {
    uint32_t inside = k == 0 ? entries : set_.folders[missing[k - 1]].name_entries;
    clusters += room.counted ? dos::NewFolderClusters(inside, per_cluster) : 1;
  }
  return true;
}

int64_t DiskRoom::MostItemBytes() const {
  if (bytes_free_ < 0) return -1;
  // The rest of a cluster is of no use to a file: 1,300 bytes free in clusters of 512 give 1,024.
  return set_.options.CountsRoom() ? bytes_free_ / cluster_bytes_ * cluster_bytes_ : bytes_free_;
}

bool DiskRoom::Fits(const SetItem& item) {
  if (!set_.options.CountsRoom()) return item.size_bytes <= bytes_free_;
  uint32_t clusters = 0;
  return Cost(item, clusters) && int64_t{clusters} * cluster_bytes_ <= bytes_free_;
}
