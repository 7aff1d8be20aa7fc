// The host drive's folders and long names: the room a folder disk has for
// a new entry, folders made, and the short names a FAT medium keeps.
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
#include <filesystem>
#include <thread>
#include <unordered_set>

#include "platform/dos/host_errors.h"
#include "platform/fat12/counted_directory.h"
#include "platform/fat12/fat12.h"
#include "platform/dos/long_names.h"
#include "platform/host_files/host_stamps.h"

namespace plat {
using namespace host_parts;

// --- folders and long names ------------------------------------------------------------

uint32_t HostDrive::EntriesOf(const std::string& host_name) { return dos::HostNameEntries(host_name); }

// Counts directory entries, not files, since a long name takes several. HostNames leaves out "."
// and "..", so callers add two for a subdirectory. Hidden temporary names have an owner other than
// 0 and are passed over.
uint32_t HostDrive::DirectoryEntries(int dir_fd) {
  uint32_t entries = 0;
  for (const std::string& name : HostNames(dir_fd))
    if (TemporaryOwner(name) == 0) entries += EntriesOf(name);
  return entries;
}

// Checks a new entry twice: whether the directory can hold it, and whether enough clusters are
// free for the directory's growth plus the entry's own data. Without format_ there is no diskette
// size to keep to, and the answer is kOk.
int HostDrive::FolderDiskRoom(int dir_fd, bool root, uint32_t new_entries, uint32_t new_clusters) {
  if (!format_) return dos::kOk;
  uint32_t growth = 0;
  if (!CountedDirectory{*format_, root, DirectoryEntries(dir_fd) + (root ? 0 : 2)}.Growth(new_entries, growth))
    return dos::kCannotMakeEntry;
  // Nothing to allocate means no free cluster is needed, so an empty file still fits on a full
  // disk while its directory has a spare slot. Otherwise both needs count together: a folder whose
  // parent must grow by 1 asks for 1 + 1 = 2 free clusters, and 1 is refused.
  if (growth + new_clusters == 0) return dos::kOk;
  return FreeClusters(UsedClusters()) >= growth + new_clusters ? static_cast<int>(dos::kOk) : static_cast<int>(dos::kCannotMakeEntry);
}

// Checks that a long name can be made here and picks its DOS name, but binds nothing: the caller
// does that once the file or folder exists. The state must be in step with the directory, as
// OpenListed leaves it, or a name may wrongly count as free.
int HostDrive::NewName(int dir_fd, const std::string& key, DirState& state, const std::string& host_name,
                       uint32_t new_clusters, std::string& dos_name) {
  dos_name.clear();
  // The name must stay a single component of this directory: a slash would lead into another one,
  // and a NUL would cut the name short at c_str().
  if (host_name.empty() || host_name == "." || host_name == ".." || host_name.find('/') != std::string::npos ||
      host_name.find('\0') != std::string::npos)
    return dos::kPathNotFound;
  struct stat st{};
  // Links are not followed, so a link whose target is gone still holds its name.
  if (fstatat(dir_fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return dos::kFileExists;
  // A FAT diskette holds no two names that differ in case alone.
  if (format_ && state.Upper().count(dos::DosUpper(host_name)) != 0) return dos::kFileExists;
  int rc = FolderDiskRoom(dir_fd, key.empty(), EntriesOf(host_name), new_clusters);
  if (rc != dos::kOk) return rc;
  // A DOS name is free when the table binds it to no host name and no host name in the directory
  // has it as its capitals. A fifo called "readme.txt" therefore blocks README.TXT, though no
  // listing shows it.
  auto free = [&](const std::string& name) { return state.table.HostName(name).empty() && state.Upper().count(name) == 0; };
  std::string plain = dos::PlainShortName(host_name);
  if (!plain.empty() && free(plain)) {
    dos_name = plain;
    return dos::kOk;
  }
  // Numbers are tried upwards from 1, so the lowest free alias wins. After 999999 the name is
  // refused.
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
  // Taken before mkdirat, which changes the directory's times: asked afterwards, InSync would
  // answer false and the next use would have to list the directory again.
  bool in_sync = state.InSync(dir_fd);
  Changed();
  if (mkdirat(dir_fd, host_name.c_str(), 0777) != 0) return EntryRefusal(errno);
  // Durable at once: a move deletes sources as soon as their copies are
  // committed in it.
  if (fsync(dir_fd) != 0) return DosErrorFromErrno(errno);
  // The name enters both the table and the state before Restamp, because a valid stamp vouches
  // that the two match the directory.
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
  // A DOS name the table still knows gets its former host name back; one it does not know is
  // converted from code page 437.
  std::string host_name = state.table.HostName(path.back());
  if (host_name.empty()) host_name = dos::Cp437ToUtf8(path.back());
  struct stat st{};
  // The lookup found no entry, yet the name may be held by something it does not show, such as a
  // fifo, or by a host name with the same capitals.
  if (fstatat(dir.fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || state.Upper().count(path.back()) != 0)
    return dos::kAccessDenied;
  // The 1 is the cluster the new folder itself takes, on top of any its parent needs to grow.
  rc = FolderDiskRoom(dir.fd, key.empty(), EntriesOf(host_name), 1);
  if (rc != dos::kOk) return rc;
  return MakeDirectoryAt(dir.fd, state, path.back(), host_name);
}

int HostDrive::RemoveDirectory(const dos::Path& path) {
  Fd dir;
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, false, dir, key, entries, e);
  if (rc != dos::kOk) return rc;
  if (e == nullptr || (e->entry.attributes & dos::kAttrDirectory) == 0) return dos::kPathNotFound;
  const std::string host_name = e->host_name;
  DirState& state = StateOf(key);
  bool in_sync = state.InSync(dir.fd);
  Changed();
  // Whether the folder is empty is left to the kernel, which also counts files that a listing here
  // would not show.
  if (unlinkat(dir.fd, host_name.c_str(), AT_REMOVEDIR) != 0)
    return errno == ENOTEMPTY || errno == EEXIST ? static_cast<int>(dos::kAccessDenied) : DosErrorFromErrno(errno);
  // A folder's state is kept under its parent's key, a slash and its host name. The root's key is
  // empty, so "games" in the root is "/games".
  dirs_.erase(key + "/" + host_name);  // a folder made again under the name starts afresh
  // This takes the name out of the set of capitals but leaves the table's binding alone.
  state.Removed(host_name);
  state.Restamp(dir.fd, in_sync);
  return dos::kOk;
}

int HostDrive::SetDirectoryDateTime(const dos::Path& path, uint16_t date, uint16_t time) {
  Fd dir;
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, false, dir, key, entries, e);
  if (rc != dos::kOk) return rc;
  if (e == nullptr || (e->entry.attributes & dos::kAttrDirectory) == 0) return dos::kPathNotFound;
  time_t when = 0;
  if (!HostTimeOfDosStamp(date, time, when)) return dos::kInvalidFunction;
  // The access time stays as it is. The parent needs no Restamp, since setting a folder's own
  // times does not alter the directory that lists it.
  const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  Changed();
  if (utimensat(dir.fd, e->host_name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return DosErrorFromErrno(errno);
  return dos::kOk;
}

namespace {

// The real path of an open directory.
bool RealPathOf(int dir_fd, std::string& path) {
  char buffer[PATH_MAX];
  // Linux shows an open descriptor as a link here, leading to where the directory is now, even if
  // it was renamed after the open.
  const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
  ssize_t n = readlink(self.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return false;
  // readlink writes no closing NUL, so the length must come from its result.
  path.assign(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

int HostDrive::HostPath(const dos::Path& path, std::string& absolute) {
  absolute.clear();
  Fd dir;
  if (path.empty()) {
    int rc = OpenRoot(dir, true);
    if (rc != dos::kOk) return rc;
    return RealPathOf(dir.fd, absolute) ? static_cast<int>(dos::kOk) : static_cast<int>(dos::kFileNotFound);
  }
  std::string key;
  std::vector<HostEntry> entries;
  const HostEntry* e = nullptr;
  int rc = Lookup(path, false, dir, key, entries, e);
  std::string name;
  if (rc == dos::kOk && e != nullptr) name = e->host_name;
  // A link to nothing is listed by no search: its name is the one the
  // drive gave it, or the DOS name itself.
  if (name.empty() && rc == dos::kOk) name = KnownHostName(key, path.back());
  if (name.empty() && rc == dos::kOk) name = dos::Cp437ToUtf8(path.back());
  if (rc != dos::kOk) return rc;
  std::string here;
  if (!RealPathOf(dir.fd, here)) return dos::kFileNotFound;
  char target[PATH_MAX];
  // One call answers two questions. EINVAL means the name exists but is no link, so its path is
  // the directory's plus the name; other errors count as not found.
  const ssize_t n = readlinkat(dir.fd, name.c_str(), target, sizeof target - 1);
  if (n < 0) {
    if (errno != EINVAL) return dos::kFileNotFound;
    absolute = here + "/" + name;
    return dos::kOk;
  }
  std::string to(target, static_cast<size_t>(n));
  // A relative target starts from the link's directory: in /srv/disk, "../x.txt" becomes
  // /srv/x.txt. The work is done on the text alone, so the target need not exist, and a further
  // link there is not followed.
  absolute = std::filesystem::path(to.empty() || to[0] != '/' ? here + "/" + to : to).lexically_normal().string();
  return dos::kOk;
}

// The directory listed, so that its names are known and new ones are
// checked against them.
int HostDrive::OpenListed(const dos::Path& directory, Fd& fd, std::string& key, DirState*& state) {
  int rc = OpenDir(directory, fd, key);
  if (rc != dos::kOk) return rc;
  state = &StateOf(key);
  // A directory not listed before has no valid stamp and is read here too. The entries are
  // dropped; what counts is the state the listing leaves behind.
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

// Unlike MakeDirectoryLong, this passes kFileExists on to the caller. It asks for no cluster, as
// the new file is empty.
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
  // The first true marks the name as new, the second forbids replacing: if another program takes
  // the name before the file is published at its Sync or Close, the rename is refused.
  rc = StartFile(dir.fd, key, *state, name, long_name, true, true, file);
  if (rc == dos::kOk) dos_name = name;
  return rc;
}

// Without a format the answer is kOk with an empty room. The entries are counted as in
// FolderDiskRoom, and the two must stay alike.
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
  // Opened anew, so that reading starts at the first entry and the read position of dir_fd is left
  // alone.
  listing.fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing.fd < 0) return false;
  struct __fat_dirent both[2];
  while (true) {
    std::memset(both, 0, sizeof both);
    // Each call yields the next entry, its short name in both[0] and its long one in both[1]. Zero
    // is the end of the directory, and a file system other than FAT answers with an error.
    if (ioctl(listing.fd, VFAT_IOCTL_READDIR_BOTH, both) <= 0) return false;
    // For this call d_reclen holds the length of the name; the cap keeps the copy inside the
    // array.
    std::string shown(both[0].d_name, std::min<size_t>(both[0].d_reclen, sizeof both[0].d_name));
    std::string long_name(both[1].d_name, std::min<size_t>(both[1].d_reclen, sizeof both[1].d_name));
    // An entry without a long name is matched by its short one. "Annual report.txt" may match as a
    // long name and give ANNUAL~1.TXT.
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
  // Looks up each leading part in turn: for A\B\C that is A, then A\B, then A\B\C, each adding its
  // short name. An empty path gives an empty result and kOk.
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
    // Resolving the path gives one folder the same text however it was spelled or linked. The
    // buffer is allocated by realpath and must be freed here. If it cannot be resolved, root_
    // serves as it stands.
    char* absolute = realpath(root_.c_str(), nullptr);
    if (absolute == nullptr) return root_;
    std::string folder = absolute;
    free(absolute);
    return folder;
  }
  Fd root;
  if (OpenRoot(root) != dos::kOk) return "";
  __u32 serial = 0;
  // This request is answered by FAT file systems; on another one it fails and the volume stays
  // unnamed.
  if (ioctl(root.fd, FAT_IOCTL_GET_VOLUME_ID, &serial) != 0) return "";
  return fat12::VolumeSerialText(serial);
}

}  // namespace plat
