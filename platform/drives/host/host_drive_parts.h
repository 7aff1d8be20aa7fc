// What the files of the host drive share among themselves: the helpers
// for names, temporary files and read-only refusals, and the state the
// drive keeps of each directory it has listed. Not for use outside the
// host drive.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/dos/dos_names.h"
#include "platform/drives/host/host_drive.h"

namespace plat {
namespace host_parts {

using Fd = HostDrive::Fd;

// A created file is written under a hidden name of this drive's own and
// takes its real name only when it is complete, so a crash or kill -9
// leaves no partial file under a real name: ".spanlet-PID-N.tmp"
// (kDriveTemporaryPrefix).
std::string TemporaryName();
// The process id a temporary name was made by, or 0 when the name is not
// one of them.
long TemporaryOwner(const std::string& name);

// A create or rename the file system refused for want of room makes no
// directory entry.
int EntryRefusal(int errno_value);
// Renames without replacing: 80 when the new name is taken.
int RenameNoReplace(int dir_fd, const std::string& from, const std::string& to);
bool IsReadOnly(int dir_fd, const std::string& name, const struct stat& st);
bool ReadOnlyFileSystem(int fd);
int ReadOnlyRefusal(int dir_fd);

struct RawName {
  std::string name;
  unsigned char type;  // DT_* of the directory entry itself
};

// The names of a directory (without "." and "..") in byte order.
std::vector<RawName> ReadNames(int dir_fd);
std::vector<std::string> HostNames(int dir_fd);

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

bool StampOf(int dir_fd, DirStamp& stamp);

}  // namespace host_parts

struct HostDrive::DirState {
  using DirStamp = host_parts::DirStamp;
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
  // from the names of the last listing, kept till then end to end, each
  // ended by a NUL (which no host name holds).
  std::string raw;
  std::optional<std::unordered_multiset<std::string>> upper;

  bool InSync(int dir_fd) const {
    DirStamp now;
    return stamp_valid && host_parts::StampOf(dir_fd, now) && now == stamp;
  }
  std::unordered_multiset<std::string>& Upper() {
    if (!upper) {
      upper.emplace();
      upper->reserve(static_cast<size_t>(std::count(raw.begin(), raw.end(), '\0')));
      for (size_t at = 0, end; at < raw.size(); at = end + 1) {
        end = raw.find('\0', at);
        upper->insert(dos::DosUpper(raw.substr(at, end - at)));
      }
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
      raw.append(host_name).push_back('\0');
  }
  void Removed(const std::string& host_name) {
    if (usable > 0) --usable;
    auto& names = Upper();
    auto it = names.find(dos::DosUpper(host_name));
    if (it != names.end()) names.erase(it);
  }
  // After a change of this drive's own to a directory that was in sync.
  void Restamp(int dir_fd, bool was_in_sync) { stamp_valid = was_in_sync && host_parts::StampOf(dir_fd, stamp); }
};

}  // namespace plat
