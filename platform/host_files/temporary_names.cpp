/*
 * Builds temporary names from a prefix, a process id and a number, recognises them again, sweeps
 * those whose process is gone, and renames without replacing. Recognition parses a name, rebuilds
 * it with the same builder and compares the two. The sweep takes the owner from that parser and
 * asks the probe about it. File calls go through the caller's folder descriptor, which is left
 * open.
 */
#include "platform/host_files/temporary_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace plat {

const char kDriveTemporaryPrefix[] = ".spanlet-";
const char kRestoreTemporaryPrefix[] = ".spanlet-restore-";

namespace {

constexpr char kTemporarySuffix[] = ".tmp";

std::string TemporaryNameOf(const std::string& prefix, long pid, unsigned long long n) {
  return prefix + std::to_string(pid) + "-" + std::to_string(n) + kTemporarySuffix;
}

bool AllDigits(const std::string& text) {
  // At most 18 digits, which fit a 64-bit integer, so the conversions of accepted text cannot
  // overflow there.
  return !text.empty() && text.size() < 19 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string MakeTemporaryName(const std::string& prefix, unsigned long long n) {
  return TemporaryNameOf(prefix, static_cast<long>(getpid()), n);
}

long TemporaryNameOwner(const std::string& name, const std::string& prefix) {
  const size_t suffix = sizeof kTemporarySuffix - 1;
  if (name.size() <= prefix.size() + suffix || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0)
    return 0;
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix);
  const size_t dash = middle.find('-');
  // The drive prefix also begins a restore's name: ".spanlet-restore-12-3.tmp" leaves
  // "restore-12-3" here, and "restore" is not digits, so a drive sweep passes it by.
  if (dash == std::string::npos || !AllDigits(middle.substr(0, dash)) || !AllDigits(middle.substr(dash + 1))) return 0;
  const long pid = std::stol(middle.substr(0, dash));
  // Only the very name this program makes: "0123" or "07" never comes out
  // of it, so such a name is somebody else's.
  if (pid <= 0 || TemporaryNameOf(prefix, pid, std::stoull(middle.substr(dash + 1))) != name) return 0;
  return pid;
}

bool IsTemporaryName(const std::string& name) {
  return TemporaryNameOwner(name, kDriveTemporaryPrefix) != 0 || TemporaryNameOwner(name, kRestoreTemporaryPrefix) != 0;
}

uint32_t SweepDeadTemporaries(int dir_fd, const std::string& prefix, ProcessProbe probe, bool own_too) {
  // closedir closes the descriptor it was given; the copy keeps dir_fd usable for the removals
  // below.
  int fd = dup(dir_fd);
  DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
  if (listing == nullptr) {
    if (fd >= 0) close(fd);
    return 0;
  }
  // Names are gathered first and removed after the listing is closed, so no removal disturbs the
  // walk.
  std::vector<std::string> stale;
  const long me = static_cast<long>(getpid());
  while (const dirent* entry = readdir(listing)) {
    long owner = TemporaryNameOwner(entry->d_name, prefix);
    if (owner == 0 || (owner == me && !own_too)) continue;
    // A process of another user cannot be signalled, but it runs: its file
    // may be renamed any moment.
    int answer = owner == me ? ESRCH : probe(owner);
    if (answer != 0 && answer != EPERM) stale.push_back(entry->d_name);
  }
  closedir(listing);
  uint32_t swept = 0;
  for (const std::string& name : stale) {
    struct stat st{};
    // A link or folder of such a name stays, and a failed removal is not counted.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        unlinkat(dir_fd, name.c_str(), 0) == 0)
      ++swept;
  }
  return swept;
}

int RenameNoReplaceAt(int dir_fd, const std::string& from, const std::string& to, Renameat2Call call) {
  if (call == nullptr) call = renameat2;
  if (call(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st{};
  // The link itself is looked at, so even a dangling one counts as taken.
  if (fstatat(dir_fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace plat
