// The host drive's files: opened, created under a temporary name and
// published under their own once complete, deleted, confirmed and read
// back past the caches.
#include "platform/drives/host/host_drive.h"

#include "platform/drives/host/host_drive_parts.h"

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

namespace plat {
using namespace host_parts;

namespace {

// Opens a file of a directory without blocking (flags hold O_NONBLOCK, so a
// fifo never hangs the open) and keeps it only when it is a regular file;
// anything else answers not_regular. A regular file's reads and writes wait
// as usual whatever the flag says, but on a file system that honours it
// for them too: there the first that would wait answers EAGAIN, and
// BlocksFromNowOn makes the descriptor block before the call is made again.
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
  return dos::kOk;
}

// After a call that answered EAGAIN: whether the descriptor did not block
// and now does, so the call is to be made again.
bool BlocksFromNowOn(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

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
      if (n < 0 && (errno == EINTR || (errno == EAGAIN && BlocksFromNowOn(fd_)))) continue;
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
      if (n < 0 && (errno == EINTR || (errno == EAGAIN && BlocksFromNowOn(fd_)))) continue;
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
    return (own + folder_disk_->FreeClusters(folder_disk_->UsedClusters())) * cluster;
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

bool HostDrive::OpenKnown(int dir_fd, const std::string& host_name, std::unique_ptr<dos::File>& file) {
  int fd = -1;
  struct stat st{};
  const int no_link = links_listed_ ? O_NOFOLLOW : 0;
  if (OpenRegularAt(dir_fd, host_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_link, dos::kFileNotFound, fd,
                    &st) != dos::kOk)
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
  if ((e->entry.attributes & dos::kAttrDirectory) != 0 || e->entry.link) return dos::kAccessDenied;
  bool writes = access != dos::kReadOnly;
  if (writes && (e->entry.attributes & dos::kAttrReadOnly) != 0) return ReadOnlyRefusal(dir.fd);
  int flags = (access == dos::kReadOnly ? O_RDONLY : access == dos::kWriteOnly ? O_WRONLY : O_RDWR) | O_NONBLOCK |
              O_NOCTTY | O_CLOEXEC | (writes || links_listed_ ? O_NOFOLLOW : 0);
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
    if (n < 0 && (errno == EINTR || (errno == EAGAIN && BlocksFromNowOn(file.fd)))) continue;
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

}  // namespace plat
