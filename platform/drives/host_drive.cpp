#include "platform/drives/host_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <cstring>
#include <ctime>
#include <thread>
#include <unordered_set>

#include "platform/dos/host_errors.h"
#include "platform/drives/counted_directory.h"
#include "platform/drives/fat12.h"
#include "platform/drives/fat12_names.h"
#include "platform/drives/host_stamps.h"

namespace plat {
namespace {

constexpr uint16_t kMaxWordClusters = 65535;
constexpr int kMaxSectorsPerCluster = 64;

using Fd = HostDrive::Fd;

// A created file is written under a hidden name of this drive's own and
// takes its real name only when it is complete, so a crash or kill -9
// leaves no partial file under a real name: ".spanlet-PID-N.tmp".
constexpr char kTemporaryPrefix[] = ".spanlet-";
constexpr char kTemporarySuffix[] = ".tmp";
std::atomic<uint64_t> next_temporary{1};

std::string TemporaryName() {
  char name[64];
  std::snprintf(name, sizeof name, "%s%ld-%llu%s", kTemporaryPrefix, static_cast<long>(getpid()),
                static_cast<unsigned long long>(next_temporary++), kTemporarySuffix);
  return name;
}

// The process id a temporary name was made by, or 0 when the name is not
// one of them.
long TemporaryOwner(const std::string& name) {
  const size_t prefix = sizeof kTemporaryPrefix - 1, suffix = sizeof kTemporarySuffix - 1;
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kTemporaryPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0)
    return 0;
  long pid = 0;
  size_t at = prefix;
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) pid = pid * 10 + (name[at] - '0');
  if (at == prefix || at >= name.size() || name[at] != '-') return 0;
  for (++at; at < name.size() - suffix; ++at)
    if (name[at] < '0' || name[at] > '9') return 0;
  return pid;
}

// A create or rename the file system refused for want of room makes no
// directory entry.
int EntryRefusal(int errno_value) {
  return errno_value == ENOSPC || errno_value == EDQUOT ? static_cast<int>(dos::kCannotMakeEntry)
                                                        : DosErrorFromErrno(errno_value);
}

// Renames without replacing: 80 when the new name is taken. A file system
// without RENAME_NOREPLACE gets a look first.
int RenameNoReplace(int dir_fd, const std::string& from, const std::string& to) {
  if (renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return dos::kOk;
  if (errno == EEXIST) return dos::kFileExists;
  if (errno != EINVAL && errno != ENOSYS) return EntryRefusal(errno);
  struct stat st{};
  if (fstatat(dir_fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return dos::kFileExists;
  return renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0 ? static_cast<int>(dos::kOk) : EntryRefusal(errno);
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

struct RawName {
  std::string name;
  unsigned char type;  // DT_* of the directory entry itself
};

// The names of a directory (without "." and "..") in byte order.
std::vector<RawName> ReadNames(int dir_fd) {
  std::vector<RawName> names;
  if (lseek(dir_fd, 0, SEEK_SET) < 0) return names;
  // Not cleared first: getdents64 fills what it returns.
  constexpr size_t kBufferBytes = 1 << 16;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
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

// What identifies one state of a directory's list of names.
struct DirStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  off_t size = 0;
  bool operator==(const DirStamp& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec && size == o.size;
  }
};

bool StampOf(int dir_fd, DirStamp& stamp) {
  struct stat st{};
  if (fstat(dir_fd, &st) != 0) return false;
  stamp = DirStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
  return true;
}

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
struct HostDrive::DirState {
  dos::NameTable table;
  // The directory as the last listing (or this drive's own change since)
  // left it; valid only while no entry there can change what it shows
  // without a change to the directory itself (a link can: its target may
  // appear or go).
  bool stamp_valid = false;
  DirStamp stamp;
  size_t usable = 0;  // entries the listing shows
  // Every host name in the directory, of any kind, as the capitals DOS
  // would make of it: a new name may not be one of them. Built on demand
  // from the names of the last listing.
  std::vector<std::string> raw;
  std::optional<std::unordered_multiset<std::string>> upper;

  bool InSync(int dir_fd) const {
    DirStamp now;
    return stamp_valid && StampOf(dir_fd, now) && now == stamp;
  }
  std::unordered_multiset<std::string>& Upper() {
    if (!upper) {
      upper.emplace();
      upper->reserve(raw.size());
      for (const std::string& name : raw) upper->insert(dos::DosUpper(name));
      raw.clear();
      raw.shrink_to_fit();
    }
    return *upper;
  }
  void Added(const std::string& host_name) {
    ++usable;
    if (upper)
      upper->insert(dos::DosUpper(host_name));
    else
      raw.push_back(host_name);
  }
  void Removed(const std::string& host_name) {
    if (usable > 0) --usable;
    auto& names = Upper();
    auto it = names.find(dos::DosUpper(host_name));
    if (it != names.end()) names.erase(it);
  }
  // After a change of this drive's own to a directory that was in sync.
  void Restamp(int dir_fd, bool was_in_sync) { stamp_valid = was_in_sync && StampOf(dir_fd, stamp); }
};

HostDrive::DirState& HostDrive::StateOf(const std::string& key) {
  std::unique_ptr<DirState>& state = dirs_[key];
  if (!state) state = std::make_unique<DirState>();
  return *state;
}

HostDrive::DirState* HostDrive::FindState(const std::string& key) {
  auto it = dirs_.find(key);
  return it == dirs_.end() ? nullptr : it->second.get();
}

// --- HostFile ----------------------------------------------------------------------

class HostDrive::HostFile : public dos::File {
 public:
  // A file a create made under a temporary name in a directory: where it
  // lies and the name it is to take.
  struct Pending {
    int dir_fd = -1;  // owned
    std::string key;  // the directory's key in the drive's state
    std::string temporary_name, host_name, dos_name;
    // A new file under its own name never replaces one that took the name
    // meanwhile (on a FAT medium, one whose name differs in case alone).
    bool no_replace = false;
  };

  // An existing file, as its open saw it.
  HostFile(int fd, HostDrive* drive, HostDrive* folder_disk, const struct stat& opened)
      : fd_(fd), drive_(drive), folder_disk_(folder_disk), opened_(opened), have_opened_(true) {}
  HostFile(int fd, HostDrive* drive, HostDrive* folder_disk, Pending pending)
      : fd_(fd), drive_(drive), folder_disk_(folder_disk), pending_(std::move(pending)), created_(true) {}
  ~HostFile() override { Close(); }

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
    uint64_t limit = uint64_t{position} + count;
    if (folder_disk_ != nullptr) limit = std::min(limit, Capacity());
    uint32_t want = limit > position ? static_cast<uint32_t>(limit - position) : 0;
    while (put < want) {
      ssize_t n = pwrite(fd_, static_cast<const char*>(buffer) + put, want - put, off_t{position} + put);
      if (n < 0 && errno == EINTR) continue;
      // A full disk stores what it could: the caller sees a short write.
      if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
      if (n < 0) return DosErrorFromErrno(errno);
      put += static_cast<uint32_t>(n);
    }
    written_ = written_ || put > 0;
    return dos::kOk;
  }

  int Truncate(uint32_t size_bytes) override {
    written_ = true;
    if (folder_disk_ != nullptr) size_bytes = static_cast<uint32_t>(std::min<uint64_t>(size_bytes, std::max<uint64_t>(Capacity(), Size())));
    return ftruncate(fd_, size_bytes) == 0 ? dos::kOk : DosErrorFromErrno(errno);
  }

  // As DOS keeps a file's length with its handle: taken at the open and
  // moved by this handle's own writes, not by another program's.
  uint32_t Size() override {
    struct stat now{};
    const struct stat* st = &opened_;
    if (!have_opened_ || written_) {
      if (fstat(fd_, &now) != 0) return 0;
      st = &now;
    }
    return static_cast<uint32_t>(std::min<off_t>(st->st_size, 0xFFFFFFFF));
  }

  // The data, then the name: a created file takes its own name only once
  // its bytes are on stable storage, and the directory holding that name is
  // committed after it.
  int Sync() override {
    if (fsync(fd_) != 0) return DosErrorFromErrno(errno);
    if (!published_ && created_) {
      if (int rc = Publish()) return rc;
      if (fsync(pending_.dir_fd) != 0) return DosErrorFromErrno(errno);
    }
    return dos::kOk;
  }

  // A created file not synced takes its name here; it reaches stable
  // storage with the drive's next flush. A file that cannot take its name
  // is taken away.
  int Close() override {
    if (fd_ < 0) return dos::kOk;
    int rc = created_ && !published_ ? Publish() : dos::kOk;
    if (rc != dos::kOk) unlinkat(pending_.dir_fd, pending_.temporary_name.c_str(), 0);
    if (close(fd_) != 0 && rc == dos::kOk) rc = DosErrorFromErrno(errno);
    fd_ = -1;
    Release();
    return rc;
  }

  int Discard() override {
    if (fd_ < 0) return dos::kOk;
    if (!created_) return dos::kInvalidFunction;
    drive_->Changed();
    int rc = dos::kOk;
    if (!published_) {
      // What the name held before the create is still there, untouched.
      if (unlinkat(pending_.dir_fd, pending_.temporary_name.c_str(), 0) != 0) rc = DosErrorFromErrno(errno);
    } else {
      struct stat mine{}, named{};
      if (fstat(fd_, &mine) == 0 && fstatat(pending_.dir_fd, pending_.host_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          mine.st_dev == named.st_dev && mine.st_ino == named.st_ino &&
          unlinkat(pending_.dir_fd, pending_.host_name.c_str(), 0) != 0)
        rc = DosErrorFromErrno(errno);
    }
    close(fd_);
    fd_ = -1;
    Release();
    return rc;
  }

  int Stamp(dos::HostStamp& stamp) override {
    struct stat st{};
    if (fstat(fd_, &st) != 0) return DosErrorFromErrno(errno);
    stamp = HostStampOf(st);
    return dos::kOk;
  }

  int StampAtOpen(dos::HostStamp& stamp) override {
    if (!have_opened_) return Stamp(stamp);
    stamp = HostStampOf(opened_);
    return dos::kOk;
  }

  // The DOS date and time are local time, as a listing shows them.
  int SetDateTime(uint16_t date, uint16_t time) override {
    time_t when = 0;
    if (!HostTimeOfDosStamp(date, time, when)) return dos::kInvalidFunction;
    const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    return futimens(fd_, times) == 0 ? dos::kOk : DosErrorFromErrno(errno);
  }

 private:
  // The largest size the file can reach on its diskette: its own clusters
  // and every free one.
  uint64_t Capacity() {
    uint64_t cluster = folder_disk_->ClusterBytes();
    uint64_t own = (uint64_t{Size()} + cluster - 1) / cluster;
    uint64_t used = folder_disk_->UsedClusters();
    uint64_t free = used >= folder_disk_->format_->data_clusters ? 0 : folder_disk_->format_->data_clusters - used;
    return (own + free) * cluster;
  }

  // The temporary name becomes the file's own; the drive's picture of the
  // directory stays valid when nothing else changed it meanwhile.
  int Publish() {
    DirState* state = drive_->FindState(pending_.key);
    bool in_sync = state != nullptr && state->InSync(pending_.dir_fd);
    if (pending_.no_replace) {
      int rc = RenameNoReplace(pending_.dir_fd, pending_.temporary_name, pending_.host_name);
      if (rc != dos::kOk) return rc;
    } else if (renameat(pending_.dir_fd, pending_.temporary_name.c_str(), pending_.dir_fd,
                        pending_.host_name.c_str()) != 0) {
      return EntryRefusal(errno);
    }
    published_ = true;
    drive_->Changed();
    if (state != nullptr) state->Restamp(pending_.dir_fd, in_sync && state->table.HostName(pending_.dos_name) == pending_.host_name);
    return dos::kOk;
  }
  void Release() {
    if (pending_.dir_fd >= 0) close(pending_.dir_fd);
    pending_.dir_fd = -1;
  }

  int fd_;
  HostDrive* drive_;
  HostDrive* folder_disk_;
  Pending pending_;
  bool created_ = false;
  bool published_ = false;
  struct stat opened_{};
  bool have_opened_ = false;
  bool written_ = false;  // through this handle, since the open
};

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
  Changed();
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

namespace {

// What a listing decides once for all its entries.
struct ListContext {
  const HostUser* user;
  bool read_only_file_system;
  LocalStamps stamps;
};

// The entry of one name of an open directory; false when no listing shows
// it. type is the kind the directory itself records (DT_UNKNOWN when not
// known): a plain file or directory needs one stat, and a fifo, socket or
// device none. linked tells that the name is, or may be, a link.
bool Describe(int dir_fd, const std::string& name, unsigned char type, ListContext* list,
              HostDrive::HostEntry& e, bool& linked) {
  linked = type == DT_LNK || type == DT_UNKNOWN;
  if (type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK) return false;
  // A file being written is not there yet.
  if (TemporaryOwner(name) != 0) {
    linked = false;
    return false;
  }
  struct stat st{};
  // Followed: a link to a file is a file; a broken link, a fifo, a socket
  // or a device is never seen.
  if (fstatat(dir_fd, name.c_str(), &st, 0) != 0) return false;
  e = HostDrive::HostEntry{};
  e.host_name = name;
  if (S_ISDIR(st.st_mode)) {
    // A link to a directory could lead out of the drive: not seen.
    if (type != DT_DIR) {
      struct stat link{};
      if (fstatat(dir_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(link.st_mode)) return false;
      linked = false;
    }
    e.entry.attributes = dos::kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    e.entry.size_bytes = static_cast<uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
    // A plain file of a listing goes by its mode bits on the directory's
    // file system; anything that may be a link asks the kernel, as its
    // target may live elsewhere.
    bool read_only = list != nullptr && type == DT_REG
                         ? IsReadOnlyFor(st.st_mode, st.st_uid, st.st_gid, *list->user, list->read_only_file_system)
                         : IsReadOnly(dir_fd, name, st);
    if (read_only) e.entry.attributes |= dos::kAttrReadOnly;
  } else {
    return false;
  }
  if (name[0] == '.') e.entry.attributes |= dos::kAttrHidden;
  if (list != nullptr)
    list->stamps.Stamp(st.st_mtime, e.entry.date, e.entry.time);
  else
    DosStampOfHostTime(st.st_mtime, e.entry.date, e.entry.time);
  return true;
}

// Opens a file of a directory without blocking (flags hold O_NONBLOCK, so a
// fifo never hangs the open) and keeps it only when it is a regular file;
// anything else answers not_regular. The descriptor then blocks as usual.
int OpenRegularAt(int dir_fd, const std::string& name, int flags, int not_regular, int& fd,
                  struct stat* opened = nullptr) {
  fd = openat(dir_fd, name.c_str(), flags, 0666);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat own{};
  struct stat& st = opened != nullptr ? *opened : own;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    fd = -1;
    return not_regular;
  }
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return dos::kOk;
}

}  // namespace

bool HostDrive::EntryOf(int dir_fd, const std::string& name, HostEntry& e) {
  bool linked = false;
  return Describe(dir_fd, name, DT_UNKNOWN, nullptr, e, linked);
}

void HostDrive::NameEntries(int dir_fd, DirState& state) {
  std::vector<RawName> raw = ReadNames(dir_fd);
  std::vector<std::string> shown;
  shown.reserve(raw.size());
  for (const RawName& r : raw) {
    if (TemporaryOwner(r.name) != 0) continue;
    // A plain file or folder (never a link) is shown unless it goes.
    bool plain = r.type == DT_REG || r.type == DT_DIR;
    HostEntry e;
    bool linked = false;
    if (plain || Describe(dir_fd, r.name, r.type, nullptr, e, linked)) shown.push_back(r.name);
  }
  state.table.Assign(shown);
  // The files themselves were not looked at: the next listing looks.
  state.stamp_valid = false;
  state.usable = shown.size();
  state.upper.reset();
  state.raw.clear();
  state.raw.reserve(raw.size());
  for (RawName& r : raw) state.raw.push_back(std::move(r.name));
}

int HostDrive::ListNamed(const dos::Path& directory, const std::string& name, std::vector<dos::DirEntry>& entries) {
  entries.clear();
  Fd dir;
  std::string key;
  int rc = OpenDir(directory, dir, key, true);
  if (rc != dos::kOk) return rc;
  DirState& state = StateOf(key);
  // A name not given yet may belong to a file the directory got since.
  if (state.table.HostName(name).empty() && !state.InSync(dir.fd)) NameEntries(dir.fd, state);
  std::string host_name = state.table.HostName(name);
  HostEntry e;
  if (host_name.empty() || !EntryOf(dir.fd, host_name, e)) return dos::kOk;
  e.entry.name = state.table.DosName(host_name);
  e.entry.long_name = std::move(e.host_name);
  entries.push_back(std::move(e.entry));
  return dos::kOk;
}

int HostDrive::ReadDir(int dir_fd, const std::string& key, std::vector<HostEntry>& entries) {
  entries.clear();
  DirState& state = StateOf(key);
  // Taken before the names are read, so that a change made meanwhile shows
  // as a different directory next time.
  bool stamped = StampOf(dir_fd, state.stamp);
  std::vector<RawName> raw = ReadNames(dir_fd);
  const HostUser& user = CurrentHostUser();
  bool read_only_fs = ReadOnlyFileSystem(dir_fd);
  // One stat per name is most of a listing's cost; the stats of a large
  // directory run on a few threads, each over its own run of names, and
  // the results keep the byte order of the names.
  struct Found {
    bool shown = false;
    bool linked = false;
    HostEntry entry;
  };
  std::vector<Found> found(raw.size());
  auto describe = [&](size_t from, size_t to) {
    ListContext list{&user, read_only_fs, {}};
    for (size_t i = from; i < to; ++i)
      found[i].shown = Describe(dir_fd, raw[i].name, raw[i].type, &list, found[i].entry, found[i].linked);
  };
  constexpr size_t kNamesPerThread = 2048;
  // (The count of processors is read from /sys: once, not per listing.)
  static const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  size_t threads = std::min<size_t>({raw.size() / kNamesPerThread, processors, 4});
  if (threads < 2) {
    describe(0, raw.size());
  } else {
    // Signals stay with the program's own thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::vector<std::thread> workers;
    size_t per = (raw.size() + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t)
      workers.emplace_back(describe, std::min(raw.size(), t * per), std::min(raw.size(), (t + 1) * per));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    describe(0, std::min(raw.size(), per));
    for (std::thread& w : workers) w.join();
  }
  bool steady = stamped;
  entries.reserve(raw.size());
  for (Found& f : found) {
    if (f.shown)
      entries.push_back(std::move(f.entry));
    else if (f.linked)
      steady = false;  // a link that shows nothing now may show a file later
  }
  dos::NameTable& table = state.table;
  // Names are given in a listing's first pass; past the first name without
  // one the table gives them all.
  bool all_named = true;
  for (HostEntry& h : entries) {
    const std::string* name = table.FindDosName(h.host_name);
    if (name == nullptr) {
      all_named = false;
      break;
    }
    h.entry.name = *name;
  }
  if (!all_named) {
    std::vector<std::string> kept;
    kept.reserve(entries.size());
    for (const HostEntry& h : entries) kept.push_back(h.host_name);
    table.Assign(kept);
    for (HostEntry& h : entries)
      if (h.entry.name.empty()) h.entry.name = table.DosName(h.host_name);
  }
  state.stamp_valid = steady;
  state.usable = entries.size();
  state.upper.reset();
  state.raw.clear();
  state.raw.reserve(raw.size());
  for (RawName& r : raw) state.raw.push_back(std::move(r.name));
  return dos::kOk;
}

int HostDrive::OpenDir(const dos::Path& directory, Fd& fd, std::string& key, bool reading) {
  key.clear();
  int rc = OpenRoot(fd, reading);
  if (rc != dos::kOk) return rc;
  for (const std::string& part : directory) {
    // A directory name already given leads to its one host directory.
    DirState* state = FindState(key);
    std::string host_name = state != nullptr ? state->table.HostName(part) : std::string();
    int next =
        host_name.empty() ? -1 : openat(fd.fd, host_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    bool listed = false;
    if (next < 0) {
      std::vector<HostEntry> entries;
      ReadDir(fd.fd, key, entries);
      auto it = std::find_if(entries.begin(), entries.end(), [&](const HostEntry& e) {
        return e.entry.name == part && (e.entry.attributes & dos::kAttrDirectory) != 0;
      });
      listed = it != entries.end();
      if (listed) {
        host_name = it->host_name;
        next = openat(fd.fd, host_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        err = errno;
      }
    } else {
      listed = true;
    }
    fd.Reset(next);
    if (next < 0)
      return !listed || err == ELOOP || err == ENOTDIR ? dos::kPathNotFound
                                                       : DosErrorFromErrno(err, dos::kPathNotFound);
    key += "/" + host_name;
  }
  return dos::kOk;
}

int HostDrive::Lookup(const dos::Path& path, bool creating, Fd& dir, std::string& key,
                      std::vector<HostEntry>& entries, const HostEntry*& found) {
  found = nullptr;
  entries.clear();
  if (path.empty()) return dos::kFileNotFound;
  int rc = OpenDir(dos::Path(path.begin(), path.end() - 1), dir, key);
  if (rc != dos::kOk) return rc;
  return LookupIn(dir.fd, key, path.back(), creating, entries, found);
}

int HostDrive::LookupIn(int dir_fd, const std::string& key, const std::string& dos_name, bool creating,
                        std::vector<HostEntry>& entries, const HostEntry*& found) {
  found = nullptr;
  entries.clear();
  // A DOS name once given names the same host file for the whole run, so a
  // name already known needs a look at that one file, not at the directory.
  if (DirState* state = FindState(key)) {
    std::string host_name = state->table.HostName(dos_name);
    HostEntry e;
    if (!host_name.empty() && EntryOf(dir_fd, host_name, e)) {
      e.entry.name = state->table.DosName(host_name);
      entries.assign(1, std::move(e));
      found = &entries.front();
      return dos::kOk;
    }
    // A new name for a directory unchanged since its last listing: no file
    // has it.
    if (creating && host_name.empty() && state->InSync(dir_fd)) return dos::kOk;
  }
  ReadDir(dir_fd, key, entries);
  for (const HostEntry& e : entries)
    if (e.entry.name == dos_name) found = &e;
  return dos::kOk;
}

std::string HostDrive::KnownHostName(const std::string& key, const std::string& dos_name) {
  DirState* state = FindState(key);
  return state != nullptr ? state->table.HostName(dos_name) : std::string();
}

int HostDrive::List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) {
  entries.clear();
  Fd dir;
  std::string key;
  int rc = OpenDir(directory, dir, key, true);
  if (rc != dos::kOk) return rc;
  if (listing_ && listing_->key == key) {
    DirState* state = FindState(key);
    if (state != nullptr && state->InSync(dir.fd)) {
      entries = listing_->entries;
      return dos::kOk;
    }
  }
  std::vector<HostEntry> host;
  ReadDir(dir.fd, key, host);
  entries.reserve(host.size());
  // A host file's own name is its long name.
  for (HostEntry& e : host) {
    e.entry.long_name = std::move(e.host_name);
    entries.push_back(std::move(e.entry));
  }
  listing_ = Listing{key, entries};
  return dos::kOk;
}

bool HostDrive::OpenKnown(int dir_fd, const std::string& host_name, std::unique_ptr<dos::File>& file) {
  int fd = -1;
  struct stat st{};
  if (OpenRegularAt(dir_fd, host_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, dos::kFileNotFound, fd, &st) !=
      dos::kOk)
    return false;
  file = std::make_unique<HostFile>(fd, this, kind_ == Kind::kFolderDisk ? this : nullptr, st);
  return true;
}

int HostDrive::Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) {
  if (path.empty()) return dos::kFileNotFound;
  Fd dir;
  std::string key;
  int rc = OpenDir(dos::Path(path.begin(), path.end() - 1), dir, key, access == dos::kReadOnly);
  if (rc != dos::kOk) return rc;
  // A file is read as its open finds it, so a name this drive gave needs
  // no look before the open; anything else goes by a listing, which shows
  // only what may be opened.
  if (access == dos::kReadOnly) {
    std::string known = KnownHostName(key, path.back());
    if (!known.empty() && OpenKnown(dir.fd, known, file)) return dos::kOk;
  }
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  rc = LookupIn(dir.fd, key, path.back(), false, entries, e);
  if (rc != dos::kOk) return rc;
  if (e == nullptr) return dos::kFileNotFound;
  if ((e->entry.attributes & dos::kAttrDirectory) != 0) return dos::kAccessDenied;
  bool writes = access != dos::kReadOnly;
  if (writes && (e->entry.attributes & dos::kAttrReadOnly) != 0) return ReadOnlyRefusal(dir.fd);
  int flags = (access == dos::kReadOnly ? O_RDONLY : access == dos::kWriteOnly ? O_WRONLY : O_RDWR) | O_NONBLOCK |
              O_NOCTTY | O_CLOEXEC | (writes ? O_NOFOLLOW : 0);
  // The name may have been swapped for a fifo or device since the listing.
  int fd = -1;
  struct stat st{};
  rc = OpenRegularAt(dir.fd, e->host_name, flags, dos::kFileNotFound, fd, &st);
  if (rc != dos::kOk) return rc;
  file = std::make_unique<HostFile>(fd, this, kind_ == Kind::kFolderDisk ? this : nullptr, st);
  return dos::kOk;
}

int HostDrive::Create(const dos::Path& path, std::unique_ptr<dos::File>& file) { return CreateFile(path, false, file); }

int HostDrive::CreateNew(const dos::Path& path, std::unique_ptr<dos::File>& file) { return CreateFile(path, true, file); }

int HostDrive::CreateFile(const dos::Path& path, bool must_be_new, std::unique_ptr<dos::File>& file) {
  Fd dir;
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, true, dir, key, entries, e);
  if (rc != dos::kOk) return rc;
  DirState& state = StateOf(key);
  dos::NameTable& table = state.table;
  std::string host_name;
  if (e != nullptr && must_be_new) return dos::kFileExists;
  if (e != nullptr) {
    if ((e->entry.attributes & dos::kAttrDirectory) != 0) return dos::kAccessDenied;
    if ((e->entry.attributes & dos::kAttrReadOnly) != 0) return ReadOnlyRefusal(dir.fd);
    // A link to a file is read, but neither written through nor replaced.
    struct stat link{};
    if (fstatat(dir.fd, e->host_name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(link.st_mode))
      return dos::kAccessDenied;
    host_name = e->host_name;
  } else {
    host_name = table.HostName(path.back());
    if (host_name.empty()) host_name = dos::Cp437ToUtf8(path.back());
    // That host name may belong to another DOS name (a collision alias), or
    // be a fifo, device or link the listing never showed.
    // Either way the name is taken.
    const int taken = must_be_new ? static_cast<int>(dos::kFileExists) : static_cast<int>(dos::kAccessDenied);
    std::string owner = table.DosName(host_name);
    if (!owner.empty() && owner != path.back()) return taken;
    struct stat st{};
    if (fstatat(dir.fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return taken;
    if (state.Upper().count(path.back()) != 0) return taken;
    rc = FolderDiskRoom(dir.fd, key.empty(), EntriesOf(host_name), 0);
    if (rc != dos::kOk) return rc;
  }
  return StartFile(dir.fd, key, state, path.back(), host_name, e == nullptr, false, file);
}

int HostDrive::StartFile(int dir_fd, const std::string& key, DirState& state, const std::string& dos_name,
                         const std::string& host_name, bool is_new, bool no_replace, std::unique_ptr<dos::File>& file) {
  HostFile::Pending pending;
  pending.key = key;
  pending.host_name = host_name;
  pending.dos_name = dos_name;
  pending.no_replace = no_replace;
  pending.temporary_name = TemporaryName();
  Changed();
  pending.dir_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (pending.dir_fd < 0) return DosErrorFromErrno(errno);
  int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  int rc = OpenRegularAt(dir_fd, pending.temporary_name, flags, dos::kAccessDenied, fd);
  if (rc != dos::kOk) {
    int refusal = errno == ENOSPC || errno == EDQUOT ? static_cast<int>(dos::kCannotMakeEntry) : rc;
    close(pending.dir_fd);
    return refusal;
  }
  if (is_new) {
    // Up to now the directory was as this drive last saw it (the lookup
    // found it so, or listed it just now): it still is, with this name
    // taken. Listings do not show the file until it has its name.
    state.table.Bind(dos_name, host_name);
    state.Added(host_name);
    state.Restamp(dir_fd, state.stamp_valid);
  }
  file = std::make_unique<HostFile>(fd, this, kind_ == Kind::kFolderDisk ? this : nullptr, std::move(pending));
  return dos::kOk;
}

int HostDrive::Delete(const dos::Path& path) {
  Fd dir;
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, false, dir, key, entries, e);
  if (rc != dos::kOk) return rc;
  if (e == nullptr) return dos::kFileNotFound;
  // DOS refuses to delete a read-only file.
  if ((e->entry.attributes & dos::kAttrDirectory) != 0) return dos::kAccessDenied;
  if ((e->entry.attributes & dos::kAttrReadOnly) != 0) return ReadOnlyRefusal(dir.fd);
  DirState& state = StateOf(key);
  bool in_sync = state.InSync(dir.fd);
  Changed();
  if (unlinkat(dir.fd, e->host_name.c_str(), 0) != 0) return DosErrorFromErrno(errno);
  state.Removed(e->host_name);
  state.Restamp(dir.fd, in_sync);
  return dos::kOk;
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
    space.available_clusters = static_cast<uint16_t>(used >= format_->data_clusters ? 0 : format_->data_clusters - used);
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

int SignalProbe(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 ? 0 : errno; }

// A new disk goes in: files a crashed or killed run left half-written under
// temporary names go, unless their program still runs.
int HostDrive::ResetDisk() {
  Fd root;
  if (OpenRoot(root) != dos::kOk) return dos::kOk;  // the readiness check will tell
  Changed();
  for (const std::string& name : HostNames(root.fd)) {
    long owner = TemporaryOwner(name);
    if (owner == 0) continue;
    // A process of another user cannot be signalled, but it runs: its copy
    // may be renamed any moment.
    int probe = owner == static_cast<long>(getpid()) ? ESRCH : probe_(owner);
    if (probe == 0 || probe == EPERM) continue;
    struct stat st{};
    if (fstatat(root.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(root.fd, name.c_str(), 0);
  }
  return dos::kOk;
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

// The disk is still where it was (its root opens as before: a folder disk
// not taken away, a medium still mounted) and the name still links a
// regular file of that size.
int HostDrive::Confirm(const dos::Path& path, uint32_t size_bytes) {
  Fd dir;
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, false, dir, key, entries, e);
  if (rc == dos::kPathNotFound) return dos::kFileNotFound;
  if (rc != dos::kOk) return rc;
  struct stat st{};
  if (e == nullptr || fstatat(dir.fd, e->host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_nlink == 0 || static_cast<uint64_t>(st.st_size) != size_bytes)
    return dos::kFileNotFound;
  return dos::kOk;
}

// The file's data is synced, its cached pages dropped (clean now, so they
// go), and then it is read: from the file system's storage, not the page
// cache.
int HostDrive::ReadBack(const dos::Path& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  Fd dir;
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, false, dir, key, entries, e);
  if (rc != dos::kOk) return rc;
  if (e == nullptr || (e->entry.attributes & dos::kAttrDirectory) != 0) return dos::kFileNotFound;
  Fd file;
  rc = OpenRegularAt(dir.fd, e->host_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                     dos::kFileNotFound, file.fd);
  if (rc != dos::kOk) return rc;
  struct stat st{};
  if (fsync(file.fd) != 0 || fstat(file.fd, &st) != 0) return DosErrorFromErrno(errno);
  if (int err = posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED)) return DosErrorFromErrno(err);
  if (st.st_size > 0xFFFFFFFF) return dos::kAccessDenied;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = pread(file.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = DosErrorFromErrno(errno);
      bytes.clear();
      return rc;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return dos::kOk;
}

// --- folders and long names ------------------------------------------------------------

uint32_t HostDrive::EntriesOf(const std::string& host_name) { return 1 + fat12::LongNameEntryCount(host_name); }

uint32_t HostDrive::DirectoryEntries(int dir_fd) {
  uint32_t entries = 0;
  for (const std::string& name : HostNames(dir_fd))
    if (TemporaryOwner(name) == 0) entries += EntriesOf(name);
  return entries;
}

int HostDrive::FolderDiskRoom(int dir_fd, bool root, uint32_t new_entries, uint32_t new_clusters) {
  if (!format_) return dos::kOk;
  uint32_t growth = 0;
  if (!CountedDirectory{*format_, root, DirectoryEntries(dir_fd) + (root ? 0 : 2)}.Growth(new_entries, growth))
    return dos::kCannotMakeEntry;
  if (growth + new_clusters == 0) return dos::kOk;
  uint32_t used = UsedClusters();
  uint32_t free = used >= format_->data_clusters ? 0 : format_->data_clusters - used;
  return free >= growth + new_clusters ? static_cast<int>(dos::kOk) : static_cast<int>(dos::kCannotMakeEntry);
}

int HostDrive::NewName(int dir_fd, const std::string& key, DirState& state, const std::string& host_name,
                       uint32_t new_clusters, std::string& dos_name) {
  dos_name.clear();
  if (host_name.empty() || host_name == "." || host_name == ".." || host_name.find('/') != std::string::npos ||
      host_name.find('\0') != std::string::npos)
    return dos::kPathNotFound;
  struct stat st{};
  if (fstatat(dir_fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return dos::kFileExists;
  // A FAT diskette holds no two names that differ in case alone.
  if (format_ && state.Upper().count(dos::DosUpper(host_name)) != 0) return dos::kFileExists;
  int rc = FolderDiskRoom(dir_fd, key.empty(), EntriesOf(host_name), new_clusters);
  if (rc != dos::kOk) return rc;
  auto free = [&](const std::string& name) { return state.table.HostName(name).empty() && state.Upper().count(name) == 0; };
  std::string plain = dos::PlainShortName(host_name);
  if (!plain.empty() && free(plain)) {
    dos_name = plain;
    return dos::kOk;
  }
  for (int n = 1; n < 1000000; ++n) {
    std::string alias = dos::MakeAlias(host_name, n);
    if (free(alias)) {
      dos_name = alias;
      return dos::kOk;
    }
  }
  return dos::kAccessDenied;
}

int HostDrive::MakeDirectoryAt(int dir_fd, DirState& state, const std::string& dos_name,
                               const std::string& host_name) {
  bool in_sync = state.InSync(dir_fd);
  Changed();
  if (mkdirat(dir_fd, host_name.c_str(), 0777) != 0) return EntryRefusal(errno);
  // Durable at once: a move deletes sources as soon as their copies are
  // committed in it.
  if (fsync(dir_fd) != 0) return DosErrorFromErrno(errno);
  state.table.Bind(dos_name, host_name);
  state.Added(host_name);
  state.Restamp(dir_fd, in_sync);
  return dos::kOk;
}

int HostDrive::MakeDirectory(const dos::Path& path) {
  Fd dir;
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, true, dir, key, entries, e);
  if (rc != dos::kOk) return rc;
  if (e != nullptr) return dos::kAccessDenied;
  DirState& state = StateOf(key);
  std::string host_name = state.table.HostName(path.back());
  if (host_name.empty()) host_name = dos::Cp437ToUtf8(path.back());
  struct stat st{};
  if (fstatat(dir.fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || state.Upper().count(path.back()) != 0)
    return dos::kAccessDenied;
  rc = FolderDiskRoom(dir.fd, key.empty(), EntriesOf(host_name), 1);
  if (rc != dos::kOk) return rc;
  return MakeDirectoryAt(dir.fd, state, path.back(), host_name);
}

// The directory listed, so that its names are known and new ones are
// checked against them.
int HostDrive::OpenListed(const dos::Path& directory, Fd& fd, std::string& key, DirState*& state) {
  int rc = OpenDir(directory, fd, key);
  if (rc != dos::kOk) return rc;
  state = &StateOf(key);
  if (!state->InSync(fd.fd)) {
    std::vector<HostEntry> entries;
    ReadDir(fd.fd, key, entries);
  }
  return dos::kOk;
}

int HostDrive::MakeDirectoryLong(const dos::Path& parent, const std::string& long_name, std::string& dos_name) {
  dos_name.clear();
  Fd dir;
  std::string key, name;
  DirState* state = nullptr;
  int rc = OpenListed(parent, dir, key, state);
  if (rc != dos::kOk) return rc;
  rc = NewName(dir.fd, key, *state, long_name, 1, name);
  if (rc == dos::kFileExists) return dos::kAccessDenied;  // as 39h refuses a name taken
  if (rc != dos::kOk) return rc;
  rc = MakeDirectoryAt(dir.fd, *state, name, long_name);
  if (rc == dos::kOk) dos_name = name;
  return rc;
}

int HostDrive::CreateLong(const dos::Path& directory, const std::string& long_name, std::string& dos_name,
                          std::unique_ptr<dos::File>& file) {
  dos_name.clear();
  Fd dir;
  std::string key, name;
  DirState* state = nullptr;
  int rc = OpenListed(directory, dir, key, state);
  if (rc != dos::kOk) return rc;
  rc = NewName(dir.fd, key, *state, long_name, 0, name);
  if (rc != dos::kOk) return rc;
  rc = StartFile(dir.fd, key, *state, name, long_name, true, true, file);
  if (rc == dos::kOk) dos_name = name;
  return rc;
}

int HostDrive::DirectoryRoom(const dos::Path& directory, dos::DirRoom& room) {
  room = {};
  Fd dir;
  std::string key;
  int rc = OpenDir(directory, dir, key);
  if (rc != dos::kOk || !format_) return rc;
  const bool root = key.empty();
  room = CountedDirectory{*format_, root, DirectoryEntries(dir.fd) + (root ? 0 : 2)}.Room();
  return dos::kOk;
}

namespace {

// The 8.3 name a FAT kernel gave a host name in a directory (its long
// name's or its own); false where the directory is no FAT one.
bool KernelShortName(int dir_fd, const std::string& host_name, std::string& short_name) {
  Fd listing;
  listing.fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing.fd < 0) return false;
  struct __fat_dirent both[2];
  while (true) {
    std::memset(both, 0, sizeof both);
    if (ioctl(listing.fd, VFAT_IOCTL_READDIR_BOTH, both) <= 0) return false;
    std::string shown(both[0].d_name, std::min<size_t>(both[0].d_reclen, sizeof both[0].d_name));
    std::string long_name(both[1].d_name, std::min<size_t>(both[1].d_reclen, sizeof both[1].d_name));
    if ((!long_name.empty() && long_name == host_name) || (long_name.empty() && shown == host_name)) {
      short_name = dos::DosUpper(shown);
      return true;
    }
  }
}

}  // namespace

int HostDrive::DiskShortPath(const dos::Path& path, std::string& dos_path) {
  dos_path.clear();
  if (kind_ != Kind::kMount) return dos::Drive::DiskShortPath(path, dos_path);
  for (size_t depth = 1; depth <= path.size(); ++depth) {
    Fd dir;
    std::string key;
    std::vector<HostEntry> entries;
    const HostEntry* e = nullptr;
    int rc = Lookup(dos::Path(path.begin(), path.begin() + static_cast<long>(depth)), false, dir, key, entries, e);
    if (rc != dos::kOk) return rc;
    if (e == nullptr) return dos::kFileNotFound;
    std::string name = e->entry.name;
    KernelShortName(dir.fd, e->host_name, name);  // keeps the drive's own alias elsewhere
    dos_path += (depth > 1 ? "\\" : "") + name;
  }
  return dos::kOk;
}

std::string HostDrive::DiskVolume() {
  if (kind_ == Kind::kFixed) return "";
  if (kind_ == Kind::kFolderDisk) {
    char* absolute = realpath(root_.c_str(), nullptr);
    if (absolute == nullptr) return root_;
    std::string folder = absolute;
    free(absolute);
    return folder;
  }
  Fd root;
  if (OpenRoot(root) != dos::kOk) return "";
  __u32 serial = 0;
  if (ioctl(root.fd, FAT_IOCTL_GET_VOLUME_ID, &serial) != 0) return "";
  return fat12::VolumeSerialText(serial);
}

}  // namespace plat
