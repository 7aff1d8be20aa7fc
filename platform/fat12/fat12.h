// A FAT12 diskette file system over a block device: the boot sector and its
// parameter block, the two FAT copies, the root directory and the cluster
// chains of its files. No terminal, no program logic, no host calls: the
// image lives behind BlockDevice (a host file or a byte vector) and the clock
// comes in as a function, so the fuzzer and the tests run on memory.
//
// Failures come back as DOS error codes (platform/dos/dos.h). A damaged image
// never makes the module touch bytes outside the device or another file's
// clusters: Open refuses an image whose geometry does not hold together or
// whose directory and FAT disagree, and a chain shorter than its file or a
// garbage directory entry fails the one operation that meets it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/dos/directory_geometry.h"
#include "platform/dos/dos.h"
#include "platform/fat12/diskette_formats.h"
#include "platform/fat12/fat12_names.h"

namespace plat::fat12 {

// The only sector size DOS diskettes use; the module refuses others.
constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kDirEntryBytes = dos::kDirEntryBytes;
constexpr uint32_t kEntriesPerSector = kSectorBytes / kDirEntryBytes;
// 4085 clusters and more make a FAT16 volume; FAT12 ends below.
constexpr uint32_t kMaxClusters = 4084;
// Cluster numbers 0 and 1 are the two reserved FAT entries.
constexpr uint32_t kFirstCluster = 2;
// FAT12 entry values.
constexpr uint16_t kFreeCluster = 0x000;
constexpr uint16_t kBadCluster = 0xFF7;
constexpr uint16_t kEndOfChain = 0xFFF;  // written; 0xFF8..0xFFF all end a chain
constexpr uint16_t kEndOfChainMin = 0xFF8;
// 4084 clusters need 4086 entries of 1.5 bytes: 6129 bytes, 12 sectors. A FAT
// larger than that is not a FAT12 FAT.
constexpr uint32_t kMaxFatSectors = 12;
// DOS formats diskettes with one or two FATs.
constexpr uint32_t kMaxFatCount = 2;
// The largest root directory of the DOS formats is 240 entries; hard disk
// style FAT12 volumes use 512. Anything beyond is not a diskette.
constexpr uint32_t kMaxRootEntries = 1024;
// First name byte of an entry: end of the directory, a deleted entry, and the
// stand-in for a name that really starts with E5h.
constexpr uint8_t kEntryEnd = 0x00;
constexpr uint8_t kEntryDeleted = 0xE5;
constexpr uint8_t kEntryE5Name = 0x05;
// Attribute value of a long-name entry.
constexpr uint8_t kAttrLongName = 0x0F;

// Offsets of the boot sector signature 55h AAh.
constexpr uint32_t kBootSignatureOffset = 510;

// The boot sector and its BIOS parameter block (DOS 4 extended form).
struct BootSector {
  uint8_t jump[3] = {0xEB, 0x3C, 0x90};  // jump over the parameter block
  char oem_name[8] = {};                 // who formatted the disk
  uint16_t bytes_per_sector = 0;         // always 512 here
  uint8_t sectors_per_cluster = 0;       // a power of two
  uint16_t reserved_sectors = 0;         // sectors before the first FAT
  uint8_t fat_count = 0;                 // copies of the FAT
  uint16_t root_entries = 0;             // 32-byte entries of the root
  uint16_t total_sectors16 = 0;          // sectors on the disk, or 0
  uint8_t media = 0;                     // media descriptor
  uint16_t fat_sectors = 0;              // sectors of one FAT
  uint16_t sectors_per_track = 0;        // geometry for the BIOS
  uint16_t heads = 0;
  uint32_t hidden_sectors = 0;           // sectors before this volume
  uint32_t total_sectors32 = 0;          // used when total_sectors16 is 0
  uint8_t drive_number = 0;              // BIOS unit, 0 for diskettes
  uint8_t reserved = 0;
  uint8_t extended_signature = 0;        // 29h: the next three fields hold
  uint32_t volume_serial = 0;
  char volume_label[11] = {};
  char fs_type[8] = {};
  uint16_t signature = 0;                // AA55h at offset 510

  static BootSector Decode(const uint8_t* sector);  // kSectorBytes bytes
  void Encode(uint8_t* sector) const;               // fields only; rest untouched
  uint32_t TotalSectors() const { return total_sectors16 != 0 ? total_sectors16 : total_sectors32; }
};

// One 32-byte directory entry.
struct DirRecord {
  uint8_t name[11] = {};            // blank-padded name and extension
  uint8_t attributes = 0;
  uint8_t nt_reserved = 0;
  uint8_t create_tenths = 0;        // 10 ms units past create_time, 0..199
  uint16_t create_time = 0;         // DOS packed time
  uint16_t create_date = 0;         // DOS packed date
  uint16_t access_date = 0;
  uint16_t first_cluster_high = 0;  // always 0 on FAT12
  uint16_t write_time = 0;
  uint16_t write_date = 0;
  uint16_t first_cluster = 0;
  uint32_t size_bytes = 0;

  static DirRecord Decode(const uint8_t* entry);  // kDirEntryBytes bytes
  void Encode(uint8_t* entry) const;
};

// Where the image lives. Offsets and counts are in bytes; the volume only
// asks for ranges inside SizeBytes().
class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  virtual uint64_t SizeBytes() const = 0;
  virtual int Read(uint64_t offset, void* buffer, size_t count) = 0;         // 0 or 30
  virtual int Write(uint64_t offset, const void* buffer, size_t count) = 0;  // 0, 19 or 29
  virtual int Sync() { return 0; }
  // A write-protected disk: every change fails 19 before anything moves.
  virtual bool ReadOnly() const { return false; }
  // Reads what the medium itself holds, past any cache the host keeps of
  // it (what was written must have been synced first). 1 (invalid
  // function) for a device that has no way past its caches.
  virtual int ReadMedium(uint64_t offset, void* buffer, size_t count) {
    (void)offset, (void)buffer, (void)count;
    return 1;
  }
  // Whether writes land in a cache of the host's (an image file's pages)
  // rather than on a medium that takes time for each sector: then one
  // larger write is cheaper than a few exact ones, even where it puts a
  // sector again, or puts sectors with the bytes they already hold.
  virtual bool CachedWrites() const { return false; }
  // Whether the device is a medium whose own sectors can go bad (a
  // diskette in a drive): a sector that refuses a write, or reads back
  // wrong, is then marked bad and written around. An image file's sectors
  // are the host's: a failure there is the host disk's, and marks nothing.
  virtual bool SectorsOfItsOwn() const { return false; }
};

// An image held in memory.
class MemoryDevice : public BlockDevice {
 public:
  explicit MemoryDevice(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t SizeBytes() const override { return bytes_.size(); }
  int Read(uint64_t offset, void* buffer, size_t count) override;
  int Write(uint64_t offset, const void* buffer, size_t count) override;
  // Memory is the medium: nothing lies between.
  int ReadMedium(uint64_t offset, void* buffer, size_t count) override { return Read(offset, buffer, count); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// An image held in memory that keeps its first bytes (the system area) as
// they are and, past them, only the sectors written with something other
// than zeros; every other sector reads as zeros. A disk whose files are
// zeros costs the memory of its system area and directories alone (the
// plan's empty disks).
class SparseMemoryDevice : public BlockDevice {
 public:
  SparseMemoryDevice(std::vector<uint8_t> first_bytes, uint64_t size_bytes);
  uint64_t SizeBytes() const override { return size_bytes_; }
  int Read(uint64_t offset, void* buffer, size_t count) override;
  int Write(uint64_t offset, const void* buffer, size_t count) override;
  int ReadMedium(uint64_t offset, void* buffer, size_t count) override { return Read(offset, buffer, count); }

 private:
  using Sector = std::array<uint8_t, kSectorBytes>;
  std::vector<uint8_t> first_;
  uint64_t size_bytes_;
  std::vector<std::unique_ptr<Sector>> sectors_;  // past first_, by sector: null while all zeros
};

// A volume opened for reading (a disk read back, perhaps a worn diskette)
// reads past the sectors its medium cannot read: a read that fails is
// made again a track at a time, then sector by sector in a track that
// fails, and a sector is given up once this many reads of it alone have
// failed. The file it lies in fails; a directory is read without it (the
// entries of its other sectors are listed); a sector of the first FAT is
// read from the second copy.
constexpr int kReadTries = 3;
// Reads that fail on a real drive take seconds each: once this many have
// failed on a disk, none is made again. A read that fails then gives up
// at once on the sectors it covers (a directory's among them), and every
// further file costs at most one read that fails.
constexpr uint32_t kMostFailedReads = 64;

// A DOS date and time stamp.
struct Stamp {
  uint16_t date = 0;
  uint16_t time = 0;
  uint8_t tenths = 0;  // 10 ms units past the two-second time, 0..199
};
using Clock = std::function<Stamp()>;

// A path inside the volume: 8.3 names from the root ("DOCS", "MANUAL.TXT").
using Path = std::vector<std::string>;

// Where an entry lies: the first cluster of its directory (0 for the root)
// in the high half, its index there in the low half. A root entry's slot is
// its index.
constexpr uint32_t SlotOf(uint16_t directory_cluster, uint32_t index) {
  return (uint32_t{directory_cluster} << 16) | index;
}
constexpr uint16_t DirectoryOfSlot(uint32_t slot) { return static_cast<uint16_t>(slot >> 16); }
constexpr uint32_t IndexOfSlot(uint32_t slot) { return slot & 0xFFFF; }
// The most entries a directory may have: an index must fit its half of a
// slot (and FAT allows no more).
constexpr uint32_t kMaxDirectoryEntries = 65536;

// One file or directory as the volume lists it.
struct Entry {
  uint32_t slot = 0;  // see SlotOf
  std::string name;   // 8.3 name, "README.TXT"
  DirRecord record;
  // The name readers show, in UTF-8, where it is not the 8.3 name itself:
  // the long name its long-name entries spell, or the 8.3 name in the case
  // its case bits give ("readme.txt"); empty otherwise.
  std::string long_name;
};

// What the directory and the FAT of a disk disagree on, as found when it is
// opened: a chain that would let a new file's clusters fall on an older
// file's data.
struct Damage {
  enum Kind {
    kNone,
    kFreeCluster,  // the entry's chain uses a cluster the FAT marks free
    kOutOfRange,   // its chain (or first cluster) names a cluster not on the disk
    kLoop,         // its chain comes back to a cluster it already passed
    kShared,       // two entries' chains meet in a cluster
  };
  Kind kind = kNone;
  std::string name;   // the entry (8.3 name) whose chain is wrong
  std::string other;  // kShared: the entry that has the cluster too
  uint32_t cluster = 0;
};
// The damage in a few words ("REPORT.TXT uses cluster 5, which the FAT
// marks free"); "" for none.
std::string DescribeDamage(const Damage& damage);

// An opened FAT12 volume.
//
// While the disk is in, the FAT and the directories the volume has read
// (the root, and the subdirectories a path went through) live in memory
// and reach the device only at a commit (Sync, or Publish without the
// syncs), or when a freed cluster or directory entry is about to be used
// again.
// File data goes out as it is written, in whole sectors along runs of
// adjacent clusters; the last, partial sector of a file waits in memory
// until more data completes it or the file is closed. A commit writes, in
// this order: the data still held, the FAT sectors that give clusters to
// files and directories (the changed sectors of the first copy, then of
// the second), then the changed directory sectors, then the FAT sectors
// that take clusters away (first copy first again), with the device synced
// between the steps. A directory's new cluster goes to the device zeroed (a
// new directory's with its "." and "..") before any FAT sector gives it,
// and a cluster added to an existing directory is synced before that. (A
// freed cluster or entry that is wanted again before a commit brings a
// commit of its own first, in which the file being written has no entry
// yet.) So whatever moment the medium is cut off, it holds at most lost
// clusters, or FATs that differ where the first already holds the change
// (fsck.fat goes by the first): never an entry whose chain or data is not
// yet there, nor a deleted file's clusters under a live entry.
class Volume {
 public:
  static constexpr uint32_t kNoSlot = 0xFFFFFFFF;

  // Checks the boot sector and the parameter block, loads the first FAT
  // and the root directory and checks that they agree. 26 (unknown media)
  // for an image that is not a FAT12 diskette, 30 when the device cannot be
  // read, 23 (CRC error) for a file system whose directory and FAT
  // disagree: its damage, when asked for, says how. Such a disk is not
  // written: a new file could land on the clusters of one it holds.
  static int Open(BlockDevice& device, Clock clock, std::unique_ptr<Volume>& volume, Damage* damage = nullptr);
  // Opens the volume to read what it holds, as a restore reads a disk,
  // whether or not its directory and FAT agree: every change fails as on a
  // write-protected disk (19), and an entry whose chain is damaged (see
  // Damage; both files of a shared cluster, a folder that leads back into
  // the tree) is listed but cannot be read (23), nor can what is inside such
  // a folder. damages gets each damage found, in the order of the
  // directories. 26 or 30 as Open.
  // Sectors it cannot read are read past (see kReadTries): 30 only when
  // the boot sector cannot be read, or a sector of the FAT in neither of
  // its copies; unread, when given, then says which.
  static int OpenForReading(BlockDevice& device, std::unique_ptr<Volume>& volume,
                            std::vector<Damage>* damages = nullptr, dos::UnreadSectors* unread = nullptr);
  // Whether the entry of that slot was found damaged by OpenForReading.
  bool Damaged(uint32_t slot) const;
  // Opened for reading: what the last List, Find or Read met that could
  // not be read (dos::Drive::LastUnread): the sectors of the directory
  // listed, or of the one a name was not found in, or of the read that
  // failed. None when it met none.
  const dos::UnreadSectors& LastUnread() const { return last_unread_; }

  // Root directory files and subdirectories in on-disk order; long-name,
  // deleted and volume label entries are skipped, and so are entries whose
  // name holds control characters.
  std::vector<Entry> ListRoot() const;
  // The entry of that 8.3 name in the root (compared without regard to
  // case), or false.
  bool Find(const std::string& name, Entry& entry) const;

  // The same for any directory: its files and subdirectories ("." and ".."
  // left out), with their long names. 3 when the path is no directory, 23
  // when a directory's chain is broken.
  int List(const Path& directory, std::vector<Entry>& entries);
  // The entry of a path; 2 when the last name is missing, 3 when a
  // directory on the way is.
  int Find(const Path& path, Entry& entry);
  // The entry of a directory whose shown name (long name, or 8.3 name in
  // its case) is that host name, compared without regard to the case of
  // ASCII letters. 2 when there is none.
  int FindLong(const Path& directory, const std::string& host_name, Entry& entry);

  // Creates the file with the normal attribute or truncates an existing
  // one to zero. 3 for a name that is not a valid 8.3 name, 5 for a
  // directory, a read-only file or a full root directory. The entry is the
  // volume's at once and the medium's at the next commit.
  int Create(const std::string& name, Entry& entry);
  // The same in any directory; a subdirectory grows by a cluster when it
  // has no free entry.
  int Create(const Path& path, Entry& entry);
  // Creates a new file under a host name in a directory: the volume
  // chooses its 8.3 name (the name itself when it fits an 8.3 entry with
  // case bits, else the first alias free there, MYHOLI~1.JPE) and writes
  // the long-name entries before it. 80 (file exists) when a file or
  // directory of that shown name is there already: nothing is replaced. 5
  // when the root has no run of free entries for it.
  int CreateLong(const Path& directory, const std::string& host_name, Entry& entry);
  // Creates a new file under the 8.3 name the path ends in, with the host
  // name beside it as its long name (none where the 8.3 name with case
  // bits shows it): a file whose 8.3 name is fixed elsewhere (a piece a
  // batch file names) that readers of long names still show by its own.
  // 80 when a file or directory has either name there; 5 when there is no
  // room; 3 for a name that is no 8.3 name.
  int CreateLongAs(const Path& path, const std::string& host_name, Entry& entry);
  // Makes a directory (39h): one cluster, zeroed and holding "." and "..",
  // is written to the device before the FAT gives it, and the parent's
  // entry follows at the commit. 5 when the name is taken or no room is
  // left.
  int MakeDirectory(const Path& path);
  // The same under a host name, with the 8.3 name chosen as CreateLong
  // does; entry is the new directory's.
  int MakeDirectoryLong(const Path& parent, const std::string& host_name, Entry& entry);
  // The room a directory has for the entries of new names. 3 when the
  // path is no directory.
  struct Room {
    uint32_t longest_run = 0;  // the most entries one new name can take now
    uint32_t end_run = 0;      // the free entries at its end, which a further cluster continues
    // What a further cluster holds; 0 for the root, which never grows.
    uint32_t entries_per_cluster = 0;
  };
  int DirectoryRoom(const Path& directory, Room& room);
  // Gives the file of that slot its date and time of last writing, as DOS
  // function 57h sets them (later writes would stamp the clock again).
  int SetDateTime(uint32_t slot, uint16_t date, uint16_t time);
  // The same for its date and time of creation (5707h): bytes 14-17 of
  // its entry, which DOS's DIR shows.
  int SetCreationDateTime(uint32_t slot, uint16_t date, uint16_t time);
  // Dates a directory: its entry's creation and last writing (and its
  // access date), and the same in its "." and ".." entries, which a
  // listing of it shows beside its files. 3 when the path is no directory.
  int SetDirectoryDateTime(const Path& path, uint16_t date, uint16_t time);
  // Reads from the file in that slot at position; got is the bytes read
  // (fewer at the end of the file). 23 when the chain breaks before its size.
  int Read(uint32_t slot, uint32_t position, void* buffer, uint32_t count, uint32_t& got);
  // Writes at position, growing the chain; a gap before position is filled
  // with zeros. A full disk stores what fits: put is then less than count.
  int Write(uint32_t slot, uint32_t position, const void* buffer, uint32_t count, uint32_t& put);
  // Cuts or extends (with zeros) the file to size_bytes.
  int Truncate(uint32_t slot, uint32_t size_bytes);
  // Frees the chain and marks the entry deleted, with its long-name
  // entries. 2 when missing, 5 for a directory or a read-only file.
  int Delete(const std::string& name);
  int Delete(const Path& path);
  // Removes an empty directory (3Ah): its chain freed, its entry and long
  // name deleted. 3 when the path is no directory, 5 when it holds
  // anything but "." and ".." (a hidden or system file, a label, an entry
  // it cannot read) or is read-only.
  int RemoveDirectory(const Path& path);
  // The file of that slot is closed: the data it still holds in memory goes
  // to the device. Its entry waits for the next commit.
  int Close(uint32_t slot);
  // Takes away a file a create made: its clusters are freed and its entry
  // dropped. An older file the create truncated comes back when nothing on
  // the medium has changed since; otherwise it is gone too.
  int Discard(uint32_t slot);
  // Gives the disk the volume label (up to 11 code page 437 bytes, padded
  // with blanks): the label entry of the root (the one there, renamed, or
  // a new one, which takes a root entry), written at the next commit, and
  // the label field of a boot sector of the DOS 4 form, written at once.
  // 5 when the root has no entry left for it.
  int SetLabel(const std::string& label);
  // The label of the root's label entry, blanks and all; "" for none.
  std::string Label() const;
  // The current record of a slot.
  const DirRecord& Record(uint32_t slot) const;

  uint32_t FreeClusters() const;
  // The clusters that are bad: marked so in the FAT (0xFF7), or found so
  // by this volume and still held by a file, which marks them as it lets
  // go of them (its discard or delete). On a device of sectors of its own
  // (BlockDevice::SectorsOfItsOwn) a cluster is found bad when the medium
  // refuses a write of it (each cluster of a write that failed is written
  // again on its own, to tell the bad ones from the rest) or, in a
  // read-back, cannot be read or gives other bytes than were written.
  // Free room never counts them, and no file is given one again.
  uint32_t BadClusters() const { return bad_clusters_ + static_cast<uint32_t>(found_bad_.size()); }
  // No root entry is free (neither unused nor deleted) for a new name.
  bool RootFull() const;
  uint32_t TotalClusters() const { return cluster_count_; }
  uint32_t SectorsPerCluster() const { return boot_.sectors_per_cluster; }
  uint32_t ClusterBytes() const { return boot_.sectors_per_cluster * kSectorBytes; }
  uint8_t Media() const { return boot_.media; }
  const BootSector& Boot() const { return boot_; }
  // Bytes from the start of the device to the first data cluster: the boot
  // sector, the FATs and the root directory.
  uint64_t SystemAreaBytes() const { return uint64_t{data_start_} * kSectorBytes; }
  // The FAT entry of a cluster (for checks).
  uint16_t FatEntry(uint32_t cluster) const;

  // The bytes of the root file of that name as the medium holds them: its
  // entry in the root directory, its chain in the first FAT and the data
  // of its clusters are all read afresh with BlockDevice::ReadMedium, none
  // taken from what the volume keeps in memory. What was written and not
  // yet synced is synced first; what the volume has not committed is not
  // on the medium. 2 when the medium has no such file, 23 when its chain
  // does not match its size, or the device's code.
  int ReadBack(const std::string& name, std::vector<uint8_t>& bytes);
  // The same for a file in any directory: each directory on the way is
  // read afresh from the medium too.
  int ReadBack(const Path& path, std::vector<uint8_t>& bytes);
  // The same for many files at once, as a disk's copies are verified: the
  // FAT and each directory on the way are read once, and the files'
  // clusters in the order they lie on the disk, each run of adjacent ones
  // in one read. One result per path; the call itself fails only when the
  // FAT or the root cannot be read.
  struct FileBack {
    int rc = 0;
    std::vector<uint8_t> bytes;
  };
  int ReadBack(const std::vector<Path>& paths, std::vector<FileBack>& files);
  // The same read compared with what was written to each file: a result
  // for each, 0 when the medium holds exactly those bytes, 23 when it
  // holds others (or another length), or why the file cannot be read back.
  int CompareWithMedium(const std::vector<Path>& paths, const std::vector<std::span<const uint8_t>>& written,
                        std::vector<int>& results);

  // Commits everything: the medium holds what the volume holds, and the
  // device is synced.
  int Sync() { return Commit(true); }
  // Writes what the volume holds to the device in the order of a commit,
  // without syncing it between the steps or at the end: the medium has it
  // as soon as the device's writes are seen (an image file read by another
  // program, or left behind by a killed one), and it is durable at the next
  // Sync. A file still open for writing gets its entry as it stands, so
  // this is for a moment when none is.
  int Publish() { return Commit(false, kNoSlot, false); }
  // Whether anything is held that the medium does not have yet.
  bool Pending() const;
  // Frees the clusters of chains no directory entry reaches, as a run cut
  // off between a file's data and its entry leaves them (fsck's "lost
  // clusters"); bad clusters keep their mark. The FAT reaches the medium at
  // the next commit. The number of clusters taken back: none while
  // anything is held that the medium lacks, nor when a directory cannot be
  // read or disagrees with the FAT.
  uint32_t TakeBackLostClusters();

 private:
  // Sectors a read could not read, in runs; alone: each failed kReadTries
  // reads of it alone (else the disk had failed too many reads to try).
  struct UnreadRun {
    uint32_t first = 0, count = 0;
    bool alone = false;
  };
  // The last partial sector of a file, kept for the write that continues
  // it: bytes [at, at + length) of the file, at a multiple of the sector
  // size. On a device of cached writes it is on the device already
  // (written), elsewhere it goes out with the next write or the close.
  struct Tail {
    uint32_t at = 0;
    uint32_t length = 0;
    bool written = false;
    uint8_t bytes[kSectorBytes] = {};
  };

  Volume(BlockDevice& device, Clock clock) : device_(device), clock_(std::move(clock)) {}
  int Load();
  // The FAT and root of a volume opened for reading, past the sectors
  // that cannot be read.
  int LoadForReading();
  // The first disagreement of the directories' entries (the root's and,
  // below it, every folder's) with the FAT.
  Damage FindDamage() const;
  // Where the directories' entries and the FAT disagree: each damage (or
  // the first only), the slots of the entries it makes unreadable, the
  // claimant of each cluster (kNoSlot for none), and whether every folder
  // could be read.
  struct DamageSurvey {
    std::vector<Damage> found;
    std::set<uint32_t> slots;
    std::vector<uint32_t> owner;
    bool all_read = true;
  };
  DamageSurvey SurveyDamage(bool first_only) const;
  // Follows a chain for the entry names[me], taking its clusters in owner;
  // false at the first cluster that is not the entry's to take.
  bool ClaimChain(uint16_t first, uint32_t me, std::vector<uint32_t>& owner, const std::vector<std::string>& names,
                  Damage& damage) const;
  // The entries of a folder's chain as the device holds them.
  int ReadDirectoryRecords(uint16_t first_cluster, std::vector<DirRecord>& records) const;
  void SetFatEntry(uint32_t cluster, uint16_t value);
  // The clusters of a chain in a FAT in order; 23 when it loops or leaves
  // the disk.
  int ChainIn(const std::vector<uint8_t>& fat, uint16_t first, std::vector<uint16_t>& clusters) const;
  int Chain(uint16_t first, std::vector<uint16_t>& clusters) const { return ChainIn(fat_, first, clusters); }
  // Grows the chain of the file in slot to hold want clusters as far as
  // free clusters last.
  int Grow(uint32_t slot, DirRecord& record, std::vector<uint16_t>& clusters, size_t want);
  // The first of the longest runs of free clusters (0 when none is free),
  // as the FAT has them.
  uint32_t LargestFreeRun() const;
  // Lets go of the clusters of a chain from index keep on: free again, or
  // marked bad where they were found bad.
  void FreeFrom(std::vector<uint16_t>& clusters, size_t keep, DirRecord& record);
  // Transfers bytes [position, position + count) of a chain, by runs of
  // adjacent clusters.
  int Transfer(const std::vector<uint16_t>& clusters, uint32_t position, uint8_t* buffer,
               uint32_t count, bool writing);
  // A write of n bytes at `at` from the start of cluster `first` (and the
  // clusters after it) failed with rc: each cluster's part is written again
  // on its own, and those the medium refuses are found bad. A medium that
  // refuses every one of them and cannot give its boot sector back either
  // has failed as a whole: 21 (not ready), and nothing is found bad.
  // Otherwise rc, or 0 when every part went out this time.
  int WriteAround(uint16_t first, uint32_t at, const uint8_t* bytes, uint32_t n, int rc);
  // The clusters [first, first + count) of a transfer that failed, tried
  // again with again(cluster, n) a track's worth at a time, and cluster by
  // cluster in a track that fails: refused gets those that fail alone.
  void TryAgain(uint16_t first, uint32_t count, const std::function<int(uint16_t, uint32_t)>& again,
                std::vector<uint16_t>& refused);
  // Whether a failure of the device is one of the medium's sectors (write
  // or read fault, CRC error, sector not found) rather than the drive's or
  // the disk's as a whole (not ready, write-protected).
  static bool SectorFault(int rc);
  // The medium still answers: its boot sector can be read.
  bool MediumAnswers();
  // A cluster whose data the medium failed.
  void FoundBad(uint16_t cluster);
  uint64_t ClusterOffset(uint16_t cluster) const;
  // Puts count bytes (zeros when data is null) into the file at position,
  // within clusters it already has; size_bytes is the file's size before.
  int Store(uint32_t slot, const std::vector<uint16_t>& clusters, uint32_t size_bytes,
            uint32_t position, const uint8_t* data, uint32_t count);
  // Writes a file's held partial sector to the device.
  int WriteTail(uint32_t slot);
  int WriteTails();
  // Writes the sectors of a FAT image that differ from the medium's first
  // FAT to the first copy, then to the others, and takes them as the
  // medium's.
  int WriteFat(const std::vector<uint8_t>& fat);
  // The FAT now on the medium.
  void TakeAsMedium(const std::vector<uint8_t>& fat);
  // Both copies in one write, over the sectors from the first that
  // changed in the first copy to the last that changed in the second.
  int WriteFatSpan(const std::vector<uint8_t>& fat, const std::function<bool(uint32_t)>& changed);
  // Makes the medium hold what the volume holds (see the class comment);
  // durable: the device is synced at the end. The file in slot unfinished,
  // if any, keeps what the medium has in its entry's place. Unordered: no
  // sync between the steps either.
  int Commit(bool durable, uint32_t unfinished = kNoSlot, bool ordered = true);
  int Barrier();
  int WriteSectors(uint32_t first, const uint8_t* bytes, uint32_t count);
  void StoreRecord(uint32_t slot, const DirRecord& record);
  DirRecord MediumRecord(uint32_t slot) const;
  bool Writable() const;
  Stamp Now() const;

  // A directory the volume has read: the root, or a subdirectory by the
  // first cluster of its chain.
  struct Directory {
    uint16_t first_cluster = 0;      // 0: the root
    std::vector<uint16_t> clusters;  // its chain; empty for the root
    std::vector<uint8_t> bytes;      // its entries as the volume has them
    std::vector<uint8_t> medium;     // ... and as the medium holds them
    std::vector<DirRecord> records;
    // Opened for reading: the sectors of it that could not be read.
    std::vector<UnreadRun> unread;
  };
  // The directory of a slot, or nullptr when it is not one the volume read.
  Directory* DirectoryOf(uint32_t slot);
  const Directory* DirectoryOf(uint32_t slot) const;
  bool ValidSlot(uint32_t slot) const;
  // The directory of a path; 3 when a name on the way is no directory.
  int Walk(const Path& directory, Directory*& dir);
  // Reads a subdirectory's chain; 23 when it is broken or too long.
  int LoadDirectory(uint16_t first_cluster, Directory*& dir);
  // Reads sectors [first, first + count) into out as a volume opened for
  // reading does (see kReadTries): 0 when every one was read; when some
  // could not be, their runs in unread (their bytes zeros) and the fault's
  // code; the device's code when it failed otherwise (not ready). With
  // first_only the reading stops at the first sector that cannot be read.
  int ReadSectors(uint32_t first, uint32_t count, uint8_t* out, bool first_only,
                  std::vector<UnreadRun>& unread) const;
  // The same for bytes anywhere on the device; last_unread_ says what
  // could not be read.
  int ReadBytes(uint64_t offset, uint8_t* out, uint32_t count);
  // A directory's chain read into bytes as a volume opened for reading
  // reads it: a sector that cannot be read holds no entry (its entries
  // read as deleted ones), and goes to unread.
  int ReadDirectoryBytes(const std::vector<uint16_t>& clusters, std::vector<uint8_t>& bytes,
                         std::vector<UnreadRun>& unread) const;
  static dos::UnreadSectors Describe(const std::vector<UnreadRun>& runs);
  // A run of `count` free entries, taking what lies past the end marker
  // and growing a subdirectory when it has none; 5 when there is no room.
  int FreeRun(Directory& dir, uint32_t count, uint32_t& index);
  int GrowDirectory(Directory& dir);
  // Stores a new entry (and the long-name entries before it) at a free
  // run; the entry's slot comes back in entry.
  int PlaceEntry(Directory& dir, const std::u16string& long_name, const DirRecord& record, Entry& entry);
  static uint32_t EntriesFor(const std::u16string& long_name);
  // Stores the entry at a run FreeRun found.
  int StoreEntry(Directory& dir, uint32_t first, const std::u16string& long_name, const DirRecord& record,
                 Entry& entry);
  // The 8.3 name, case bits and long name a host name gets in dir; 80
  // when a file of that shown name is there already.
  int NameFor(Directory& dir, const std::string& host_name, uint8_t name[11], uint8_t& case_bits,
              std::u16string& long_name);
  // Truncates the file of an existing entry for a create.
  int TruncateForCreate(uint32_t slot, Entry& entry);
  int MakeDirectoryIn(Directory& parent, const std::u16string& long_name, DirRecord record, Entry& entry);
  // The first count bytes of a chain as the medium holds them.
  int ReadMediumClusters(const std::vector<uint16_t>& clusters, uint32_t count, uint8_t* out);
  // The entry of a path as the medium holds it, with the FAT read from it
  // and the directories read so far (by their path, "" the root).
  int FindOnMedium(const std::vector<uint8_t>& fat, std::map<std::string, std::vector<uint8_t>>& folders,
                   const Path& path, DirRecord& found);
  // Reads the files of those paths from the medium: for each, why it
  // cannot be read (rcs) or its size; then take(file, cluster, at, data,
  // n) for each of its clusters' bytes, in the order the clusters lie. A
  // run of clusters that cannot be read is read again cluster by cluster:
  // a cluster that still cannot be read is found bad and fails only its
  // own file.
  using TakeCluster = std::function<void(size_t, uint16_t, uint32_t, const uint8_t*, uint32_t)>;
  int ReadMediumFiles(const std::vector<Path>& paths, std::vector<int>& rcs, std::vector<uint32_t>& sizes,
                      const TakeCluster& take);
  void ListInto(const Directory& dir, std::vector<Entry>& entries) const;
  bool FindIn(const Directory& dir, const uint8_t name[11], uint32_t& index) const;
  // Marks the long-name entries before a slot deleted.
  void DropLongName(uint32_t slot);
  // Writes the sectors of every directory that differ from the medium's;
  // the file in slot unfinished keeps what the medium has.
  int WriteDirectories(uint32_t unfinished, bool ordered);
  bool DirectoriesChanged() const;
  // A directory's sector k as a sector number of the device.
  uint32_t DirectorySector(const Directory& dir, uint32_t k) const;
  // The data sectors of a new directory cluster go out now: the FAT must
  // not give it before they are on the medium.
  int WriteDirectoryCluster(uint16_t cluster, const uint8_t* bytes);

  BlockDevice& device_;
  Clock clock_;
  BootSector boot_;
  uint32_t fat_start_ = 0, root_start_ = 0, root_sectors_ = 0, data_start_ = 0;
  uint32_t cluster_count_ = 0;
  std::vector<uint8_t> fat_;           // the first FAT copy as the volume has it
  std::vector<uint8_t> fat_medium_;    // ... and as the medium holds it
  // Counted as the FAT changes, not by a look at every entry: the free
  // clusters, and those of them still in use on the medium (freed since
  // the last commit).
  uint32_t free_clusters_ = 0;
  uint32_t freed_on_medium_ = 0;
  // The clusters the FAT marks bad, counted as it changes; and those found
  // bad that a file still holds (see BadClusters).
  uint32_t bad_clusters_ = 0;
  std::set<uint16_t> found_bad_;
  // Bit c: cluster c is free in the FAT; kept with it, so that a new file's
  // place is found without decoding every entry.
  std::vector<uint64_t> free_map_;
  Directory root_;
  std::map<uint16_t, Directory> subdirectories_;  // by first cluster, as read
  std::map<uint32_t, Tail> tails_;     // by slot
  // Files a create truncated, as the medium still holds them, by slot, until
  // the next commit: a discard brings them back.
  std::map<uint32_t, DirRecord> replaced_;
  bool unsynced_ = false;              // written since the device's last sync
  // Opened for reading whatever it holds (OpenForReading): never written,
  // and the entries found damaged are not read, nor entered.
  bool reading_only_ = false;
  std::set<uint32_t> damaged_slots_;
  // Opened for reading: the sectors given up (each after kReadTries reads
  // of it alone), which are not read again; the reads that failed; what
  // the last call met that could not be read; and, when the volume could
  // not be opened, what of its system area could not be.
  mutable std::set<uint32_t> unreadable_;
  mutable uint32_t failed_reads_ = 0;
  dos::UnreadSectors last_unread_;
  dos::UnreadSectors system_unread_;
};

// The bytes of a freshly formatted, empty diskette of that format: boot
// sector with the standard parameter block, serial number and signature,
// both FATs holding only the media entries, an empty root directory.
std::vector<uint8_t> FormatImage(const DisketteFormat& format, uint32_t volume_serial);
// The first SystemAreaBytes of such an image.
std::vector<uint8_t> FormatSystemArea(const DisketteFormat& format, uint32_t volume_serial);
// The bytes of a fresh image of that format before its data area (boot
// sector, FATs, root directory); the rest of it is zeros.
uint64_t SystemAreaBytes(const DisketteFormat& format);

// The part of a diskette's system area that a sector lies in, by the
// layout its boot sector gives: "the boot sector", "the reserved sectors",
// "the FAT" (either copy), "the root directory"; "" for a sector of the
// data area.
std::string SystemAreaPart(const BootSector& boot, uint32_t sector);

// A volume serial number as DOS shows it, high word first: "5D98-9938".
std::string VolumeSerialText(uint32_t volume_serial);
// The serial of a boot sector that holds one (the extended parameter
// block's signature 28h or 29h) as that text; "" otherwise.
std::string VolumeSerialText(const BootSector& boot);

// Splits "NAME.EXT" into the 11 blank-padded bytes of an entry; false when
// it is not a valid DOS 8.3 name.
bool ToDirName(const std::string& name, uint8_t out[11]);
// The 8.3 name of an entry's 11 bytes ("README  TXT" is "README.TXT").
std::string FromDirName(const uint8_t name[11]);

}  // namespace plat::fat12
