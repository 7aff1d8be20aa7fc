// DOS file services and the two BIOS disk functions the program uses.
//
// dos::Services is the one place that speaks DOS to the program: drive
// letters, paths such as "A:\DIR\NAME.EXT" or "A:NAME", directory searches
// with the disk transfer area, file handles, delete, drive data, free space,
// and reset/verify. Behind it every drive letter is a dos::Drive provider
// (a host folder, a mounted medium, a folder or image disk changer, or an
// emulated drive in the tests). Failures come back as DOS error codes.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace dos {

// DOS error codes (extended error codes of INT 21h / critical errors).
enum ErrorCode : int {
  kOk = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kArenaTrashed = 7,
  kOutOfMemory = 8,
  kInvalidBlock = 9,
  kBadEnvironment = 10,
  kInvalidAccess = 12,
  kInvalidDrive = 15,
  kCurrentDirectory = 16,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kWriteProtect = 19,
  kUnknownUnit = 20,
  kNotReady = 21,
  kBadCommand = 22,
  kCrcError = 23,
  kBadLength = 24,
  kSeekError = 25,
  kUnknownMedia = 26,
  kSectorNotFound = 27,
  kOutOfPaper = 28,
  kWriteFault = 29,
  kReadFault = 30,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kLockViolation = 33,
  // No free entry for a new name: a full root directory (DOS 3's extended
  // error 82). The program shows it as access denied (75), as a create on a
  // full root reports it, but a copy refused this way may go to the next disk.
  kCannotMakeEntry = 82,
  // The create of a new file (5Bh, and the long-name creates) found a file
  // of that name there already: DOS's extended error 80, which the program
  // shows as access denied (75).
  kFileExists = 80,
};

// File attribute bits.
enum Attribute : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// Access modes of the open call (AL bits 0-2).
enum Access : int { kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2 };

// Layout of the search result record (disk transfer area).
constexpr int kDtaSize = 43;
constexpr int kDtaAttribute = 21;
constexpr int kDtaTime = 22;
constexpr int kDtaDate = 24;
constexpr int kDtaSize32 = 26;
constexpr int kDtaName = 30;  // 13 bytes, zero-terminated

// One directory entry as a provider lists it.
struct DirEntry {
  std::string name;  // the DOS 8.3 name, upper case ("README.TXT")
  uint8_t attributes = 0;
  uint32_t size_bytes = 0;
  uint16_t time = 0;  // DOS packed time
  uint16_t date = 0;  // DOS packed date
  // The entry's own name where the disk keeps one beside the 8.3 name, in
  // UTF-8: a host file's name ("My holiday.jpeg"), the long name of a FAT
  // entry. Empty when there is none.
  std::string long_name;
  // A host link a drive lists as what it is rather than following it (a
  // folder disk read back): never opened.
  bool link = false;
};

// How much room a directory has for the entries of new names, as a FAT
// disk counts it.
struct DirRoom {
  // False for a host file system, whose directories the program does not
  // count: any number of names fit (a full one refuses a create).
  bool counted = false;
  uint32_t longest_run = 0;  // the most entries one new name may take now
  uint32_t end_run = 0;      // the free entries at its end, which a further cluster continues
  uint32_t entries_per_cluster = 0;  // what a further cluster adds; 0 when it cannot grow (a root)
};

// Sectors of the disk in a drive that could not be read (a worn
// diskette), as far as the drive can tell them: a drive that reads its
// disk sector by sector reads a sector that fails again before it gives
// it up.
struct UnreadSectors {
  uint32_t sector = 0;  // the first of them
  // 0: none (or the drive cannot tell). With tries, 1: that sector failed
  // every read of it alone; without, the sectors from `sector` among which
  // a read failed, not read one by one (the disk had failed too many reads
  // by then).
  uint32_t count = 0;
  int tries = 0;
  uint32_t more = 0;  // further sectors after those that could not be read (of a folder)
  // Of a FAT that cannot be read: the same sector of its second copy,
  // which could not be read either (0: none).
  uint32_t copy = 0;
};

// Which host file (or directory) a name or an open file is, and the state
// the checks around a copy compare: the same file, size, modification and
// change time as before. A drive without a host side has none.
struct HostStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size_bytes = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool directory = false;  // a directory, not a file

  bool SameFile(const HostStamp& other) const { return device == other.device && inode == other.inode; }
  friend bool operator==(const HostStamp&, const HostStamp&) = default;
};

// A path inside one drive: the DOS name components from the root, each
// already upper-cased and checked ("." and ".." never appear).
using Path = std::vector<std::string>;

// An open file of a provider. Positions are the caller's (Services keeps
// them per handle).
class File {
 public:
  virtual ~File() = default;
  virtual int ReadAt(uint32_t position, void* buffer, uint32_t count, uint32_t& got) = 0;
  // A write that stores fewer bytes than given (disk full) is not an error:
  // put tells how many were stored.
  virtual int WriteAt(uint32_t position, const void* buffer, uint32_t count, uint32_t& put) = 0;
  virtual int Truncate(uint32_t size_bytes) = 0;
  virtual uint32_t Size() = 0;
  // Commits the file: its data, and then its name, reach stable storage. A
  // file that a create made under a temporary name (or without its
  // directory entry yet) takes its own name here, and keeps it.
  virtual int Sync() = 0;
  // Flushes what the provider buffers. A created file that was not synced
  // takes its own name now, durable only at the drive's next Flush.
  virtual int Close() = 0;
  // Closes a file a create made and takes it away again, whether or not it
  // has its own name yet; what the name held before the create stays or is
  // gone as the provider can manage (a temporary name leaves it untouched).
  // kInvalidFunction where the provider cannot: Services then closes the
  // file and deletes it by name.
  virtual int Discard() { return kInvalidFunction; }
  // Which host file this is now (fstat of the open file); kInvalidFunction
  // where there is none.
  virtual int Stamp(HostStamp& stamp) {
    stamp = {};
    return kInvalidFunction;
  }
  // Which host file this was when it was opened, as the open itself saw
  // it: a provider that kept that look answers without a new one.
  virtual int StampAtOpen(HostStamp& stamp) { return Stamp(stamp); }
  // 57h (set): the file's date and time of last writing, DOS packed, local
  // time. Writes after it may stamp the clock again.
  virtual int SetDateTime(uint16_t date, uint16_t time) {
    (void)date, (void)time;
    return kInvalidFunction;
  }
  // 5707h: its date and time of creation, where the disk keeps one (a FAT
  // entry); kInvalidFunction where it does not (a host file).
  virtual int SetCreationDateTime(uint16_t date, uint16_t time) {
    (void)date, (void)time;
    return kInvalidFunction;
  }
};

// Figures of the disk free space call (36h), each a 16-bit word.
struct FreeSpace {
  uint16_t sectors_per_cluster = 0xFFFF;
  uint16_t available_clusters = 0;
  uint16_t bytes_per_sector = 0;
  uint16_t total_clusters = 0;
};

// Figures of the drive data call (1Ch).
struct DriveData {
  uint16_t total_clusters = 0;
  uint16_t media_word = 0;  // the media descriptor byte and the byte after it
};

// Why the last readiness check of a drive found no disk it can use, as data
// for the words the user reads when giving up at the insert prompt.
struct NotReady {
  enum Cause {
    kNone,          // the last check found a disk (or none was made)
    kNoMedium,      // nothing in the drive
    kNotMounted,    // nothing mounted at a mount point
    kMissing,       // no such device or directory
    kCannotMake,    // a changer's image or folder could not be made
    kUnreadable,    // it cannot be read
    kNoPermission,  // the user may not open it
    kInUse,         // mounted, or opened by another program
    kOddSize,       // a medium of a size none of the diskette formats has
    kNotFat12,      // a medium or image that holds no FAT12 file system
    kDamaged,       // a FAT12 file system whose directory and FAT disagree
    kLink,          // a changer's disk that is a link (or no plain file or folder)
    kDiskOfRun,     // a disk that already took files of this run (the program's own refusal)
    // The erase of the disk could not finish (the program's own refusal):
    // subject is what it stopped at (a DOS path in UTF-8, "" for the disk
    // as a whole), detail why ("read-only", "write-protected").
    kNotErased,
    // Its volume label could not be written (the program's own refusal):
    // detail says why ("write-protected", "its root is full").
    kNotLabelled,
    kBadSector,     // a sector of its boot sector, FAT or root directory that cannot be read or written (detail)
    kMovedThere,    // a disk an earlier run of the record moved files to (the program's own refusal)
    kWriteProtected,  // a disk that refuses every write (the program's own refusal)
  };
  Cause cause = kNone;
  std::string subject;      // the host's name of the device, image, folder or mount point
  std::string detail;       // the host's reason, the size, or what is damaged
  uint32_t format_kib = 0;  // kNotFat12 of a changer's image: the size of its format
  int run_disk = 0;         // kDiskOfRun, kMovedThere: its number in its run (subject: its volume or medium)
                            // kMovedThere: detail is that run's value in the record

  static NotReady Because(Cause cause, std::string subject, std::string detail = {}, uint32_t format_kib = 0) {
    return NotReady{cause, std::move(subject), std::move(detail), format_kib};
  }
};

// One drive letter's provider.
class Drive {
 public:
  virtual ~Drive() = default;
  // Entries of a directory in the order a directory search returns them.
  virtual int List(const Path& directory, std::vector<DirEntry>& entries) = 0;
  // The entries a search for one DOS name (no wildcards) needs: at least
  // the one of that name, if there is one. The default lists them all.
  virtual int ListNamed(const Path& directory, const std::string& name, std::vector<DirEntry>& entries) {
    (void)name;
    return List(directory, entries);
  }
  virtual int Open(const Path& path, int access, std::unique_ptr<File>& file) = 0;
  // Creates the file with the normal attribute, or truncates an existing one.
  virtual int Create(const Path& path, std::unique_ptr<File>& file) = 0;
  // Creates the file only where its name is free (5Bh): 80 when something
  // of that name is there, which stays as it is. The default looks the
  // name up in a listing first.
  virtual int CreateNew(const Path& path, std::unique_ptr<File>& file);
  virtual int Delete(const Path& path) = 0;
  virtual int GetFreeSpace(FreeSpace& space) = 0;
  virtual int GetDriveData(DriveData& data) = 0;
  // BIOS 13h function 00h for this drive's unit. A disk changer inserts its
  // next disk here: it is called once for every readiness check.
  virtual int ResetDisk() { return kOk; }
  // A changer: its next reset puts in the disk the host calls medium (the
  // last disk of a run that goes on, DISK005.IMG), and each reset after
  // that the disk after it. kInvalidFunction where the user changes the
  // disks (a diskette drive) or medium is none of the changer's names.
  virtual int StartAt(const std::string& medium) {
    (void)medium;
    return kInvalidFunction;
  }
  // BIOS 13h function 04h: 0 when the disk can be read.
  virtual int VerifySector() = 0;
  // Why the last readiness check (the reset and verify, or the drive data
  // of a fixed disk) found the drive not ready.
  virtual NotReady WhyNotReady() { return {}; }
  // Everything written so far reaches stable storage.
  virtual int Flush() { return kOk; }
  // The program is about to wait for the user: what the drive keeps open
  // or remembers between calls to save host calls (a directory, a
  // listing) is let go, so the user may unmount, rename or change anything
  // meanwhile and the next call looks afresh.
  virtual void LetGo() {}

  // The host file a path names, following a link to a file as an open does
  // (an empty path: the root directory). kInvalidFunction without a host
  // side.
  virtual int Stamp(const Path& path, HostStamp& stamp) {
    (void)path;
    stamp = {};
    return kInvalidFunction;
  }
  // The host objects that writes to the disk in the drive change: the root
  // directory of a host folder or mounted medium, the image file of an image
  // disk. A source that is one of them, or lies in one, must never be
  // written over. Empty without a host side (or with no disk in).
  virtual void MediumStamps(std::vector<HostStamp>& media) { media.clear(); }
  // Whether a file written earlier is still on the disk in the drive, under
  // that name and with that size, and the disk itself still where it was
  // (a folder still linked, an image still linked under its name). 0, or
  // 2 when the file is gone or differs, 21 when the disk has gone. The
  // default looks the name up in a listing.
  virtual int Confirm(const Path& path, uint32_t size_bytes);
  // The bytes of a file as the medium itself holds them, read past every
  // cache between the program and the medium (the host's page cache, what
  // the drive keeps of the disk in memory): what was committed is put to
  // the medium first, and each read goes to it afresh. 0, or why the file
  // cannot be read back; kInvalidFunction where the drive has no way past
  // its caches.
  virtual int ReadBack(const Path& path, std::vector<uint8_t>& bytes) {
    (void)path;
    bytes.clear();
    return kInvalidFunction;
  }
  // Many files of the disk in the drive read back at once (a disk's
  // copies verified together) and compared with what was written to each:
  // a result for each, in order: 0 when the medium holds exactly those
  // bytes, 23 (CRC error) when it holds others, or why the file cannot be
  // read back. A drive that can read them together (the FAT and
  // directories once, the data in runs) does; the default reads them one
  // by one.
  virtual void ReadBackAndCompare(const std::vector<Path>& paths, const std::vector<std::span<const uint8_t>>& written,
                                  std::vector<int>& results);
  // Whether a file closed without a commit reaches the medium only at the
  // drive's next flush (or when the disk is taken out), so that until then
  // a crash leaves the disk without it. False where the close puts it there
  // (a folder disk's rename, an image file's entry).
  virtual bool ClosedFilesWaitForFlush() { return false; }
  // Whether the root directory of the disk in the drive has no entry left
  // for a new name (a root full of empty files uses no bytes). False for a
  // drive whose root has no such limit.
  virtual bool RootFull() { return false; }
  // The clusters of the disk in the drive that are bad (its FAT marks
  // them, or they were found so while it was written): no file is given
  // one, and free room never counts them. 0 where the drive keeps no FAT.
  virtual uint32_t BadClusters() { return 0; }
  // What the last listing of a directory, search for a file in one, or
  // read of a file met on the disk in the drive that could not be read:
  // the sectors of a directory listed only in part (its other entries
  // were listed), of a directory a name was looked for in vain, or of a
  // read that failed. None where the drive cannot tell.
  virtual UnreadSectors LastUnread() { return {}; }
  // What a program cut off on the disk in the drive left there that no
  // name reaches: on a FAT disk the clusters of chains no entry reaches
  // (free again at the next flush), on a host medium or a folder disk its
  // own temporary files whose programs have gone, in every folder. How many
  // it swept (clusters, files).
  virtual uint32_t SweepLeftovers() { return 0; }
  // Whether the disk in the drive refuses every write as write-protected
  // (a diskette's tab, an image the user may not write, a medium mounted
  // read-only). False with no disk in.
  virtual bool DiskWriteProtected() { return false; }
  // What the host calls the disk in the drive, for a record of where each
  // file went: a changer's DISKnnn or DISKnnn.IMG, a device's path, the
  // directory of a mounted medium or fixed disk. Empty when it has no name.
  virtual std::string MediumName() { return ""; }
  // The host file's own name behind a DOS path (MYHOLI~1.JPE is "My
  // holiday.jpeg"). The default, for a drive without host names, is the
  // DOS name itself.
  virtual int HostName(const Path& path, std::string& name);

  // 39h: makes a directory. 5 when the name is taken, 82 when the disk has
  // no room for it (no entry, no cluster).
  virtual int MakeDirectory(const Path& path) {
    (void)path;
    return kInvalidFunction;
  }
  // Dates a directory, as DOS has no call to (its creation and last
  // writing alike where the disk keeps both); kInvalidFunction where the
  // disk cannot.
  virtual int SetDirectoryDateTime(const Path& path, uint16_t date, uint16_t time) {
    (void)path, (void)date, (void)time;
    return kInvalidFunction;
  }
  // 3Ah: removes an empty directory (a link is never followed). 3 when
  // there is none of that name, 5 when it is not empty (a hidden file
  // stays in it) or may not go.
  virtual int RemoveDirectory(const Path& path) {
    (void)path;
    return kInvalidFunction;
  }
  // The absolute host path of a file of the drive: its folder's real path
  // and its own host name; for a link, what the link names, made absolute
  // against the link's folder (its own links not followed). 2 when there
  // is no such file; kInvalidFunction without a host side.
  virtual int HostPath(const Path& path, std::string& absolute) {
    (void)path;
    absolute.clear();
    return kInvalidFunction;
  }
  // In the manner of the long-name functions (71xxh): a directory, or a new
  // file, under its own name (UTF-8) in a directory; the drive chooses the
  // 8.3 name it stores and tells it. A FAT disk writes long-name entries
  // for it, a host folder takes it as the host name. The file's create
  // never replaces: 80 when that name is taken; 82 when there is no room.
  virtual int MakeDirectoryLong(const Path& parent, const std::string& long_name, std::string& dos_name) {
    (void)parent, (void)long_name, (void)dos_name;
    return kInvalidFunction;
  }
  virtual int CreateLong(const Path& directory, const std::string& long_name, std::string& dos_name,
                         std::unique_ptr<File>& file) {
    (void)directory, (void)long_name, (void)dos_name, (void)file;
    return kInvalidFunction;
  }
  // A new file under the 8.3 name the path ends in, with long_name beside
  // it (a FAT disk's long-name entries): never replaces, 80 when either
  // name is taken, 82 when there is no room. kInvalidFunction where the
  // disk cannot keep a long name beside an 8.3 name it is given.
  virtual int CreateLongAs(const Path& path, const std::string& long_name, std::unique_ptr<File>& file) {
    (void)path, (void)long_name, (void)file;
    return kInvalidFunction;
  }
  // The entry of a directory whose own name (its long name, or else its
  // DOS name) is long_name, ASCII letters compared without their case. 2
  // when there is none. The default looks through a listing.
  virtual int FindLong(const Path& directory, const std::string& long_name, DirEntry& entry);
  // The room of a directory for new names. The default: not counted.
  virtual int DirectoryRoom(const Path& directory, DirRoom& room);
  // The path as the disk itself holds it in 8.3 names, "DOCS\MYHOLI~1.JPE":
  // on a mounted FAT medium the names its kernel gave. The default joins
  // the DOS names.
  virtual int DiskShortPath(const Path& path, std::string& dos_path);
  // Gives the disk in the drive its volume label (up to 11 code page 437
  // bytes): the label entry of its root, and its boot sector's. 5 when its
  // root has no entry left; kInvalidFunction where the disk keeps no label
  // (a host folder).
  virtual int SetVolumeLabel(const std::string& label) {
    (void)label;
    return kInvalidFunction;
  }
  // Which disk is in the drive, as a record of a set tells its disks apart:
  // the volume serial number of a FAT disk (an image, a diskette, a mounted
  // FAT medium) as XXXX-XXXX, the folder of a folder disk. Empty when the
  // disk has none (a fixed disk, no disk in).
  virtual std::string DiskVolume() { return ""; }
};

// The DOS services over a table of drive letters.
class Services {
 public:
  Services();
  ~Services();

  // Maps drive index (0 = A) to a provider.
  void Mount(int drive, std::unique_ptr<Drive> provider);
  Drive* DriveAt(int drive);  // nullptr when not mapped
  // A drive that paths with its letter reach (find, open) but that
  // SelectDrive neither selects nor counts, nor the disk calls by unit.
  void MountHidden(int drive, std::unique_ptr<Drive> provider);

  // 19h: the current drive, 0 = A.
  int CurrentDrive() const;
  // 0Eh: selects the drive when it exists; returns the number of drive
  // letters the system offers (at least 5, as DOS's default LASTDRIVE).
  int SelectDrive(int drive);

  // 4Eh / 4Fh. The record lands in the DTA. A search pattern ending in ":" or
  // "\" gets "*.*" appended. Returns 0, or 18 (no more files), 2, 3, 15 ...
  int FindFirst(const std::string& spec, uint8_t attributes);
  int FindNext();
  // 2Fh: the disk transfer area.
  const uint8_t* Dta() const;

  // 41h.
  int Delete(const std::string& path);

  // Handle functions. Handles are small positive integers.
  int Open(const std::string& path, int access, int& handle);
  int Create(const std::string& path, int& handle);
  // 5Bh: the same for a name nothing on the disk has yet; 80 otherwise.
  int CreateNew(const std::string& path, int& handle);
  int Read(int handle, void* buffer, uint16_t count, uint16_t& got);
  // A write of 0 bytes truncates the file at the current position (as DOS).
  int Write(int handle, const void* buffer, uint16_t count, uint16_t& put);
  // whence: 0 from start, 1 from current, 2 from end; position receives the
  // new position.
  int Seek(int handle, int32_t offset, int whence, uint32_t& position);
  int Commit(int handle);  // 68h: the file's data to stable storage
  int Close(int handle);
  // Closes a handle a create made and takes the file away (File::Discard).
  int Discard(int handle);

  // Host identity: of a file or directory by its DOS name (a directory path
  // may end in "\"), of an open file, and of the disk in a drive (drive
  // numbering as the drive calls: 0 = current, 1 = A ...).
  int Stamp(const std::string& path, HostStamp& stamp);
  int StampOpen(int handle, HostStamp& stamp);
  // File::StampAtOpen of an open file.
  int StampAtOpen(int handle, HostStamp& stamp);
  int MediumStamps(int drive, std::vector<HostStamp>& media);
  // Drive::Confirm for a DOS file name.
  int Confirm(const std::string& path, uint32_t size_bytes);
  // Drive::ReadBack for a DOS file name, and for many of one drive.
  int ReadBack(const std::string& path, std::vector<uint8_t>& bytes);
  void ReadBackAndCompare(const std::vector<std::string>& paths, const std::vector<std::span<const uint8_t>>& written,
                          std::vector<int>& results);
  // Drive::MediumName of a drive (numbered as the drive calls), and
  // Drive::HostName of a DOS file name.
  std::string MediumName(int drive);
  int HostName(const std::string& path, std::string& name);
  // Drive::ClosedFilesWaitForFlush of a drive (numbered as above).
  bool ClosedFilesWaitForFlush(int drive);
  // Drive::DiskVolume of a drive (numbered as above).
  std::string DiskVolume(int drive);
  // Drive::RootFull of a drive (numbered as above).
  bool RootFull(int drive);
  // Drive::SetVolumeLabel of a drive (numbered as above).
  int SetVolumeLabel(int drive, const std::string& label);
  // Drive::BadClusters of a drive (numbered as above).
  uint32_t BadClusters(int drive);
  // Drive::DiskWriteProtected of a drive (numbered as above).
  bool DiskWriteProtected(int drive);
  // Drive::SweepLeftovers of a drive (numbered as above).
  uint32_t SweepLeftovers(int drive);
  // Drive::StartAt of a drive (numbered as above).
  int StartAt(int drive, const std::string& medium);

  // Called before every call that reaches a drive (a search, an open, a
  // read or write, a delete, the disk calls), so the host can bring the
  // terminal up to date before something that may take long.
  void SetBeforeDriveCall(std::function<void()> hook);

  // The long name of the entry the directory search found last (see
  // DirEntry::long_name); empty when it has none.
  const std::string& FoundLongName() const;

  // 39h, and its long-name form: the directory is made under long_name in
  // parent ("A:\DOCS", "A:" for the root) and dos_name gets the 8.3 name
  // the drive chose.
  int MakeDirectory(const std::string& path);
  int MakeDirectoryLong(const std::string& parent, const std::string& long_name, std::string& dos_name);
  // 3Ah: Drive::RemoveDirectory of a DOS directory name.
  int RemoveDirectory(const std::string& path);
  // Drive::HostPath of a DOS file or directory name (a root too: "C:").
  int HostPath(const std::string& path, std::string& absolute);
  // A new file under its own name in a directory, open for reading and
  // writing (716Ch, create new): dos_name gets the 8.3 name the drive
  // chose. Never replaces a file: 80 when the name is taken.
  int CreateLong(const std::string& directory, const std::string& long_name, std::string& dos_name, int& handle);
  // Drive::CreateLongAs for a DOS file name ("A:\PHOTOS\PLAGEA_1.001").
  int CreateLongAs(const std::string& path, const std::string& long_name, int& handle);
  // 5701h: sets an open file's date and time of last writing.
  int SetFileDateTime(int handle, uint16_t date, uint16_t time);
  // 5707h: its date and time of creation.
  int SetFileCreationDateTime(int handle, uint16_t date, uint16_t time);
  // Drive::SetDirectoryDateTime of a DOS directory name ("A:\DOCS").
  int SetDirectoryDateTime(const std::string& path, uint16_t date, uint16_t time);
  // Drive::FindLong, Drive::DirectoryRoom and Drive::DiskShortPath for a
  // DOS directory or file name.
  int FindLong(const std::string& directory, const std::string& long_name, DirEntry& entry);
  int DirectoryRoom(const std::string& directory, DirRoom& room);
  int DiskShortPath(const std::string& path, std::string& dos_path);

  // 1Ch and 36h; drive 0 = the current drive, 1 = A, 2 = B ...
  int GetDriveData(int drive, DriveData& data);
  int GetFreeSpace(int drive, FreeSpace& space);
  // Flushes a drive (drive numbering as above).
  int FlushDrive(int drive);
  // Drive::LetGo of every drive: the program waits for the user.
  void LetGo();

  // BIOS 13h functions 00h and 04h for diskette unit numbers (0 = A).
  int ResetDisk(int unit);
  int VerifySector(int unit);
  // Drive::WhyNotReady of the drive of that unit.
  NotReady WhyNotReady(int unit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// DOS's default FILES=20 less the five standard handles.
constexpr int kMaxOpenFiles = 15;

// DOS packed time (seconds in units of two) and date (years from 1980).
constexpr uint16_t PackDosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}
constexpr uint16_t PackDosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Splits "A:\DIR\NAME" into a drive index (or the current drive) and the
// checked components. Returns 0, 3 (path not found) or 15 (invalid drive).
int ParsePath(const std::string& dos_path, int current_drive, int& drive, Path& path);

// DOS wildcard matching over 11-character blank-padded name and extension
// fields ("*" fills the rest of its field with "?").
bool MatchesPattern(const std::string& pattern, const std::string& name);

}  // namespace dos
