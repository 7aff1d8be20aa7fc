/*
 * Serves a host directory as a DOS drive: a fixed disk, a mounted medium, or a folder with the
 * space limits of a diskette format. Calls open the root anew and walk down from it by descriptor,
 * matching DOS names to host names through one name table per directory, kept in names_ between
 * calls. Open, Create and Delete share Lookup for this. An opened file then works on its own
 * descriptor, but on a folder disk it asks the drive for the clusters in use before it writes or
 * changes size.
 */
#include "platform/host_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/host_errors.h"

namespace plat {
namespace {

constexpr uint32_t kDirEntryBytes = 32;
// The cluster counts are stored as 16-bit words, and this is the largest they hold.
constexpr uint16_t kMaxWordClusters = 65535;
constexpr int kMaxSectorsPerCluster = 64;

// Closes a descriptor when it goes out of scope.
struct Fd {
  // The open functions write straight into this field, so an early return closes whatever they
  // left there; -1 means there is nothing to close.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

void StampFromHost(time_t mtime, dos::DirEntry& e) {
  tm t{};
  localtime_r(&mtime, &t);
  // tm_year counts from 1900, so a file of 1979 or earlier is shown as 1 January 1980, midnight.
  if (t.tm_year < 80) {  // DOS dates start in 1980
    e.date = dos::PackDosDate(1980, 1, 1);
    e.time = 0;
    return;
  }
  e.date = dos::PackDosDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  e.time = dos::PackDosTime(t.tm_hour, t.tm_min, t.tm_sec);
}

// The mode is tested first, so 0444 is read-only for everyone; faccessat adds what the mode does
// not tell, such as another user's file or a file system mounted read-only.
bool IsReadOnly(int dir_fd, const std::string& name, const struct stat& st) {
  // Write bits count even for a superuser, to whom access() grants all.
  return (st.st_mode & 0222) == 0 || faccessat(dir_fd, name.c_str(), W_OK, 0) != 0;
}

std::vector<std::string> HostNames(int dir_fd) {
  std::vector<std::string> names;
  // closedir closes the descriptor given to fdopendir, so a copy is handed over and the caller's
  // stays open.
  int copy = dup(dir_fd);
  if (copy < 0) return names;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return names;
  }
  // The copy shares its read position with dir_fd; without this, a second listing through the same
  // descriptor would start at the end and find nothing.
  rewinddir(dir);
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // Sorted, so that the listing and the names given to the table do not depend on the order in
  // which the host returns them.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Doubles the sectors per cluster until the cluster count fits a word or the cluster has 64
// sectors. A disk of 100000 sectors gets 2 sectors per cluster and 50000 clusters; one still too
// large at 64 is reported as 65535 clusters.
dos::FreeSpace ClampedFreeSpace(uint64_t total_bytes, uint64_t free_bytes) {
  dos::FreeSpace s;
  s.bytes_per_sector = kBytesPerSector;
  uint64_t spc = 1;
  while (spc < kMaxSectorsPerCluster && total_bytes / (kBytesPerSector * spc) > kMaxWordClusters) spc *= 2;
  uint64_t cluster = kBytesPerSector * spc;
  uint64_t total = std::min<uint64_t>(total_bytes / cluster, kMaxWordClusters);
  s.sectors_per_cluster = static_cast<uint16_t>(spc);
  s.total_clusters = static_cast<uint16_t>(total);
  // Capped by the total, so a clamped disk never shows more free clusters than it has.
  s.available_clusters = static_cast<uint16_t>(std::min<uint64_t>(free_bytes / cluster, total));
  return s;
}

// --- HostFile ----------------------------------------------------------------------

class HostDrive::HostFile : public dos::File {
 public:
  // Takes over fd. folder_disk is null unless the drive is a folder disk; it is not owned and must
  // outlive the file, because Capacity calls back into it.
  HostFile(int fd, HostDrive* folder_disk) : fd_(fd), folder_disk_(folder_disk) {}
  ~HostFile() override { Close(); }

  // pread may return less than asked, so it is repeated until count is reached or the file ends.
  // The end of the file is no error: the result is kOk with got below count.
  int ReadAt(uint32_t position, void* buffer, uint32_t count, uint32_t& got) override {
    got = 0;
    while (got < count) {
      ssize_t n = pread(fd_, static_cast<char*>(buffer) + got, count - got, off_t{position} + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return DosErrorFromErrno(errno);
      if (n == 0) break;
      got += static_cast<uint32_t>(n);
    }
    return dos::kOk;
  }

  int WriteAt(uint32_t position, const void* buffer, uint32_t count, uint32_t& put) override {
    put = 0;
    // Added in 64 bits: position 4294967000 plus 1000 bytes would wrap to 704 in 32.
    uint64_t limit = uint64_t{position} + count;
    if (folder_disk_ != nullptr) limit = std::min(limit, Capacity());
    // With a capacity of 1024, a write of 100 bytes at 1000 stores 24, and one at 1024 or beyond
    // stores none. Both return kOk, and put tells the caller the disk is full.
    uint32_t want = limit > position ? static_cast<uint32_t>(limit - position) : 0;
    while (put < want) {
      ssize_t n = pwrite(fd_, static_cast<const char*>(buffer) + put, want - put, off_t{position} + put);
      if (n < 0 && errno == EINTR) continue;
      // A full disk stores what it could: the caller sees a short write.
      if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
      if (n < 0) return DosErrorFromErrno(errno);
      put += static_cast<uint32_t>(n);
    }
    return dos::kOk;
  }

  int Truncate(uint32_t size_bytes) override {
    // This call can also lengthen a file. On a folder disk the new size is cut to what the free
    // clusters allow, still with kOk; shrinking is not affected, since the cap is never below the
    // present size.
    if (folder_disk_ != nullptr) size_bytes = static_cast<uint32_t>(std::min<uint64_t>(size_bytes, std::max<uint64_t>(Capacity(), Size())));
    return ftruncate(fd_, size_bytes) == 0 ? dos::kOk : DosErrorFromErrno(errno);
  }

  uint32_t Size() override {
    struct stat st{};
    if (fstat(fd_, &st) != 0) return 0;
    // A host file of 4 GiB or more is reported as 4294967295 bytes, the most the result can hold.
    return static_cast<uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
  }

  int Sync() override { return fsync(fd_) == 0 ? dos::kOk : DosErrorFromErrno(errno); }

  int Close() override {
    if (fd_ < 0) return dos::kOk;
    int rc = close(fd_) == 0 ? dos::kOk : DosErrorFromErrno(errno);
    // Cleared even when close fails, so a second Close, such as the destructor's, returns kOk and
    // cannot close a descriptor number that has been given out again.
    fd_ = -1;
    return rc;
  }

 private:
  // The largest size the file can reach on its diskette: its own clusters
  // and every free one.
  uint64_t Capacity() {
    uint64_t cluster = folder_disk_->ClusterBytes();
    // Rounded up: with 1024-byte clusters a file of 1500 bytes owns 2, and with 10 more free it
    // can grow to 12288 bytes. The used count already includes the file's own clusters, so they
    // are added back.
    uint64_t own = (uint64_t{Size()} + cluster - 1) / cluster;
    // Counted from the host folder at each call, so changes by other programs are seen; the price
    // is a walk of the whole tree for each write.
    uint64_t used = folder_disk_->UsedClusters();
    // The folder may hold more than the diskette would; the unsigned difference would then wrap to
    // a huge free count.
    uint64_t free = used >= folder_disk_->format_->data_clusters ? 0 : folder_disk_->format_->data_clusters - used;
    return (own + free) * cluster;
  }

  int fd_;
  HostDrive* folder_disk_;
};

// --- HostDrive -----------------------------------------------------------------------

HostDrive::HostDrive(Kind kind, std::string root, std::optional<DisketteFormat> format)
    : kind_(kind), root_(std::move(root)), format_(format) {}
HostDrive::~HostDrive() = default;

std::unique_ptr<HostDrive> HostDrive::Fixed(const std::string& root) {
  return std::unique_ptr<HostDrive>(new HostDrive(Kind::kFixed, root, std::nullopt));
}
std::unique_ptr<HostDrive> HostDrive::Mount(const std::string& root) {
  return std::unique_ptr<HostDrive>(new HostDrive(Kind::kMount, root, std::nullopt));
}
// The only kind with a format, so a test of format_ and a test for kFolderDisk select the same
// drives.
std::unique_ptr<HostDrive> HostDrive::FolderDisk(const std::string& root, const DisketteFormat& format) {
  return std::unique_ptr<HostDrive>(new HostDrive(Kind::kFolderDisk, root, format));
}

uint32_t HostDrive::ClusterBytes() const {
  return format_ ? uint32_t{kBytesPerSector} * format_->sectors_per_cluster : kBytesPerSector;
}

int HostDrive::OpenRoot(int& fd) {
  fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dos::kNotReady;
  if (kind_ == Kind::kMount) {
    // An empty mount point is on its parent's device: nothing is mounted,
    // and nothing may be written under it.
    struct stat self{}, parent{};
    if (fstat(fd, &self) != 0 || fstatat(fd, "..", &parent, 0) != 0 || self.st_dev == parent.st_dev) {
      close(fd);
      fd = -1;
      return dos::kNotReady;
    }
  }
  return dos::kOk;
}

bool HostDrive::Ready() {
  Fd root;
  return OpenRoot(root.fd) == dos::kOk;
}

// False for anything the drive does not show. The DOS name is left unset, since it depends on the
// directory's table; ReadDir and Lookup fill it in.
bool HostDrive::EntryOf(int dir_fd, const std::string& name, HostEntry& e) {
  struct stat st{};
  // Followed: a link to a file is a file; a broken link, a fifo, a socket
  // or a device is never seen.
  if (fstatat(dir_fd, name.c_str(), &st, 0) != 0) return false;
  e = HostEntry{};
  e.host_name = name;
  if (S_ISDIR(st.st_mode)) {
    // A link to a directory could lead out of the drive: not seen.
    struct stat link{};
    if (fstatat(dir_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(link.st_mode)) return false;
    e.entry.attributes = dos::kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    e.entry.size_bytes = static_cast<uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
    if (IsReadOnly(dir_fd, name, st)) e.entry.attributes |= dos::kAttrReadOnly;
  } else {
    return false;
  }
  if (name[0] == '.') e.entry.attributes |= dos::kAttrHidden;
  StampFromHost(st.st_mtime, e.entry);
  return true;
}

// key is the directory's host path below the root, "" for the root itself, and selects its name
// table. Assign gets the visible names together, and only afterwards is each entry's DOS name
// asked for.
int HostDrive::ReadDir(int dir_fd, const std::string& key, std::vector<HostEntry>& entries) {
  entries.clear();
  std::vector<std::string> kept;
  std::vector<HostEntry> found;
  for (const std::string& name : HostNames(dir_fd)) {
    HostEntry e;
    if (!EntryOf(dir_fd, name, e)) continue;
    kept.push_back(name);
    found.push_back(std::move(e));
  }
  dos::NameTable& table = names_[key];
  table.Assign(kept);
  for (HostEntry& e : found) e.entry.name = table.DosName(e.host_name);
  entries = std::move(found);
  return dos::kOk;
}

// Replaces fd by the child's descriptor at each step, while key grows by the host name, not the
// DOS one. On success the caller owns fd; on failure it is -1. What fd held before is overwritten,
// so pass one that holds nothing.
int HostDrive::OpenDir(const dos::Path& directory, int& fd, std::string& key) {
  key.clear();
  int rc = OpenRoot(fd);
  if (rc != dos::kOk) return rc;
  for (const std::string& part : directory) {
    std::vector<HostEntry> entries;
    ReadDir(fd, key, entries);
    auto it = std::find_if(entries.begin(), entries.end(), [&](const HostEntry& e) {
      return e.entry.name == part && (e.entry.attributes & dos::kAttrDirectory) != 0;
    });
    // O_NOFOLLOW refuses a directory that was swapped for a link after the listing; the ELOOP or
    // ENOTDIR this gives counts as a missing path below.
    int next = it == entries.end() ? -1
                                   : openat(fd, it->host_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved before close, which may change errno.
    int err = errno;
    close(fd);
    fd = next;
    if (next < 0)
      return it == entries.end() || err == ELOOP || err == ENOTDIR ? dos::kPathNotFound
                                                                   : DosErrorFromErrno(err, dos::kPathNotFound);
    key += "/" + it->host_name;
  }
  return dos::kOk;
}

// kOk with found null means that the directory exists but the name does not: Create goes on from
// there, while Open and Delete report a missing file. found points into entries, so the caller
// must keep entries unchanged while using it.
int HostDrive::Lookup(const dos::Path& path, int& dir_fd, std::string& key, std::vector<HostEntry>& entries,
                      const HostEntry*& found) {
  found = nullptr;
  if (path.empty()) return dos::kFileNotFound;
  int rc = OpenDir(dos::Path(path.begin(), path.end() - 1), dir_fd, key);
  if (rc != dos::kOk) return rc;
  // A DOS name once given names the same host file for the whole run, so a
  // name already known needs a look at that one file, not at the directory.
  auto known = names_.find(key);
  if (known != names_.end()) {
    std::string host_name = known->second.HostName(path.back());
    HostEntry e;
    if (!host_name.empty() && EntryOf(dir_fd, host_name, e)) {
      e.entry.name = known->second.DosName(host_name);
      // Here entries holds this one file, not the directory. A caller may take its size as the
      // directory's count only when found is null, as Create does.
      entries.assign(1, std::move(e));
      found = &entries.front();
      return dos::kOk;
    }
  }
  // Reached when the table does not know the name, or when its host file is gone or no longer
  // shown.
  ReadDir(dir_fd, key, entries);
  for (const HostEntry& e : entries)
    if (e.entry.name == path.back()) found = &e;
  return dos::kOk;
}

int HostDrive::List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) {
  entries.clear();
  Fd dir;
  std::string key;
  int rc = OpenDir(directory, dir.fd, key);
  if (rc != dos::kOk) return rc;
  std::vector<HostEntry> host;
  ReadDir(dir.fd, key, host);
  for (HostEntry& e : host) entries.push_back(e.entry);
  return dos::kOk;
}

int HostDrive::Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) {
  Fd dir;
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, dir.fd, key, entries, e);
  if (rc != dos::kOk) return rc;
  if (e == nullptr) return dos::kFileNotFound;
  if ((e->entry.attributes & dos::kAttrDirectory) != 0) return dos::kAccessDenied;
  bool writes = access != dos::kReadOnly;
  if (writes && (e->entry.attributes & dos::kAttrReadOnly) != 0) return dos::kAccessDenied;
  // O_NONBLOCK keeps the open from hanging on a fifo put in the file's place; it is cleared once
  // the descriptor proves to be a regular file. A link to a file can be read, but O_NOFOLLOW
  // refuses to write through it.
  int flags = (access == dos::kReadOnly ? O_RDONLY : access == dos::kWriteOnly ? O_WRONLY : O_RDWR) | O_NONBLOCK |
              O_NOCTTY | O_CLOEXEC | (writes ? O_NOFOLLOW : 0);
  int fd = openat(dir.fd, e->host_name.c_str(), flags);
  if (fd < 0) return DosErrorFromErrno(errno);
  // The name may have been swapped for a fifo or device since the listing.
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return dos::kFileNotFound;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file = std::make_unique<HostFile>(fd, kind_ == Kind::kFolderDisk ? this : nullptr);
  return dos::kOk;
}

int HostDrive::Create(const dos::Path& path, std::unique_ptr<dos::File>& file) {
  Fd dir;
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, dir.fd, key, entries, e);
  if (rc != dos::kOk) return rc;
  // Taken after Lookup, which fills in key.
  dos::NameTable& table = names_[key];
  std::string host_name;
  if (e != nullptr) {
    if ((e->entry.attributes & (dos::kAttrDirectory | dos::kAttrReadOnly)) != 0) return dos::kAccessDenied;
    host_name = e->host_name;
  } else {
    // A host name the table still holds for this DOS name is used again; otherwise the DOS name
    // itself is converted to UTF-8.
    host_name = table.HostName(path.back());
    if (host_name.empty()) host_name = dos::Cp437ToUtf8(path.back());
    // That host name may belong to another DOS name (a collision alias), or
    // be a fifo, device or link the listing never showed.
    std::string owner = table.DosName(host_name);
    if (!owner.empty() && owner != path.back()) return dos::kAccessDenied;
    struct stat st{};
    if (fstatat(dir.fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return dos::kAccessDenied;
    // Catches host names that differ only in case: with a fifo "pipe" in the directory, the look
    // for "PIPE" above finds nothing, but the new file would share its DOS name.
    for (const std::string& other : HostNames(dir.fd))
      if (dos::DosUpper(other) == path.back()) return dos::kAccessDenied;
    // Only the root has a fixed number of entries. As e is null, entries is the full listing: with
    // a limit of 112, the 113th name is refused.
    if (format_ && key.empty() && entries.size() >= format_->root_entries) return dos::kAccessDenied;
  }
  // O_TRUNC empties an existing file, which keeps its host name. O_NOFOLLOW makes the open fail if
  // the name is a link.
  int fd = openat(dir.fd, host_name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0666);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return dos::kAccessDenied;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Bound only once the file exists, so a failed create leaves no new name in the table.
  if (e == nullptr) table.Bind(path.back(), host_name);
  fsync(dir.fd);  // the new name survives a crash
  file = std::make_unique<HostFile>(fd, kind_ == Kind::kFolderDisk ? this : nullptr);
  return dos::kOk;
}

int HostDrive::Delete(const dos::Path& path) {
  Fd dir;
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, dir.fd, key, entries, e);
  if (rc != dos::kOk) return rc;
  if (e == nullptr) return dos::kFileNotFound;
  // DOS refuses to delete a read-only file.
  if ((e->entry.attributes & (dos::kAttrDirectory | dos::kAttrReadOnly)) != 0) return dos::kAccessDenied;
  // Without flags this removes files only, and for a link the link itself, not the file it points
  // to.
  if (unlinkat(dir.fd, e->host_name.c_str(), 0) != 0) return DosErrorFromErrno(errno);
  fsync(dir.fd);
  return dos::kOk;
}

uint32_t HostDrive::UsedClustersAt(int dir_fd) {
  uint32_t cluster = ClusterBytes();
  uint32_t used = 0;
  for (const std::string& name : HostNames(dir_fd)) {
    struct stat st{};
    // Links are not followed at first, so the walk never enters a linked directory, which could
    // lead out of the folder or round in a circle.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd sub;
      sub.fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub.fd < 0) continue;
      // With 1024-byte clusters, a folder of 40 names needs 42 entries, 1344 bytes, and so 2
      // clusters, plus those of its contents. The starting directory itself is not charged.
      uint32_t bytes = static_cast<uint32_t>((HostNames(sub.fd).size() + 2) * kDirEntryBytes);  // "." and ".."
      used += std::max<uint32_t>(1, (bytes + cluster - 1) / cluster) + UsedClustersAt(sub.fd);
      continue;
    }
    // A link to a regular file counts with the size of its target, which this second look puts
    // into st.
    if (S_ISLNK(st.st_mode) && (fstatat(dir_fd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))) continue;
    // Rounded up to whole clusters: an empty file takes none, a single byte takes one.
    if (S_ISREG(st.st_mode)) used += static_cast<uint32_t>((uint64_t(st.st_size) + cluster - 1) / cluster);
  }
  return used;
}

uint32_t HostDrive::UsedClusters() {
  Fd root;
  if (OpenRoot(root.fd) != dos::kOk) return 0;
  return UsedClustersAt(root.fd);
}

int HostDrive::GetFreeSpace(dos::FreeSpace& space) {
  Fd root;
  int rc = OpenRoot(root.fd);
  if (rc != dos::kOk) return rc;
  if (format_) {
    uint32_t used = UsedClustersAt(root.fd);
    space.bytes_per_sector = kBytesPerSector;
    space.sectors_per_cluster = format_->sectors_per_cluster;
    space.total_clusters = format_->data_clusters;
    space.available_clusters = static_cast<uint16_t>(used >= format_->data_clusters ? 0 : format_->data_clusters - used);
    return dos::kOk;
  }
  struct statvfs vfs{};
  if (fstatvfs(root.fd, &vfs) != 0) return DosErrorFromErrno(errno);
  // f_bavail leaves out the blocks the host reserves for the superuser. Both counts are in units
  // of f_frsize.
  space = ClampedFreeSpace(uint64_t{vfs.f_blocks} * vfs.f_frsize, uint64_t{vfs.f_bavail} * vfs.f_frsize);
  return dos::kOk;
}

int HostDrive::GetDriveData(dos::DriveData& data) {
  dos::FreeSpace space;
  // Goes through GetFreeSpace, so both calls give the same cluster count and fail alike when the
  // drive is not ready.
  int rc = GetFreeSpace(space);
  if (rc != dos::kOk) return rc;
  data.total_clusters = space.total_clusters;
  // F8h marks a fixed disk; mounted media report the removable F0h.
  data.media_word = format_ ? format_->media : kind_ == Kind::kFixed ? 0xF8 : 0xF0;
  return dos::kOk;
}

// A fixed disk has no diskette unit: its verify fails like that of a missing
// diskette drive, and its readiness comes from its media descriptor.
int HostDrive::VerifySector() {
  if (kind_ == Kind::kFixed) return dos::kNotReady;
  return Ready() ? dos::kOk : dos::kNotReady;
}

int HostDrive::Flush() {
  Fd root;
  int rc = OpenRoot(root.fd);
  if (rc != dos::kOk) return rc;
  // Writes out the whole host file system that holds the root, not just this drive's files.
  return syncfs(root.fd) == 0 ? dos::kOk : DosErrorFromErrno(errno);
}

}  // namespace plat
