// Drives whose disks are host directories: a fixed disk (DIR), removable
// media mounted at a directory (mount:DIR), and one folder disk of a disk
// changer, which keeps the space accounts of a FAT12 diskette.
//
// Every path stays below the drive's root: each step is an openat() of a
// name the directory listing gave, never following a link to a directory,
// and the final name of a write or delete is never followed either. A
// created file is written under a hidden temporary name in its directory
// and takes its own name at its commit or close; a flush commits the whole
// disk at once.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fat12/diskette_formats.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/host_files/process_probe.h"

namespace plat {

// Free-space figures of a host file system as the 36h call can hold them:
// 512-byte sectors, the smallest cluster of 1 to 64 sectors whose count
// fits in a word, and counts clamped to 65535 clusters, so a drive larger
// than 64 x 512 x 65535 bytes (about 2 GiB) shows that much, as DOS shows
// a drive beyond its reach.
dos::FreeSpace ClampedFreeSpace(uint64_t total_bytes, uint64_t free_bytes);

// Who the program runs as, for the read-only attribute of listed files.
struct HostUser {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // supplementary groups
};
const HostUser& CurrentHostUser();

// Whether a regular file with these mode bits and owner is one the user may
// not write: a file without any write bit, or on a read-only file system,
// is read-only even for the superuser; anybody else goes by the owner,
// group or other bits that apply to them.
bool IsReadOnlyFor(uint32_t mode, uint32_t owner_uid, uint32_t owner_gid, const HostUser& user,
                   bool read_only_file_system);

class HostDrive : public dos::Drive {
 public:
  enum class Kind { kFixed, kMount, kFolderDisk };

  static std::unique_ptr<HostDrive> Fixed(const std::string& root);
  static std::unique_ptr<HostDrive> Mount(const std::string& root);
  static std::unique_ptr<HostDrive> FolderDisk(const std::string& root, const DisketteFormat& format);
  ~HostDrive() override;

  const std::string& Root() const { return root_; }
  // Whether the root can be used now (for mount: something is mounted).
  bool Ready();

  int List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) override;
  // A search for one name looks at the directory's names and at that one
  // file, not at every file.
  int ListNamed(const dos::Path& directory, const std::string& name, std::vector<dos::DirEntry>& entries) override;
  int Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) override;
  int Create(const dos::Path& path, std::unique_ptr<dos::File>& file) override;
  int CreateNew(const dos::Path& path, std::unique_ptr<dos::File>& file) override;
  int Delete(const dos::Path& path) override;
  int GetFreeSpace(dos::FreeSpace& space) override;
  int GetDriveData(dos::DriveData& data) override;
  int VerifySector() override;
  // Why the root could not be used when it was last looked at.
  dos::NotReady WhyNotReady() override { return why_not_ready_; }
  int Flush() override;
  int ResetDisk() override;
  int Stamp(const dos::Path& path, dos::HostStamp& stamp) override;
  void MediumStamps(std::vector<dos::HostStamp>& media) override;
  int Confirm(const dos::Path& path, uint32_t size_bytes) override;
  // fsync and posix_fadvise(POSIX_FADV_DONTNEED) on the file, then a read.
  int ReadBack(const dos::Path& path, std::vector<uint8_t>& bytes) override;
  // A folder disk's own folder name (DISK001); the root directory, as an
  // absolute path, of a fixed disk or mounted medium.
  std::string MediumName() override;
  int HostName(const dos::Path& path, std::string& name) override;
  // A file or folder under its own name: a folder disk counts its entries
  // as a FAT diskette holds the long name; a mounted FAT medium writes
  // them itself.
  int MakeDirectory(const dos::Path& path) override;
  // A folder that still holds a host file of any kind (a hidden one, a
  // temporary file of a copy) stays.
  int RemoveDirectory(const dos::Path& path) override;
  // A host folder keeps its time of last writing alone (as local time).
  int SetDirectoryDateTime(const dos::Path& path, uint16_t date, uint16_t time) override;
  int MakeDirectoryLong(const dos::Path& parent, const std::string& long_name, std::string& dos_name) override;
  int HostPath(const dos::Path& path, std::string& absolute) override;
  int CreateLong(const dos::Path& directory, const std::string& long_name, std::string& dos_name,
                 std::unique_ptr<dos::File>& file) override;
  // A folder disk's directories are counted as a FAT diskette's; those of
  // a host file system are not.
  int DirectoryRoom(const dos::Path& directory, dos::DirRoom& room) override;
  // On a mounted FAT medium, the 8.3 names its kernel gave.
  int DiskShortPath(const dos::Path& path, std::string& dos_path) override;
  // A folder disk's folder (as an absolute path); the serial number of a
  // mounted FAT medium, as its kernel tells it; "" for a fixed disk.
  std::string DiskVolume() override;
  // A folder disk's root holds as many entries as its format's.
  bool RootFull() override;
  // A medium (or folder) on a file system mounted read-only.
  bool DiskWriteProtected() override;
  // The temporary files of processes gone, in every folder of a mounted
  // medium or folder disk (a new disk has its root's swept at its reset).
  uint32_t SweepLeftovers() override;

  // Links are listed as links (DirEntry::link), whatever they point to,
  // and never followed, as a disk read back must give nothing from outside
  // it: an open of one fails (5), and so does an open of a file a link
  // was put in place of since.
  void ListLinksAsLinks() { links_listed_ = true; }

  // How a new disk asks whether the program that left a temporary file
  // still runs (SignalProbe unless set).
  void SetProcessProbe(ProcessProbe probe) { probe_ = probe; }

  // Clusters the folder disk's files and directories take.
  uint32_t UsedClusters();
  // The folder disk's clusters left when used of them are taken.
  uint32_t FreeClusters(uint32_t used) const { return used >= format_->data_clusters ? 0 : format_->data_clusters - used; }
  uint32_t ClusterBytes() const;

  // A fixed disk's root, once read, is held open (as a process holds its
  // current directory) until the program next waits for the user.
  void LetGo() override;

  struct HostEntry {
    std::string host_name;
    dos::DirEntry entry;
  };
  class HostFile;
  struct DirState;
  // A directory descriptor a call works in: closed when the call is done,
  // unless it is the root the drive holds.
  struct Fd {
    int fd = -1;
    bool owned = true;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(-1); }
    void Reset(int next);
  };

 private:
  HostDrive(Kind kind, std::string root, std::optional<DisketteFormat> format);
  // A call that only reads (a listing, an open for reading, a stamp) may
  // work in the root a fixed disk holds; a change, and the checks that the
  // disk is still where it was, open it afresh by its name.
  int OpenRoot(Fd& fd, bool reading = false);
  // Opens the directory of a DOS path and returns the key of its name
  // table.
  int OpenDir(const dos::Path& directory, Fd& fd, std::string& key, bool reading = false);
  // The deepest held folder on directory's way, by names this drive gave:
  // into fd and key, and how many of directory's names lead to it (0 when
  // none); no host call.
  size_t HeldDirectory(const dos::Path& directory, Fd& fd, std::string& key);
  // The entry of one host name of an open directory; false when the
  // listing would not show it.
  bool EntryOf(int dir_fd, const std::string& name, HostEntry& e);
  // Gives the names of an open directory their DOS names, as a listing
  // would, from the names and kinds the directory records.
  void NameEntries(int dir_fd, DirState& state);
  // The usable entries of a host directory in byte order of host names.
  int ReadDir(int dir_fd, const std::string& key, std::vector<HostEntry>& entries);
  // Finds the entry of a DOS name in an open directory. For a create, a
  // name the directory cannot hold (nothing changed there since the last
  // listing) is answered without a new listing.
  int Lookup(const dos::Path& path, bool creating, Fd& dir, std::string& key,
             std::vector<HostEntry>& entries, const HostEntry*& found);
  int LookupIn(int dir_fd, const std::string& key, const std::string& dos_name, bool creating,
               std::vector<HostEntry>& entries, const HostEntry*& found);
  // The host name this drive gave a DOS name in a directory it listed;
  // empty when it gave none.
  std::string KnownHostName(const std::string& key, const std::string& dos_name);
  // Opens a file of that known name for reading, with the open's own look
  // at it as the only one; false when it is not there as a plain file,
  // for the listing to decide.
  bool OpenKnown(int dir_fd, const std::string& host_name, std::unique_ptr<dos::File>& file);
  uint32_t UsedClustersAt(int dir_fd);
  // The entries a FAT diskette would give a host name (its long name's
  // too, where it needs one), and the names of a directory.
  static uint32_t EntriesOf(const std::string& host_name);
  static uint32_t DirectoryEntries(int dir_fd);
  // Whether a folder disk has room for new entries in a directory and for
  // new_clusters more: 0 or 82. Any other drive has.
  int FolderDiskRoom(int dir_fd, bool root, uint32_t new_entries, uint32_t new_clusters);
  // The DOS name a new host name gets in a listed directory, checked to be
  // free: 80 when the name is taken, 82 when there is no room.
  int NewName(int dir_fd, const std::string& key, DirState& state, const std::string& host_name,
              uint32_t new_clusters, std::string& dos_name);
  int OpenListed(const dos::Path& directory, Fd& fd, std::string& key, DirState*& state);
  int MakeDirectoryAt(int dir_fd, DirState& state, const std::string& dos_name,
                      const std::string& host_name);
  int StartFile(int dir_fd, const std::string& key, DirState& state, const std::string& dos_name,
                const std::string& host_name, bool is_new, bool no_replace, std::unique_ptr<dos::File>& file);
  // Deletes the temporary files of processes gone (this one's too) in an
  // open directory and in each of its folders; the number deleted.
  uint32_t SweepTemporaries(int dir_fd);
  // Create, or CreateNew when must_be_new.
  int CreateFile(const dos::Path& path, bool must_be_new, std::unique_ptr<dos::File>& file);

  Kind kind_;
  std::string root_;
  ProcessProbe probe_ = SignalProbe;
  bool links_listed_ = false;
  dos::NotReady why_not_ready_;
  std::optional<DisketteFormat> format_;
  // Per directory (key: host path from the root): its name table and what
  // the last listing saw of it.
  std::map<std::string, std::unique_ptr<DirState>> dirs_;
  DirState& StateOf(const std::string& key);
  DirState* FindState(const std::string& key);
  // The root of a fixed disk while it is held; -1 when not.
  int held_root_ = -1;
  // The last directory below it opened for reading and each folder on its
  // way (its key and descriptor, from the root's child down), while the
  // root is held and this drive changes nothing; empty when none.
  struct HeldFolder {
    std::string key;
    int fd;
  };
  std::vector<HeldFolder> held_path_;
  void LetGoOfDirectory(size_t kept = 0);  // all but the first `kept` folders
  // While the root is held, whether each file system a listing met is
  // mounted read-only (by device): asked once, not at every directory.
  std::vector<std::pair<dev_t, bool>> read_only_devices_;
  bool ReadOnlyDevice(int dir_fd, dev_t device);
  // The last listing given out, while its directory stays as it was then
  // and this drive changes nothing: a second search of the directory (the
  // count, then the fill) reads the same names without a second look at
  // each file.
  struct Listing {
    std::string key;
    std::vector<dos::DirEntry> entries;
  };
  std::optional<Listing> listing_;
  void Changed() {
    listing_.reset();
    LetGoOfDirectory();
  }
};

}  // namespace plat
