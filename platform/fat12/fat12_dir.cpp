// The directories of a FAT12 volume: the root and subdirectories, their
// entries and long names, and how their sectors reach the medium.
#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/fat12/fat12.h"
#include "platform/fat12/fat12_internal.h"
#include "platform/fat12/fat12_names.h"

namespace plat::fat12 {

using namespace detail;

namespace {

// FreeRun found no run of entries side by side on the device.
constexpr int kNoRun = -1;

// Host names compared as a reader of long names does: small and capital
// ASCII letters alike.
bool SameShownName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(static_cast<uint8_t>(a[i])) != Upper(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

// The name a listed entry shows where it is not its 8.3 name.
std::string ShownName(const DirRecord& r, const std::string& name, const std::string& long_name) {
  if (!long_name.empty()) return long_name;
  // The two case bits give an entry such as README.TXT its small letters without a long name. When
  // they change nothing, the empty result tells callers that the 8.3 name is already what is
  // shown.
  std::string shown = ShownShortName(name, r.nt_reserved & (kLowerCaseBase | kLowerCaseExtension));
  return shown == name ? std::string() : dos::Cp437ToUtf8(shown);
}

}  // namespace

// --- where entries live -----------------------------------------------------------

Volume::Directory* Volume::DirectoryOf(uint32_t slot) {
  // A slot packs the first cluster of its directory with an index into it, and cluster 0 stands
  // for the root. The result is null for a subdirectory that is not loaded, since no load is tried
  // here.
  uint16_t cluster = DirectoryOfSlot(slot);
  if (cluster == 0) return &root_;
  auto it = subdirectories_.find(cluster);
  return it == subdirectories_.end() ? nullptr : &it->second;
}

const Volume::Directory* Volume::DirectoryOf(uint32_t slot) const {
  // The cast is sound because the other overload changes nothing; it is not const just so that it
  // can return a pointer to change through.
  return const_cast<Volume*>(this)->DirectoryOf(slot);
}

// Record, StoreRecord and MediumRecord use the result of DirectoryOf without a null check, so a
// slot that comes from a caller has to pass here first.
bool Volume::ValidSlot(uint32_t slot) const {
  const Directory* dir = DirectoryOf(slot);
  return dir != nullptr && IndexOfSlot(slot) < dir->records.size();
}

const DirRecord& Volume::Record(uint32_t slot) const { return DirectoryOf(slot)->records.at(IndexOfSlot(slot)); }

// Keeps the decoded records and the raw bytes in step; a change made to one alone would be lost or
// go unseen. The medium copy is left as it was, and that difference is what later makes
// WriteDirectories write the sector.
void Volume::StoreRecord(uint32_t slot, const DirRecord& record) {
  Directory& dir = *DirectoryOf(slot);
  uint32_t index = IndexOfSlot(slot);
  dir.records[index] = record;
  record.Encode(dir.bytes.data() + size_t{index} * kDirEntryBytes);
}

// Decodes the entry as the device last held it, which may differ from Record until the directories
// are written.
DirRecord Volume::MediumRecord(uint32_t slot) const {
  const Directory& dir = *DirectoryOf(slot);
  return DirRecord::Decode(dir.medium.data() + size_t{IndexOfSlot(slot)} * kDirEntryBytes);
}

// Returns the directory already in memory if there is one, because it may hold changes not yet
// written; reading it again would lose them. On failure dir is null and nothing is added to
// subdirectories_.
int Volume::LoadDirectory(uint16_t first_cluster, Directory*& dir) {
  dir = nullptr;
  auto it = subdirectories_.find(first_cluster);
  if (it != subdirectories_.end()) {
    dir = &it->second;
    return dos::kOk;
  }
  Directory d;
  d.first_cluster = first_cluster;
  int rc = Chain(first_cluster, d.clusters);
  if (rc != dos::kOk) return rc;
  const uint32_t cb = ClusterBytes();
  // The size is multiplied in 64 bits so that a long chain cannot wrap past the limit. With
  // 1024-byte clusters and 32-byte entries, three clusters count as 96 entries. A folder without a
  // cluster is refused too, as it has to hold at least its dot entries.
  if (d.clusters.empty() || uint64_t{d.clusters.size()} * cb / kDirEntryBytes > kMaxDirectoryEntries)
    return dos::kCrcError;
  // A volume opened for reading notes in d.unread which sectors failed, so that callers can report
  // them. Otherwise one failed transfer refuses the whole folder.
  if (reading_only_) {
    rc = ReadDirectoryBytes(d.clusters, d.bytes, d.unread);
  } else {
    d.bytes.assign(d.clusters.size() * cb, 0);
    rc = Transfer(d.clusters, 0, d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), false);
  }
  if (rc != dos::kOk) return rc;
  // Equal copies mean that nothing waits to be written; the two part at the first StoreRecord.
  d.medium = d.bytes;
  d.records.resize(d.bytes.size() / kDirEntryBytes);
  for (size_t i = 0; i < d.records.size(); ++i) d.records[i] = DirRecord::Decode(d.bytes.data() + i * kDirEntryBytes);
  // The pointer goes to the element inside the map, which stays in place while further directories
  // are loaded. It ends when the element is erased, as RemoveDirectory does.
  dir = &subdirectories_.emplace(first_cluster, std::move(d)).first->second;
  return dos::kOk;
}

// Looks at the records in memory up to the end marker, so entries not yet committed are found and
// old bytes past the end are not. The index is set on success alone, and the dot entries are not
// matched.
bool Volume::FindIn(const Directory& dir, const uint8_t name[11], uint32_t& index) const {
  for (uint32_t i = 0; i < dir.records.size(); ++i) {
    const DirRecord& r = dir.records[i];
    if (r.name[0] == kEntryEnd) break;
    // The name first: it tells most entries apart at once.
    if (SameName(r, name) && Listed(r) && !IsDotEntry(r)) {
      index = i;
      return true;
    }
  }
  return false;
}

// Follows the path from the root one part at a time, loading each folder on the way; an empty path
// gives the root. For A, B it finds A in the root, loads it, finds B there and loads that. After
// an error dir may be null or a folder halfway, so callers use it on kOk alone.
int Volume::Walk(const Path& directory, Directory*& dir) {
  dir = &root_;
  for (const std::string& part : directory) {
    uint8_t name[11];
    uint32_t index = 0;
    if (!ToDirName(part, name) || !FindIn(*dir, name, index)) {
      // Its entry may lie in a sector of the directory that cannot be read.
      last_unread_ = Describe(dir->unread);
      return dos::kPathNotFound;
    }
    const DirRecord& r = dir->records[index];
    // A file in the middle of a path cannot be entered, nor can a folder entry whose cluster
    // number lies below the first one that holds data.
    if ((r.attributes & dos::kAttrDirectory) == 0 || r.first_cluster < kFirstCluster) return dos::kPathNotFound;
    // A folder found damaged (opened for reading) holds nothing that can be
    // trusted, and one that leads back into the tree is never entered.
    if (Damaged(SlotOf(dir->first_cluster, index))) return dos::kCrcError;
    // The cluster number is passed by value, which matters here: LoadDirectory clears dir at its
    // start, and r belongs to the directory that dir pointed to.
    int rc = LoadDirectory(r.first_cluster, dir);
    if (rc != dos::kOk) return rc;
  }
  return dos::kOk;
}

// --- listing ------------------------------------------------------------------------

void Volume::ListInto(const Directory& dir, std::vector<Entry>& entries) const {
  // Collects the parts of a long name as they pass and joins them to the 8.3 entry that follows.
  // Both must be taken in directory order, as the parts stand in front of their entry.
  entries.clear();
  LongNameReader long_names;
  for (uint32_t i = 0; i < dir.records.size(); ++i) {
    const DirRecord& r = dir.records[i];
    if (r.name[0] == kEntryEnd) break;
    if (r.attributes == kAttrLongName && r.name[0] != kEntryDeleted) {
      long_names.Add(dir.bytes.data() + size_t{i} * kDirEntryBytes);
      continue;
    }
    if (!Listed(r) || IsDotEntry(r)) {
      // An entry that is not listed cuts the tie between the parts gathered so far and whatever
      // comes next; without the reset the next file could be given a name left by another.
      long_names.Reset();
      continue;
    }
    std::string name = FromDirName(r.name);
    // Finish is handed the 8.3 name so that the parts can be held against the entry they should
    // belong to. An empty result leaves the choice to the case bits in ShownName.
    std::string long_name = long_names.Finish(r.name);
    entries.push_back(Entry{SlotOf(dir.first_cluster, i), name, r, ShownName(r, name, long_name)});
  }
}

std::vector<Entry> Volume::ListRoot() const {
  std::vector<Entry> out;
  ListInto(root_, out);
  return out;
}

// A listing can succeed and still be incomplete: last_unread_ then describes the sectors of this
// directory that could not be read. It is cleared first so that it does not speak of an earlier
// call.
int Volume::List(const Path& directory, std::vector<Entry>& entries) {
  entries.clear();
  last_unread_ = {};
  Directory* dir = nullptr;
  int rc = Walk(directory, dir);
  if (rc != dos::kOk) return rc;
  ListInto(*dir, entries);
  last_unread_ = Describe(dir->unread);
  return dos::kOk;
}

// Searches the root alone, in memory, and leaves the long name of the entry empty.
bool Volume::Find(const std::string& name, Entry& entry) const {
  uint8_t want[11];
  uint32_t index = 0;
  if (!ToDirName(name, want) || !FindIn(root_, want, index)) return false;
  const DirRecord& r = root_.records[index];
  entry = Entry{SlotOf(0, index), FromDirName(r.name), r, {}};
  return true;
}

int Volume::Find(const Path& path, Entry& entry) {
  last_unread_ = {};
  // The root has no entry of its own, so an empty path cannot be found. The check also keeps
  // path.end() - 1 valid below.
  if (path.empty()) return dos::kFileNotFound;
  Directory* dir = nullptr;
  int rc = Walk(Path(path.begin(), path.end() - 1), dir);
  if (rc != dos::kOk) return rc;
  uint8_t want[11];
  uint32_t index = 0;
  if (!ToDirName(path.back(), want)) return dos::kFileNotFound;
  if (!FindIn(*dir, want, index)) {
    last_unread_ = Describe(dir->unread);
    return dos::kFileNotFound;
  }
  const DirRecord& r = dir->records[index];
  entry = Entry{SlotOf(dir->first_cluster, index), FromDirName(r.name), r, {}};
  return dos::kOk;
}

int Volume::FindLong(const Path& directory, const std::string& host_name, Entry& entry) {
  std::vector<Entry> entries;
  int rc = List(directory, entries);
  if (rc != dos::kOk) return rc;
  for (Entry& e : entries) {
    if (SameShownName(e.long_name.empty() ? dos::Cp437ToUtf8(e.name) : e.long_name, host_name)) {
      entry = std::move(e);
      return dos::kOk;
    }
  }
  return dos::kFileNotFound;
}

// Measures free room by the same rules FreeRun uses to hand it out, and the two have to change
// together. In a root of 16 entries with 0 and 3 used, 1 and 2 deleted and the end at 4,
// longest_run and end_run are both 12.
int Volume::DirectoryRoom(const Path& directory, Room& room) {
  room = Room{};
  Directory* dir = nullptr;
  int rc = Walk(directory, dir);
  if (rc != dos::kOk) return rc;
  const uint32_t per_cluster = ClusterBytes() / kDirEntryBytes;
  uint32_t run = 0;
  bool past_end = false;
  for (uint32_t i = 0; i < dir->records.size(); ++i) {
    const DirRecord& r = dir->records[i];
    past_end = past_end || r.name[0] == kEntryEnd;
    // A run starts over where the next cluster is not the neighbour of the last. With 16 entries a
    // cluster and clusters 5, 6, 9, a run may pass from entry 15 to 16 but starts anew at 32.
    if (dir->first_cluster != 0 && i % per_cluster == 0 && i > 0 &&
        dir->clusters[i / per_cluster] != dir->clusters[i / per_cluster - 1] + 1)
      run = 0;
    run = past_end || r.name[0] == kEntryDeleted ? run + 1 : 0;
    room.longest_run = std::max(room.longest_run, run);
  }
  // What is left in run here reaches the last record, so it is the piece that a neighbouring new
  // cluster could lengthen.
  room.end_run = run;
  // Set under the same two limits as GrowDirectory: the root does not grow, and a folder stops at
  // kMaxDirectoryEntries. Otherwise the field keeps the value Room gives it.
  if (dir->first_cluster != 0 && dir->records.size() + per_cluster <= kMaxDirectoryEntries)
    room.entries_per_cluster = per_cluster;
  return dos::kOk;
}

// --- new entries ----------------------------------------------------------------------

int Volume::GrowDirectory(Directory& dir) {
  if (dir.first_cluster == 0) return dos::kAccessDenied;  // the root has its size
  const uint32_t cb = ClusterBytes();
  if ((dir.records.size() + cb / kDirEntryBytes) > kMaxDirectoryEntries) return dos::kAccessDenied;
  // A scratch record carries the chain's first cluster, and kNoSlot goes with it, because the
  // folder's own entry need not change when the chain gets longer.
  DirRecord chain_owner;
  chain_owner.first_cluster = dir.first_cluster;
  // Works on a copy, so that the directory in memory stays as it was if any step fails.
  std::vector<uint16_t> clusters = dir.clusters;
  int rc = Grow(kNoSlot, chain_owner, clusters, clusters.size() + 1);
  if (rc != dos::kOk) return rc;
  // Grow can return kOk without having added a cluster, so the length is what tells whether there
  // was room.
  if (clusters.size() == dir.clusters.size()) return dos::kAccessDenied;  // the disk is full
  std::vector<uint8_t> zeros(cb, 0);
  // A zero first byte is the end marker. Whatever a former file left in this cluster would
  // otherwise be read as entries.
  rc = WriteDirectoryCluster(clusters.back(), zeros.data());
  // Reachable as soon as the FAT links it: its zeros go first.
  if (rc == dos::kOk) rc = Barrier();
  if (rc != dos::kOk) {
    // Gives back the added cluster alone, counting from the old length; the rest of the chain
    // still belongs to the folder.
    FreeFrom(clusters, dir.clusters.size(), chain_owner);
    return rc;
  }
  // The clusters, bytes, medium and records have to grow together, since they are all indexed by
  // the same entry numbers. The medium copy gets zeros as well, because they have just been
  // written there.
  dir.clusters = clusters;
  dir.bytes.resize(dir.bytes.size() + cb, 0);
  dir.medium.resize(dir.medium.size() + cb, 0);
  dir.records.resize(dir.bytes.size() / kDirEntryBytes);
  return dos::kOk;
}

// Finds the first run of count free entries and grows the folder when there is none. Past the end
// marker every entry counts as free, whatever its bytes say. The result is kOk with index set,
// kNoRun, or the error that stopped the growth.
int Volume::FreeRun(Directory& dir, uint32_t count, uint32_t& index) {
  const uint32_t per_cluster = ClusterBytes() / kDirEntryBytes;
  // Counts the clusters added by this call. One that did not help stays with the folder after
  // kNoRun, so the caller's second try for a single entry finds room in it.
  for (int grown = 0;; ++grown) {
    uint32_t run = 0;
    bool past_end = false;
    for (uint32_t i = 0; i < dir.records.size(); ++i) {
      const DirRecord& r = dir.records[i];
      past_end = past_end || r.name[0] == kEntryEnd;
      // A run lies on sectors side by side, so that one write puts it on
      // the medium: a long name half there is a damaged directory.
      if (dir.first_cluster != 0 && i % per_cluster == 0 && i > 0 &&
          dir.clusters[i / per_cluster] != dir.clusters[i / per_cluster - 1] + 1)
        run = 0;
      run = past_end || r.name[0] == kEntryDeleted ? run + 1 : 0;
      if (run == count) {
        // The run ends at i, so a run of 3 completed at entry 6 starts at 4.
        index = i + 1 - count;
        return dos::kOk;
      }
    }
    // A further cluster holds any run that fits a cluster; a longer one
    // needs it next to the last.
    if (grown > 0 && count > per_cluster) return kNoRun;
    int rc = GrowDirectory(dir);
    if (rc != dos::kOk) return rc;
  }
}

// Puts a finished record into the directory together with as much of its long name as there is
// room for. Only kNoRun leads to the shorter form; a full root or disk is returned as an error.
int Volume::PlaceEntry(Directory& dir, const std::u16string& long_name, const DirRecord& record, Entry& entry) {
  uint32_t first = 0;
  std::u16string name = long_name;
  int rc = FreeRun(dir, EntriesFor(name), first);
  // A name too long for the room a folder can give in one piece keeps its
  // 8.3 alias alone.
  if (rc == kNoRun) {
    name.clear();
    rc = FreeRun(dir, 1, first);
  }
  if (rc != dos::kOk) return rc;
  return StoreEntry(dir, first, name, record, entry);
}

// Counts the long name's parts and the 8.3 entry itself. With 13 characters to a part, a name of
// 20 takes two parts and so three entries. StoreEntry counts what EncodeLongName returns, and the
// two must agree, or it would write past the run that FreeRun found.
uint32_t Volume::EntriesFor(const std::u16string& long_name) {
  return dos::NameEntries(dos::LongNameEntries(long_name.size()));
}

// Fills the run that starts at first, which the caller has to have obtained from FreeRun for the
// same long name. The changes stay in memory, apart from a commit that may be needed beforehand.
int Volume::StoreEntry(Directory& dir, uint32_t first, const std::u16string& long_name, const DirRecord& record,
                       Entry& entry) {
  std::vector<std::vector<uint8_t>> parts;
  if (!long_name.empty()) parts = EncodeLongName(long_name, record.name);
  const uint32_t count = static_cast<uint32_t>(parts.size()) + 1;
  // An entry deleted since the last commit is still its file's on the medium.
  for (uint32_t i = first; i < first + count; ++i) {
    // Such an entry is free in memory but still in use on the medium. The deletion has to get
    // there before the place is taken again; one commit serves the whole run, hence the break.
    if (InUse(MediumRecord(SlotOf(dir.first_cluster, i))) && !InUse(dir.records[i])) {
      int rc = Commit(false);
      if (rc != dos::kOk) return rc;
      break;
    }
  }
  // Taking the end marker: whatever lies past the run must stay past the
  // end, and free entries the run passed over (at the end of a cluster
  // that is not next to the following one) must not end the directory
  // before it.
  const uint32_t after = first + count;
  // If the run takes the old end marker, the entry after it has to become the new one. With the
  // end at 1 and a run of one entry there, entry 2 is blanked unless it already marks the end.
  bool took_end = false;
  for (uint32_t i = first; i < after; ++i) took_end = took_end || dir.records[i].name[0] == kEntryEnd;
  if (took_end && after < dir.records.size() && dir.records[after].name[0] != kEntryEnd)
    StoreRecord(SlotOf(dir.first_cluster, after), DirRecord{});
  // Take 16 entries a cluster, clusters 5 and 9, and end markers at 14 and 15. A run of three
  // starts at 16, since it may not cross the gap, and 15 and 14 become deleted entries. Left as
  // they were, a search would stop at 14 and miss the new file.
  for (uint32_t i = first; i-- > 0 && dir.records[i].name[0] == kEntryEnd;) {
    DirRecord passed;
    passed.name[0] = kEntryDeleted;
    StoreRecord(SlotOf(dir.first_cluster, i), passed);
  }
  for (uint32_t k = 0; k < parts.size(); ++k)
    StoreRecord(SlotOf(dir.first_cluster, first + k), DirRecord::Decode(parts[k].data()));
  // The 8.3 entry comes last, straight after its parts. ListInto and DropLongName both rely on
  // that, and this slot is the one that names the file from now on.
  const uint32_t slot = SlotOf(dir.first_cluster, first + count - 1);
  StoreRecord(slot, record);
  std::string name = FromDirName(record.name);
  entry = Entry{slot, name, record, ShownName(record, name, long_name.empty() ? "" : Utf8FromUtf16(long_name))};
  return dos::kOk;
}

// Picks the 8.3 name for a new entry and decides how the host name is kept: by case bits when it
// fits 8.3, else as a long name beside a numbered alias. Names already shown are checked first, so
// two entries do not differ in letter case alone.
int Volume::NameFor(Directory& dir, const std::string& host_name, uint8_t name[11], uint8_t& case_bits,
                    std::u16string& long_name) {
  std::vector<Entry> entries;
  ListInto(dir, entries);
  for (const Entry& e : entries)
    if (SameShownName(e.long_name.empty() ? dos::Cp437ToUtf8(e.name) : e.long_name, host_name))
      return dos::kFileExists;
  long_name.clear();
  std::string short_name;
  uint32_t index = 0;
  if (FitsShortEntry(host_name, short_name, case_bits)) {
    if (!ToDirName(short_name, name)) return dos::kPathNotFound;
    // This also catches an entry that shows some other long name but has this very 8.3 name as its
    // alias.
    return FindIn(dir, name, index) ? static_cast<int>(dos::kFileExists) : static_cast<int>(dos::kOk);
  }
  case_bits = 0;
  // A host name that cannot be made into a long name is not refused; the file then goes by its
  // alias alone.
  if (!LongNameOf(host_name, long_name)) long_name.clear();
  // Takes the first alias not in use: if the one for 1 is there already, the one for 2 is tried.
  for (int n = 1; n < 1000000; ++n) {
    if (!ToDirName(dos::MakeAlias(host_name, n), name)) return dos::kPathNotFound;
    if (!FindIn(dir, name, index)) return dos::kOk;
  }
  return dos::kAccessDenied;
}

// Creates by 8.3 name as DOS does: a file that exists is emptied and keeps its entry, not refused.
// Path errors are found before the write protection, so a missing folder is reported as such on a
// protected disk too.
int Volume::Create(const Path& path, Entry& entry) {
  if (path.empty()) return dos::kPathNotFound;
  Directory* dir = nullptr;
  int rc = Walk(Path(path.begin(), path.end() - 1), dir);
  if (rc != dos::kOk) return rc;
  DirRecord r;
  if (!ToDirName(path.back(), r.name)) return dos::kPathNotFound;
  if (!Writable()) return dos::kWriteProtect;
  uint32_t index = 0;
  if (FindIn(*dir, r.name, index)) return TruncateForCreate(SlotOf(dir->first_cluster, index), entry);
  Stamp now = Now();
  r.attributes = dos::kAttrArchive;
  r.create_tenths = now.tenths;
  r.create_time = r.write_time = now.time;
  r.create_date = r.write_date = r.access_date = now.date;
  // 5 when no entry is free (a full root, or a full disk under a full
  // directory).
  return PlaceEntry(*dir, {}, r, entry);
}

// Unlike Create, this refuses a name that exists and leaves the file there untouched.
int Volume::CreateLong(const Path& directory, const std::string& host_name, Entry& entry) {
  Directory* dir = nullptr;
  int rc = Walk(directory, dir);
  if (rc != dos::kOk) return rc;
  if (!Writable()) return dos::kWriteProtect;
  DirRecord r;
  std::u16string long_name;
  rc = NameFor(*dir, host_name, r.name, r.nt_reserved, long_name);
  if (rc != dos::kOk) return rc;
  Stamp now = Now();
  r.attributes = dos::kAttrArchive;
  r.create_tenths = now.tenths;
  r.create_time = r.write_time = now.time;
  r.create_date = r.write_date = r.access_date = now.date;
  return PlaceEntry(*dir, long_name, r, entry);
}

// The caller sets both names: the last part of the path is the 8.3 name and host_name the one
// shown. Neither may be in use in the directory.
int Volume::CreateLongAs(const Path& path, const std::string& host_name, Entry& entry) {
  if (path.empty()) return dos::kPathNotFound;
  Directory* dir = nullptr;
  int rc = Walk(Path(path.begin(), path.end() - 1), dir);
  if (rc != dos::kOk) return rc;
  DirRecord r;
  if (!ToDirName(path.back(), r.name)) return dos::kPathNotFound;
  if (!Writable()) return dos::kWriteProtect;
  uint32_t index = 0;
  if (FindIn(*dir, r.name, index)) return dos::kFileExists;
  std::vector<Entry> entries;
  ListInto(*dir, entries);
  for (const Entry& e : entries)
    if (SameShownName(e.long_name.empty() ? dos::Cp437ToUtf8(e.name) : e.long_name, host_name))
      return dos::kFileExists;
  std::u16string long_name;
  std::string short_name;
  // Case bits are enough only if the host name leads to the very 8.3 name asked for. For
  // README~1.TXT shown as readme.txt it does not, and a long name is needed.
  if (FitsShortEntry(host_name, short_name, r.nt_reserved) && short_name == path.back()) {
    // The 8.3 name in its case shows the host name: no long name needed.
  } else {
    // FitsShortEntry may have set case bits before the comparison failed; they would alter how the
    // alias is shown, so they are cleared.
    r.nt_reserved = 0;
    if (!LongNameOf(host_name, long_name)) long_name.clear();
  }
  Stamp now = Now();
  r.attributes = dos::kAttrArchive;
  r.create_tenths = now.tenths;
  r.create_time = r.write_time = now.time;
  r.create_date = r.write_date = r.access_date = now.date;
  return PlaceEntry(*dir, long_name, r, entry);
}

int Volume::Create(const std::string& name, Entry& entry) { return Create(Path{name}, entry); }

// Empties an existing file in its own slot. Its creation stamp, case bits and the long name in
// front of it stay, while the other attributes give way to the archive bit. The slot has to be
// valid, as it is not checked here.
int Volume::TruncateForCreate(uint32_t slot, Entry& entry) {
  DirRecord r = Record(slot);
  if ((r.attributes & (dos::kAttrDirectory | dos::kAttrReadOnly)) != 0) return dos::kAccessDenied;
  Stamp now = Now();
  tails_.erase(slot);
  // Keeps the old record while the medium still has the same one. This has to come before r is
  // changed, and an entry already altered in memory is not noted.
  if (SameBytes(MediumRecord(slot), r)) replaced_[slot] = r;
  std::vector<uint16_t> clusters;
  Chain(r.first_cluster, clusters);  // a broken chain is freed as far as it is sound
  FreeFrom(clusters, 0, r);
  r.size_bytes = 0;
  r.attributes = dos::kAttrArchive;
  r.write_date = r.access_date = now.date;
  r.write_time = now.time;
  StoreRecord(slot, r);
  entry = Entry{slot, FromDirName(r.name), r, {}};
  return dos::kOk;
}

// --- directories --------------------------------------------------------------------

int Volume::WriteDirectoryCluster(uint16_t cluster, const uint8_t* bytes) {
  // Goes to the device at once and not through WriteDirectories. Its callers pass a new cluster
  // that no directory leads to yet, so a write cut short harms no existing entry.
  int rc = device_.Write(ClusterOffset(cluster), bytes, ClusterBytes());
  if (rc == dos::kOk) unsynced_ = true;
  // A cluster the medium refuses is found bad, and marked so as the new
  // directory lets go of it.
  if (rc != dos::kOk) rc = WriteAround(cluster, 0, bytes, ClusterBytes(), rc);
  return rc;
}

// Builds a folder of one cluster and then enters it in its parent. The cluster is written first;
// the parent's entry waits in memory, so the medium does not get an entry that leads to an
// unwritten folder.
int Volume::MakeDirectoryIn(Directory& parent, const std::u16string& long_name, DirRecord record, Entry& entry) {
  // The entry's place first: a parent without room costs no cluster.
  uint32_t first = 0;
  std::u16string name = long_name;
  int rc = FreeRun(parent, EntriesFor(name), first);
  if (rc == kNoRun) {
    name.clear();
    rc = FreeRun(parent, 1, first);
  }
  if (rc != dos::kOk) return rc;
  DirRecord chain_owner;
  std::vector<uint16_t> clusters;
  rc = Grow(kNoSlot, chain_owner, clusters, 1);
  if (rc != dos::kOk) return rc;
  if (clusters.empty()) return dos::kAccessDenied;  // no free cluster
  const uint16_t cluster = clusters[0];
  Stamp now = Now();
  record.attributes = dos::kAttrDirectory;
  record.create_tenths = now.tenths;
  record.create_time = record.write_time = now.time;
  record.create_date = record.write_date = record.access_date = now.date;
  record.first_cluster = cluster;
  record.size_bytes = 0;
  Directory d;
  d.first_cluster = cluster;
  d.clusters = clusters;
  d.bytes.assign(ClusterBytes(), 0);
  DirRecord dot = record, dot_dot = record;
  // Both dot entries start as copies of the folder's record to share its dates, but case bits
  // meant for its name do not belong to them.
  dot.nt_reserved = dot_dot.nt_reserved = 0;
  std::memcpy(dot.name, kDotName, 11);
  std::memcpy(dot_dot.name, kDotDotName, 11);
  // For a folder in the root this is 0, which is how FAT writes the root in a ".." entry.
  dot_dot.first_cluster = parent.first_cluster;
  dot.Encode(d.bytes.data());
  dot_dot.Encode(d.bytes.data() + kDirEntryBytes);
  rc = WriteDirectoryCluster(cluster, d.bytes.data());
  if (rc == dos::kOk) rc = StoreEntry(parent, first, name, record, entry);
  if (rc != dos::kOk) {
    // Reached both when the cluster could not be written and when StoreEntry failed on its commit;
    // either way no entry leads to the cluster and it is given back.
    FreeFrom(clusters, 0, chain_owner);
    return rc;
  }
  // The cluster has just been written with these bytes, so the new folder starts out with nothing
  // to write.
  d.medium = d.bytes;
  d.records.resize(d.bytes.size() / kDirEntryBytes);
  for (size_t i = 0; i < d.records.size(); ++i) d.records[i] = DirRecord::Decode(d.bytes.data() + i * kDirEntryBytes);
  subdirectories_[cluster] = std::move(d);
  return dos::kOk;
}

int Volume::MakeDirectory(const Path& path) {
  if (path.empty()) return dos::kPathNotFound;
  Directory* parent = nullptr;
  int rc = Walk(Path(path.begin(), path.end() - 1), parent);
  if (rc != dos::kOk) return rc;
  DirRecord r;
  uint32_t index = 0;
  if (!ToDirName(path.back(), r.name)) return dos::kPathNotFound;
  if (!Writable()) return dos::kWriteProtect;
  // A file of that name stands in the way just as a folder does, and both give the same error.
  if (FindIn(*parent, r.name, index)) return dos::kAccessDenied;
  Entry entry;
  return MakeDirectoryIn(*parent, {}, r, entry);
}

int Volume::MakeDirectoryLong(const Path& parent_path, const std::string& host_name, Entry& entry) {
  Directory* parent = nullptr;
  int rc = Walk(parent_path, parent);
  if (rc != dos::kOk) return rc;
  if (!Writable()) return dos::kWriteProtect;
  DirRecord r;
  std::u16string long_name;
  rc = NameFor(*parent, host_name, r.name, r.nt_reserved, long_name);
  // Translated so that a name in use gives the same error as in MakeDirectory.
  if (rc == dos::kFileExists) return dos::kAccessDenied;
  if (rc != dos::kOk) return rc;
  return MakeDirectoryIn(*parent, long_name, r, entry);
}

// --- dates and deletes --------------------------------------------------------------

int Volume::SetDateTime(uint32_t slot, uint16_t date, uint16_t time) {
  if (!ValidSlot(slot)) return dos::kInvalidHandle;
  if (!Writable()) return dos::kWriteProtect;
  DirRecord r = Record(slot);
  // Folders are refused because their dates also stand in their dot entries; SetDirectoryDateTime
  // changes them together.
  if ((r.attributes & dos::kAttrDirectory) != 0) return dos::kAccessDenied;
  r.write_date = r.access_date = date;
  r.write_time = time;
  StoreRecord(slot, r);
  return dos::kOk;
}

int Volume::SetCreationDateTime(uint32_t slot, uint16_t date, uint16_t time) {
  if (!ValidSlot(slot)) return dos::kInvalidHandle;
  if (!Writable()) return dos::kWriteProtect;
  DirRecord r = Record(slot);
  if ((r.attributes & dos::kAttrDirectory) != 0) return dos::kAccessDenied;
  r.create_date = date;
  r.create_time = time;
  // A FAT time counts in steps of two seconds and this field refines it. Left alone, it would add
  // a remainder of the old creation time to the new one.
  r.create_tenths = 0;
  StoreRecord(slot, r);
  return dos::kOk;
}

// Dates the folder's entry in its parent and the "." and ".." entries inside it, so that they do
// not disagree.
int Volume::SetDirectoryDateTime(const Path& path, uint16_t date, uint16_t time) {
  if (path.empty()) return dos::kPathNotFound;  // the root has no entry to date
  if (!Writable()) return dos::kWriteProtect;
  Entry found;
  int rc = Find(path, found);
  if (rc == dos::kFileNotFound) return dos::kPathNotFound;
  if (rc != dos::kOk) return rc;
  if ((found.record.attributes & dos::kAttrDirectory) == 0 || found.record.first_cluster < kFirstCluster)
    return dos::kPathNotFound;
  Directory* dir = nullptr;
  // The folder is loaded before anything is stored, so one that cannot be read leaves the parent's
  // entry unchanged too.
  rc = LoadDirectory(found.record.first_cluster, dir);
  if (rc != dos::kOk) return rc;
  auto dated = [&](DirRecord r) {
    r.create_date = r.write_date = r.access_date = date;
    r.create_time = r.write_time = time;
    r.create_tenths = 0;
    return r;
  };
  StoreRecord(found.slot, dated(found.record));
  // The dot entries can stand only at the very start. Each is still checked, so that an ordinary
  // file found there keeps its dates.
  for (uint32_t i = 0; i < dos::kDotEntries && i < dir->records.size(); ++i)
    if (IsDotEntry(dir->records[i])) StoreRecord(SlotOf(dir->first_cluster, i), dated(dir->records[i]));
  return dos::kOk;
}

namespace {

// A root entry that holds the disk's label (not a part of a long name).
bool IsLabelEntry(const DirRecord& r) {
  // The attributes of a long name's part include the volume bit, so testing that bit alone would
  // take such a part for the label.
  return r.name[0] != kEntryEnd && r.name[0] != kEntryDeleted && r.attributes != kAttrLongName &&
         (r.attributes & dos::kAttrVolume) != 0;
}

// What the boot sector's extended parameter block says it holds.
constexpr uint8_t kExtendedBootSignature = 0x29;
// The label field is 11 bytes long, offsets 43 to 53, the same form as the name of a directory
// entry.
constexpr uint32_t kBootLabelOffset = 43;

}  // namespace

// Returns all 11 bytes as they stand, padding included, or an empty string when the root has no
// label entry.
std::string Volume::Label() const {
  for (const DirRecord& r : root_.records) {
    if (r.name[0] == kEntryEnd) break;
    if (IsLabelEntry(r)) return std::string(reinterpret_cast<const char*>(r.name), 11);
  }
  return "";
}

// Sets the label in the root entry, adding one if needed, and then in the boot sector if that has
// a field for it. The root entry waits in memory like other entries, while the boot sector is
// written at once.
int Volume::SetLabel(const std::string& label) {
  if (!Writable()) return dos::kWriteProtect;
  uint8_t name[11];
  std::memset(name, ' ', sizeof name);
  // The field is filled with spaces beforehand, so DISK becomes DISK and seven spaces. Bytes past
  // the eleventh are dropped, and letters are taken as given.
  std::memcpy(name, label.data(), std::min<size_t>(label.size(), sizeof name));
  Stamp now = Now();
  int rc = dos::kOk;
  uint32_t index = 0;
  for (; index < root_.records.size() && root_.records[index].name[0] != kEntryEnd; ++index)
    if (IsLabelEntry(root_.records[index])) break;
  // The loop also stops at the end marker or past the last entry, so the test is made again to
  // tell a label found from none.
  if (index < root_.records.size() && IsLabelEntry(root_.records[index])) {
    DirRecord r = root_.records[index];
    std::memcpy(r.name, name, sizeof name);
    r.write_date = now.date;
    r.write_time = now.time;
    StoreRecord(SlotOf(0, index), r);
  } else {
    DirRecord r;
    std::memcpy(r.name, name, sizeof name);
    r.attributes = dos::kAttrVolume;
    r.write_date = r.create_date = r.access_date = now.date;
    r.write_time = r.create_time = now.time;
    Entry entry;
    rc = PlaceEntry(root_, {}, r, entry);
    if (rc != dos::kOk) return rc;
  }
  // Without this signature the bytes at the label's offset are not a label field and may be boot
  // code, so they are left alone.
  if (boot_.extended_signature != kExtendedBootSignature) return dos::kOk;
  uint8_t sector[kSectorBytes];
  rc = device_.Read(0, sector, sizeof sector);
  if (rc != dos::kOk) return rc;
  std::memcpy(sector + kBootLabelOffset, name, sizeof name);
  rc = WriteSectors(0, sector, 1);
  // The copy in memory follows only once the sector is written, so it does not claim a label the
  // disk lacks.
  if (rc == dos::kOk) std::memcpy(boot_.volume_label, name, sizeof name);
  return rc;
}

// Walks back from an 8.3 entry and deletes the unbroken row of parts in front of it. For an entry
// at 7 with parts at 5 and 6 it marks 6, then 5, and stops at 4.
void Volume::DropLongName(uint32_t slot) {
  Directory& dir = *DirectoryOf(slot);
  for (uint32_t i = IndexOfSlot(slot); i-- > 0;) {
    DirRecord l = dir.records[i];
    if (l.attributes != kAttrLongName || l.name[0] == kEntryDeleted) break;
    l.name[0] = kEntryDeleted;
    StoreRecord(SlotOf(dir.first_cluster, i), l);
  }
}

int Volume::Delete(const std::string& name) { return Delete(Path{name}); }

// Frees the chain and marks the entry and its long name deleted, all in memory. Until a commit
// MediumRecord still shows the file in use, which is what StoreEntry looks for before it takes the
// place again.
int Volume::Delete(const Path& path) {
  if (!Writable()) return dos::kWriteProtect;
  Entry found;
  int rc = Find(path, found);
  if (rc != dos::kOk) return rc;
  DirRecord r = found.record;
  if ((r.attributes & (dos::kAttrDirectory | dos::kAttrReadOnly)) != 0) return dos::kAccessDenied;
  tails_.erase(found.slot);
  std::vector<uint16_t> clusters;
  Chain(r.first_cluster, clusters);
  FreeFrom(clusters, 0, r);
  // Only the first byte of the name is lost; the rest of the record stays in the deleted entry.
  r.name[0] = kEntryDeleted;
  StoreRecord(found.slot, r);
  DropLongName(found.slot);
  return dos::kOk;
}

int Volume::RemoveDirectory(const Path& path) {
  if (path.empty()) return dos::kPathNotFound;  // the root is never removed
  if (!Writable()) return dos::kWriteProtect;
  Entry found;
  int rc = Find(path, found);
  if (rc == dos::kFileNotFound) return dos::kPathNotFound;
  if (rc != dos::kOk) return rc;
  DirRecord r = found.record;
  if ((r.attributes & dos::kAttrDirectory) == 0 || r.first_cluster < kFirstCluster) return dos::kPathNotFound;
  if ((r.attributes & dos::kAttrReadOnly) != 0) return dos::kAccessDenied;
  Directory* dir = nullptr;
  rc = LoadDirectory(r.first_cluster, dir);
  if (rc != dos::kOk) return rc;
  // Empty as DOS's RMDIR sees it: nothing but "." and "..", free entries
  // and the parts of long names of entries gone. Anything else, even an
  // entry no listing shows, keeps the folder and its chain.
  for (const DirRecord& e : dir->records) {
    if (e.name[0] == kEntryEnd) break;
    if (e.name[0] == kEntryDeleted || e.attributes == kAttrLongName || IsDotEntry(e)) continue;
    return dos::kAccessDenied;
  }
  // Copied because dir points into the map element that is about to be erased.
  std::vector<uint16_t> clusters = dir->clusters;
  // What the volume holds of the folder goes with it: its sectors must not
  // be written over the clusters once they are another file's.
  subdirectories_.erase(r.first_cluster);
  FreeFrom(clusters, 0, r);
  r.name[0] = kEntryDeleted;
  StoreRecord(found.slot, r);
  DropLongName(found.slot);
  return dos::kOk;
}

// --- to the medium -------------------------------------------------------------------

uint32_t Volume::DirectorySector(const Directory& dir, uint32_t k) const {
  // Turns the k-th sector of a directory into a sector of the volume. With two sectors a cluster
  // and clusters 5 and 9, sector 3 is the second one of cluster 9: data_start_ + (9 - 2) * 2 + 1,
  // or data_start_ + 15.
  if (dir.first_cluster == 0) return root_start_ + k;
  const uint32_t spc = boot_.sectors_per_cluster;
  return data_start_ + (uint32_t{dir.clusters[k / spc]} - kFirstCluster) * spc + k % spc;
}

// Compares contents and keeps no flag, so a change that was undone again counts as none.
bool Volume::DirectoriesChanged() const {
  if (root_.bytes != root_.medium) return true;
  for (const auto& [cluster, dir] : subdirectories_)
    if (dir.bytes != dir.medium) return true;
  return false;
}

// Brings the medium up to the bytes in memory, the root first. A slot given as unfinished is held
// back, and ordered asks for a barrier ahead of the first directory write; if nothing differs, no
// barrier is made.
int Volume::WriteDirectories(uint32_t unfinished, bool ordered) {
  std::vector<Directory*> dirs{&root_};
  for (auto& [cluster, dir] : subdirectories_) dirs.push_back(&dir);
  bool barrier_done = !ordered;
  for (Directory* dir : dirs) {
    // The unfinished entry is masked in this copy alone. The directory's own bytes keep it, so
    // they still differ from the medium copy afterwards and a later call without the mask writes
    // it.
    std::vector<uint8_t> bytes = dir->bytes;
    // A file still being written has no entry there yet, nor its long
    // name: what the medium held in its place is gone (a file it replaces)
    // or stays (a free entry).
    if (unfinished != kNoSlot && DirectoryOf(unfinished) == dir) {
      uint32_t index = IndexOfSlot(unfinished);
      DirRecord before = MediumRecord(unfinished);
      if (InUse(before)) before.name[0] = kEntryDeleted;
      before.Encode(bytes.data() + size_t{index} * kDirEntryBytes);
      // Goes back over the parts of the file's long name, as DropLongName does, and puts what the
      // medium holds in their place, so that no long name appears there without its entry.
      while (index-- > 0 && dir->records[index].attributes == kAttrLongName &&
             dir->records[index].name[0] != kEntryDeleted)
        std::memcpy(bytes.data() + size_t{index} * kDirEntryBytes, dir->medium.data() + size_t{index} * kDirEntryBytes,
                    kDirEntryBytes);
    }
    if (bytes == dir->medium) continue;
    if (!barrier_done) {
      int rc = Barrier();
      if (rc != dos::kOk) return rc;
      barrier_done = true;
    }
    const uint32_t sectors = static_cast<uint32_t>(bytes.size() / kSectorBytes);
    auto same = [&](uint32_t k) {
      return std::memcmp(bytes.data() + size_t{k} * kSectorBytes, dir->medium.data() + size_t{k} * kSectorBytes,
                         kSectorBytes) == 0;
    };
    // If sectors 0, 1 and 3 changed, this makes two writes: 0 and 1 together, then 3. Sectors that
    // neighbour each other in the directory but not on the device are written apart.
    for (uint32_t k = 0; k < sectors;) {
      if (same(k)) {
        ++k;
        continue;
      }
      // A run of changed sectors that lie side by side on the device.
      uint32_t end = k + 1;
      while (end < sectors && !same(end) && DirectorySector(*dir, end) == DirectorySector(*dir, end - 1) + 1) ++end;
      int rc = WriteSectors(DirectorySector(*dir, k), bytes.data() + size_t{k} * kSectorBytes, end - k);
      if (rc != dos::kOk) return rc;
      // Noted after each run and not at the end, so that after a failure further on the next call
      // does not write this part again. It takes the masked bytes, since those are what the device
      // got.
      std::memcpy(dir->medium.data() + size_t{k} * kSectorBytes, bytes.data() + size_t{k} * kSectorBytes,
                  size_t{end - k} * kSectorBytes);
      k = end;
    }
  }
  return dos::kOk;
}

// --- read back ------------------------------------------------------------------------

}  // namespace plat::fat12
