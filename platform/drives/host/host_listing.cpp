// The host drive's listings: a directory read once in byte order, each
// entry given its DOS name, and the state kept until the directory changes.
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
              HostDrive::HostEntry& e, bool& linked, bool links_listed) {
  linked = type == DT_LNK || type == DT_UNKNOWN;
  if (type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK) return false;
  // A file being written is not there yet.
  if (TemporaryOwner(name) != 0) {
    linked = false;
    return false;
  }
  struct stat st{};
  // A link listed as a link, wherever it points, or nowhere.
  if (links_listed && linked && fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    linked = false;
    e = HostDrive::HostEntry{};
    e.host_name = name;
    e.entry.link = true;
    if (name[0] == '.') e.entry.attributes |= dos::kAttrHidden;
    DosStampOfHostTime(st.st_mtime, e.entry.date, e.entry.time);
    return true;
  }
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

// Every name of a listing, for the names a new file may not take.
void KeepRawNames(const std::vector<RawName>& raw, HostDrive::DirState& state) {
  size_t bytes = 0;
  for (const RawName& r : raw) bytes += r.name.size() + 1;
  state.raw.clear();
  state.raw.reserve(bytes);
  for (const RawName& r : raw) state.raw.append(r.name).push_back('\0');
}

}  // namespace

bool HostDrive::EntryOf(int dir_fd, const std::string& name, HostEntry& e) {
  bool linked = false;
  return Describe(dir_fd, name, DT_UNKNOWN, nullptr, e, linked, links_listed_);
}

void HostDrive::NameEntries(int dir_fd, DirState& state) {
  std::vector<RawName> raw = ReadNames(dir_fd);
  std::vector<std::string_view> shown;
  shown.reserve(raw.size());
  for (const RawName& r : raw) {
    if (TemporaryOwner(r.name) != 0) continue;
    // A plain file or folder (never a link) is shown unless it goes.
    bool plain = r.type == DT_REG || r.type == DT_DIR;
    HostEntry e;
    bool linked = false;
    if (plain || Describe(dir_fd, r.name, r.type, nullptr, e, linked, links_listed_)) shown.push_back(r.name);
  }
  state.table.Assign(shown);
  // The files themselves were not looked at: the next listing looks.
  state.stamp_valid = false;
  state.usable = shown.size();
  state.upper.reset();
  KeepRawNames(raw, state);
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
  bool read_only_fs = stamped ? ReadOnlyDevice(dir_fd, state.stamp.dev) : ReadOnlyFileSystem(dir_fd);
  // One stat per name is most of a listing's cost; the stats of a large
  // directory run on a few threads, each over its own run of names, and
  // the results keep the byte order of the names. Each name is described
  // in its place among the entries; those shown close up after.
  entries.resize(raw.size());
  enum : uint8_t { kHidden, kShown, kLinked };
  std::vector<uint8_t> outcome(raw.size(), kHidden);
  auto describe = [&](size_t from, size_t to) {
    ListContext list{&user, read_only_fs, {}};
    for (size_t i = from; i < to; ++i) {
      bool linked = false;
      outcome[i] = Describe(dir_fd, raw[i].name, raw[i].type, &list, entries[i], linked, links_listed_) ? kShown
                   : linked                                                              ? kLinked
                                                                                         : kHidden;
    }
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
  size_t shown = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (outcome[i] == kShown) {
      if (shown != i) entries[shown] = std::move(entries[i]);
      ++shown;
    } else if (outcome[i] == kLinked) {
      steady = false;  // a link that shows nothing now may show a file later
    }
  }
  entries.resize(shown);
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
    std::vector<std::string_view> kept;
    kept.reserve(entries.size());
    for (const HostEntry& h : entries) kept.push_back(h.host_name);
    table.Assign(kept);
    for (HostEntry& h : entries)
      if (h.entry.name.empty()) h.entry.name = *table.FindDosName(h.host_name);
  }
  state.stamp_valid = steady;
  state.usable = entries.size();
  state.upper.reset();
  KeepRawNames(raw, state);
  return dos::kOk;
}

size_t HostDrive::HeldDirectory(const dos::Path& directory, Fd& fd, std::string& key) {
  // The names this drive gave lead to a held folder without a walk: it is
  // the folder they led to when it was opened, as the held root is.
  std::string held;
  size_t depth = 0;
  for (size_t k = 0; k < directory.size() && k < held_path_.size(); ++k) {
    DirState* state = FindState(held);
    std::string host_name = state != nullptr ? state->table.HostName(directory[k]) : std::string();
    if (host_name.empty()) break;
    held += "/" + host_name;
    if (held_path_[k].key != held) break;
    depth = k + 1;
  }
  if (depth > 0) {
    fd.Reset(held_path_[depth - 1].fd);
    fd.owned = false;
    key = held_path_[depth - 1].key;
  }
  return depth;
}

int HostDrive::OpenDir(const dos::Path& directory, Fd& fd, std::string& key, bool reading) {
  key.clear();
  int rc = OpenRoot(fd, reading);
  if (rc != dos::kOk) return rc;
  // A directory of a held root opened to be read is held too, with the
  // folders on its way, till the next: the files of a folder, its
  // subfolders and the folders beside it are reached without opening again
  // what is already open.
  const bool hold = reading && held_root_ >= 0;
  const size_t held = hold ? HeldDirectory(directory, fd, key) : 0;
  std::vector<HeldFolder> opened;  // the folders this walk opened, to be held
  for (size_t k = held; k < directory.size(); ++k) {
    const std::string& part = directory[k];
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
    if (next < 0) {
      fd.Reset(-1);
      for (const HeldFolder& h : opened) close(h.fd);
      return !listed || err == ELOOP || err == ENOTDIR ? dos::kPathNotFound
                                                       : DosErrorFromErrno(err, dos::kPathNotFound);
    }
    key += "/" + host_name;
    fd.Reset(next);
    if (hold) {
      opened.push_back({key, next});
      fd.owned = false;
    }
  }
  if (!opened.empty()) {
    LetGoOfDirectory(held);
    held_path_.insert(held_path_.end(), opened.begin(), opened.end());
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

}  // namespace plat
