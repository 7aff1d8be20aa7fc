#include "platform/drives/host/host_drive.h"

#include "platform/drives/host/host_drive_parts.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <cstring>
#include <ctime>
#include <thread>
#include <unordered_set>

#include "platform/dos/host_errors.h"
#include "platform/fat12/counted_directory.h"
#include "platform/fat12/fat12.h"
#include "platform/fat12/fat12_names.h"
#include "platform/host_files/host_stamps.h"
#include "platform/host_files/temporary_names.h"

namespace plat {
using namespace host_parts;

namespace host_parts {

namespace {
std::atomic<uint64_t> next_temporary{1};
}  // namespace

std::string TemporaryName() { return MakeTemporaryName(kDriveTemporaryPrefix, next_temporary++); }

// The process id a temporary name was made by, or 0 when the name is not
// one of them.
long TemporaryOwner(const std::string& name) { return TemporaryNameOwner(name, kDriveTemporaryPrefix); }

// A create or rename the file system refused for want of room makes no
// directory entry.
int EntryRefusal(int errno_value) {
  return errno_value == ENOSPC || errno_value == EDQUOT ? static_cast<int>(dos::kCannotMakeEntry)
                                                        : DosErrorFromErrno(errno_value);
}

// Renames without replacing: 80 when the new name is taken. A file system
// without RENAME_NOREPLACE gets a look first.
int RenameNoReplace(int dir_fd, const std::string& from, const std::string& to) {
  const int error = RenameNoReplaceAt(dir_fd, from, to);
  if (error == 0) return dos::kOk;
  return error == EEXIST ? static_cast<int>(dos::kFileExists) : EntryRefusal(error);
}

// The rule for one file found by name, which may be a link to a file on
// another file system: the kernel's own answer, with the write bits
// counting even for a superuser, to whom access() grants all.
bool IsReadOnly(int dir_fd, const std::string& name, const struct stat& st) {
  return (st.st_mode & 0222) == 0 || faccessat(dir_fd, name.c_str(), W_OK, 0) != 0;
}

bool ReadOnlyFileSystem(int fd) {
  struct statvfs vfs{};
  return fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

// Why a change to a read-only file of this directory fails: on a medium
// mounted read-only the whole disk is write-protected, as DOS reports a
// diskette with its tab set; otherwise the one file refuses it.
int ReadOnlyRefusal(int dir_fd) {
  return ReadOnlyFileSystem(dir_fd) ? dos::kWriteProtect : dos::kAccessDenied;
}


// The names of a directory (without "." and "..") in byte order.
std::vector<RawName> ReadNames(int dir_fd) {
  std::vector<RawName> names;
  if (lseek(dir_fd, 0, SEEK_SET) < 0) return names;
  // Not cleared first: getdents64 fills what it returns. One buffer for
  // every directory a thread reads.
  constexpr size_t kBufferBytes = 1 << 16;
  thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  while (true) {
    ssize_t n = getdents64(dir_fd, buffer.get(), kBufferBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      auto* d = reinterpret_cast<const dirent64*>(buffer.get() + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      names.push_back(RawName{name, d->d_type});
    }
  }
  // Sorted through the first eight bytes as one number, the rest compared
  // only where those agree: byte order, without comparing whole strings at
  // every step.
  struct Key {
    uint64_t head;
    uint32_t index;
  };
  std::vector<Key> keys(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& s = names[i].name;
    uint64_t head = 0;
    for (size_t k = 0; k < 8; ++k) head = head << 8 | (k < s.size() ? static_cast<uint8_t>(s[k]) : 0);
    keys[i] = Key{head, static_cast<uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    const std::string& x = names[a.index].name;
    const std::string& y = names[b.index].name;
    return x.compare(std::min<size_t>(8, x.size()), std::string::npos, y, std::min<size_t>(8, y.size())) < 0;
  });
  std::vector<RawName> sorted;
  sorted.reserve(names.size());
  for (const Key& k : keys) sorted.push_back(std::move(names[k.index]));
  return sorted;
}

std::vector<std::string> HostNames(int dir_fd) {
  std::vector<std::string> names;
  for (RawName& r : ReadNames(dir_fd)) names.push_back(std::move(r.name));
  return names;
}


bool StampOf(int dir_fd, DirStamp& stamp) {
  struct stat st{};
  if (fstat(dir_fd, &st) != 0) return false;
  stamp = DirStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
  return true;
}

}  // namespace host_parts

namespace {
constexpr uint16_t kMaxWordClusters = 65535;
constexpr int kMaxSectorsPerCluster = 64;
}  // namespace

dos::FreeSpace ClampedFreeSpace(uint64_t total_bytes, uint64_t free_bytes) {
  dos::FreeSpace s;
  s.bytes_per_sector = kBytesPerSector;
  uint64_t spc = 1;
  while (spc < kMaxSectorsPerCluster && total_bytes / (kBytesPerSector * spc) > kMaxWordClusters) spc *= 2;
  uint64_t cluster = kBytesPerSector * spc;
  uint64_t total = std::min<uint64_t>(total_bytes / cluster, kMaxWordClusters);
  s.sectors_per_cluster = static_cast<uint16_t>(spc);
  s.total_clusters = static_cast<uint16_t>(total);
  s.available_clusters = static_cast<uint16_t>(std::min<uint64_t>(free_bytes / cluster, total));
  return s;
}

const HostUser& CurrentHostUser() {
  static const HostUser user = [] {
    HostUser u;
    u.uid = geteuid();
    u.gid = getegid();
    int n = getgroups(0, nullptr);
    if (n > 0) {
      std::vector<gid_t> groups(static_cast<size_t>(n));
      n = getgroups(n, groups.data());
      for (int i = 0; i < n; ++i) u.groups.push_back(groups[static_cast<size_t>(i)]);
    }
    return u;
  }();
  return user;
}

bool IsReadOnlyFor(uint32_t mode, uint32_t owner_uid, uint32_t owner_gid, const HostUser& user,
                   bool read_only_file_system) {
  if (read_only_file_system || (mode & 0222) == 0) return true;
  if (user.uid == 0) return false;
  if (owner_uid == user.uid) return (mode & S_IWUSR) == 0;
  if (owner_gid == user.gid || std::find(user.groups.begin(), user.groups.end(), owner_gid) != user.groups.end())
    return (mode & S_IWGRP) == 0;
  return (mode & S_IWOTH) == 0;
}

// What the drive knows of one host directory between calls.

HostDrive::DirState& HostDrive::StateOf(const std::string& key) {
  std::unique_ptr<DirState>& state = dirs_[key];
  if (!state) state = std::make_unique<DirState>();
  return *state;
}

HostDrive::DirState* HostDrive::FindState(const std::string& key) {
  auto it = dirs_.find(key);
  return it == dirs_.end() ? nullptr : it->second.get();
}

// --- HostDrive -----------------------------------------------------------------------

HostDrive::HostDrive(Kind kind, std::string root, std::optional<DisketteFormat> format)
    : kind_(kind), root_(std::move(root)), format_(format) {}
HostDrive::~HostDrive() { LetGo(); }

void HostDrive::Fd::Reset(int next) {
  if (fd >= 0 && owned) close(fd);
  fd = next;
  owned = true;
}

void HostDrive::LetGo() {
  if (held_root_ >= 0) close(held_root_);
  held_root_ = -1;
  read_only_devices_.clear();
  Changed();
}

void HostDrive::LetGoOfDirectory(size_t kept) {
  while (held_path_.size() > kept) {
    close(held_path_.back().fd);
    held_path_.pop_back();
  }
}

bool HostDrive::ReadOnlyDevice(int dir_fd, dev_t device) {
  if (held_root_ < 0) return ReadOnlyFileSystem(dir_fd);
  for (const auto& [known, read_only] : read_only_devices_)
    if (known == device) return read_only;
  bool read_only = ReadOnlyFileSystem(dir_fd);
  read_only_devices_.emplace_back(device, read_only);
  return read_only;
}

std::unique_ptr<HostDrive> HostDrive::Fixed(const std::string& root) {
  return std::unique_ptr<HostDrive>(new HostDrive(Kind::kFixed, root, std::nullopt));
}
std::unique_ptr<HostDrive> HostDrive::Mount(const std::string& root) {
  return std::unique_ptr<HostDrive>(new HostDrive(Kind::kMount, root, std::nullopt));
}
std::unique_ptr<HostDrive> HostDrive::FolderDisk(const std::string& root, const DisketteFormat& format) {
  return std::unique_ptr<HostDrive>(new HostDrive(Kind::kFolderDisk, root, format));
}

uint32_t HostDrive::ClusterBytes() const {
  return format_ ? uint32_t{kBytesPerSector} * format_->sectors_per_cluster : kBytesPerSector;
}

int HostDrive::OpenRoot(Fd& fd, bool reading) {
  if (reading && held_root_ >= 0) {
    fd.Reset(held_root_);
    fd.owned = false;
    return dos::kOk;
  }
  // A folder disk that is a link is not a disk: nothing outside the
  // changer's folder is written or erased.
  fd.Reset(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (kind_ == Kind::kFolderDisk ? O_NOFOLLOW : 0)));
  if (fd.fd < 0) {
    int error = errno;
    dos::NotReady::Cause cause = error == ENOENT                 ? dos::NotReady::kMissing
                                 : error == EACCES || error == EPERM ? dos::NotReady::kNoPermission
                                 : error == ELOOP || (error == ENOTDIR && kind_ == Kind::kFolderDisk)
                                     ? dos::NotReady::kLink
                                     : dos::NotReady::kUnreadable;
    why_not_ready_ = dos::NotReady::Because(cause, root_, std::strerror(error));
    return dos::kNotReady;
  }
  if (kind_ == Kind::kMount) {
    // An empty mount point is on its parent's device: nothing is mounted,
    // and nothing may be written under it.
    struct stat self{}, parent{};
    if (fstat(fd.fd, &self) != 0 || fstatat(fd.fd, "..", &parent, 0) != 0 || self.st_dev == parent.st_dev) {
      fd.Reset(-1);
      why_not_ready_ = dos::NotReady::Because(dos::NotReady::kNotMounted, root_);
      return dos::kNotReady;
    }
  }
  why_not_ready_ = {};
  // A mounted medium and a folder disk are looked at afresh each time: the
  // one may be unmounted, the other taken away, between two calls. So is
  // a fixed disk that is written or asked whether it is still there.
  if (reading && kind_ == Kind::kFixed) {
    held_root_ = fd.fd;
    fd.owned = false;
  }
  return dos::kOk;
}

bool HostDrive::Ready() {
  Fd root;
  return OpenRoot(root) == dos::kOk;
}


uint32_t HostDrive::UsedClustersAt(int dir_fd) {
  if (!format_) return 0;
  uint32_t cluster = ClusterBytes();
  uint32_t used = 0;
  for (const std::string& name : HostNames(dir_fd)) {
    struct stat st{};
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd sub;
      sub.fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub.fd < 0) continue;
      used += CountedDirectory{*format_, false, DirectoryEntries(sub.fd) + 2}.Clusters() + UsedClustersAt(sub.fd);
      continue;
    }
    if (S_ISLNK(st.st_mode) && (fstatat(dir_fd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))) continue;
    if (S_ISREG(st.st_mode)) used += static_cast<uint32_t>((uint64_t(st.st_size) + cluster - 1) / cluster);
  }
  return used;
}

uint32_t HostDrive::UsedClusters() {
  Fd root;
  if (OpenRoot(root) != dos::kOk) return 0;
  return UsedClustersAt(root.fd);
}

int HostDrive::GetFreeSpace(dos::FreeSpace& space) {
  Fd root;
  int rc = OpenRoot(root);
  if (rc != dos::kOk) return rc;
  if (format_) {
    uint32_t used = UsedClustersAt(root.fd);
    space.bytes_per_sector = kBytesPerSector;
    space.sectors_per_cluster = format_->sectors_per_cluster;
    space.total_clusters = format_->data_clusters;
    space.available_clusters = static_cast<uint16_t>(FreeClusters(used));
    return dos::kOk;
  }
  struct statvfs vfs{};
  if (fstatvfs(root.fd, &vfs) != 0) return DosErrorFromErrno(errno);
  space = ClampedFreeSpace(uint64_t{vfs.f_blocks} * vfs.f_frsize, uint64_t{vfs.f_bavail} * vfs.f_frsize);
  return dos::kOk;
}

int HostDrive::GetDriveData(dos::DriveData& data) {
  dos::FreeSpace space;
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

// Everything written to the disk since the last flush, in one go: the file
// system's dirty data and names, then the root directory itself.
int HostDrive::Flush() {
  Fd root;
  int rc = OpenRoot(root);
  if (rc != dos::kOk) return rc;
  if (syncfs(root.fd) != 0 || fsync(root.fd) != 0) return DosErrorFromErrno(errno);
  return dos::kOk;
}

// A new disk goes in: files a crashed or killed run left half-written under
// temporary names go, unless their program still runs.
int HostDrive::ResetDisk() {
  Fd root;
  if (OpenRoot(root) != dos::kOk) return dos::kOk;  // the readiness check will tell
  Changed();
  // Each check of a mount point may find another medium there (the next
  // diskette of a USB drive, whose root has the device and inode of the
  // one before): the names given to the files of the one before named
  // files that may be gone, and this one's get their names afresh, as any
  // later look at it alone (a restore, a resume) gives them.
  if (kind_ == Kind::kMount) dirs_.clear();
  // This program's own too: a copy it gave up on left its file.
  SweepDeadTemporaries(root.fd, kDriveTemporaryPrefix, probe_, true);
  return dos::kOk;
}

uint32_t HostDrive::SweepTemporaries(int dir_fd) {
  uint32_t swept = SweepDeadTemporaries(dir_fd, kDriveTemporaryPrefix, probe_, true);
  for (const std::string& name : HostNames(dir_fd)) {
    // A folder (never a link to one) is swept in turn.
    Fd sub;
    sub.fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub.fd >= 0) swept += SweepTemporaries(sub.fd);
  }
  return swept;
}

uint32_t HostDrive::SweepLeftovers() {
  // A fixed disk's tree is the user's, however large: its root is swept
  // at each check.
  if (kind_ == Kind::kFixed) return 0;
  Fd root;
  if (OpenRoot(root) != dos::kOk) return 0;
  Changed();
  return SweepTemporaries(root.fd);
}

int HostDrive::Stamp(const dos::Path& path, dos::HostStamp& stamp) {
  stamp = {};
  Fd dir;
  struct stat st{};
  if (path.empty()) {
    int rc = OpenRoot(dir, true);
    if (rc != dos::kOk) return rc;
    if (fstat(dir.fd, &st) != 0) return DosErrorFromErrno(errno);
  } else {
    std::string key;
    int rc = OpenDir(dos::Path(path.begin(), path.end() - 1), dir, key, true);
    if (rc != dos::kOk) return rc;
    // A name this drive gave that still names a plain file needs that one
    // look; anything else goes by the listing's rules.
    std::string known = KnownHostName(key, path.back());
    if (!known.empty() && fstatat(dir.fd, known.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
      stamp = HostStampOf(st);
      return dos::kOk;
    }
    std::vector<HostEntry> entries;
    const HostEntry* e = nullptr;
    // A name unknown in a directory unchanged since it was listed names
    // nothing, without a new listing.
    rc = LookupIn(dir.fd, key, path.back(), true, entries, e);
    if (rc != dos::kOk) return rc;
    if (e == nullptr) return dos::kFileNotFound;
    if (fstatat(dir.fd, e->host_name.c_str(), &st, 0) != 0) return DosErrorFromErrno(errno);
  }
  stamp = HostStampOf(st);
  return dos::kOk;
}

void HostDrive::MediumStamps(std::vector<dos::HostStamp>& media) {
  media.clear();
  Fd root;
  struct stat st{};
  if (OpenRoot(root) == dos::kOk && fstat(root.fd, &st) == 0) media.push_back(HostStampOf(st));
}

bool HostDrive::RootFull() {
  Fd root;
  // Counted as the root of a diskette holds the names: long ones too.
  return format_ && OpenRoot(root) == dos::kOk && DirectoryEntries(root.fd) >= format_->root_entries;
}

bool HostDrive::DiskWriteProtected() {
  Fd root;
  return OpenRoot(root) == dos::kOk && ReadOnlyFileSystem(root.fd);
}

std::string HostDrive::MediumName() {
  if (kind_ == Kind::kFolderDisk) {
    size_t slash = root_.rfind('/');
    return slash == std::string::npos ? root_ : root_.substr(slash + 1);
  }
  char* absolute = realpath(root_.c_str(), nullptr);
  if (absolute == nullptr) return root_;
  std::string name = absolute;
  free(absolute);
  return name;
}

int HostDrive::HostName(const dos::Path& path, std::string& name) {
  name.clear();
  Fd dir;
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, false, dir, key, entries, e);
  if (rc != dos::kOk) return rc;
  if (e == nullptr) return dos::kFileNotFound;
  name = e->host_name;
  return dos::kOk;
}

}  // namespace plat
