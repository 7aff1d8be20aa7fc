/*
 * Writes files under temporary names and gives them their real names after their data is synced.
 * Open sets the root; Begin finds or makes the folders and creates the temporary, Write fills it,
 * Finish closes and queues it, and Commit syncs, renames and syncs again. A file not yet committed
 * is removed with its Pending or by Discard. Below the root, folders are opened one name at a time
 * from a descriptor without following links. The sets and maps of folders share one kind of key,
 * the path below the root joined with '/'.
 */
#include "platform/host_files/restore_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/host_files/temporary_names.h"
#include "platform/terminal/shown_text.h"

namespace plat {

// Owns one folder descriptor and is held through shared_ptr by the cache, the pending files and
// the finished ones. The descriptor closes with the last holder, so emptying the cache never takes
// a folder from a file that still needs it.
struct RestoreFolder::Dir {
  Dir(int descriptor, std::string path) : fd(descriptor), key(std::move(path)) {}
  ~Dir() {
    if (fd >= 0) close(fd);
  }
  int fd;
  std::string key;  // its path below DIR, "" for DIR itself
};

namespace {

// Folders kept open for the files still to come; past this many they are
// opened again from DIR when needed.
constexpr size_t kOpenFoldersKept = 64;
constexpr size_t kCompareChunk = 64 * 1024;

// The name must be a single step for openat: a slash would make it a path, and a zero byte would
// cut it short at c_str().
bool UsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The first count names as a key: {"a", "b", "c"} with 2 gives "a/b", and a count of 0 gives "",
// the root's key.
std::string JoinPath(const std::vector<std::string>& path, size_t count) {
  std::string joined;
  for (size_t k = 0; k < count; ++k) joined += (k ? "/" : "") + path[k];
  return joined;
}

// Whether the two open files hold the same bytes.
bool SameBytes(int a, int b) {
  struct stat sa{}, sb{};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  std::vector<char> x(kCompareChunk), y(kCompareChunk);
  for (off_t at = 0; at < sa.st_size;) {
    ssize_t got = pread(a, x.data(), x.size(), at);
    if (got <= 0) return false;
    ssize_t other = 0;
    // A read may return less than asked, so b is read until it has caught up with the chunk from
    // a.
    while (other < got) {
      ssize_t n = pread(b, y.data() + other, static_cast<size_t>(got - other), at + other);
      if (n <= 0) return false;
      other += n;
    }
    if (std::memcmp(x.data(), y.data(), static_cast<size_t>(got)) != 0) return false;
    at += got;
  }
  return true;
}

}  // namespace

// The owner is null once Discard has let go of this file, so a Pending may outlive its
// RestoreFolder. The temporary name is empty once Finish has queued the file, and then nothing is
// unlinked here.
RestoreFolder::Pending::~Pending() {
  if (owner_ != nullptr) owner_->pending_.erase(this);
  if (fd_ >= 0) close(fd_);
  if (dir_ && !temporary_name_.empty()) unlinkat(dir_->fd, temporary_name_.c_str(), 0);
}

RestoreFolder::RestoreFolder() = default;

RestoreFolder::~RestoreFolder() { Discard(); }

std::string RestoreFolder::ErrorText(int error) { return std::strerror(error); }

std::string RestoreFolder::Open(const std::string& path) {
  const std::string name = "\"" + ShownText(path) + "\"";
  std::error_code ec;
  const bool made = std::filesystem::create_directories(path, ec);
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // When the folder could not be made, open merely says that it is missing; the error from
    // making it tells why.
    if (error == ENOENT && ec) error = ec.value();
    return "cannot use the folder " + name + ": " + ErrorText(error);
  }
  if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    int error = errno;
    close(fd);
    return "cannot write into the folder " + name + ": " + ErrorText(error);
  }
  root_ = std::make_shared<Dir>(fd, "");
  opened_.clear();
  swept_.clear();
  made_.erase("");
  absent_.clear();
  if (made) {
    made_.insert("");
    swept_.insert("");
  }
  Sweep("", fd);
  return "";
}

// What a restore killed before its commit left in a folder: its temporary
// files go, unless their program still runs. This program's own are its
// own affair.
void RestoreFolder::Sweep(const std::string& key, int dir_fd) {
  // The insert fails for a folder already swept, so each is swept once after an Open.
  if (!swept_.insert(key).second) return;
  SweepDeadTemporaries(dir_fd, kRestoreTemporaryPrefix, probe_, false);
}

// Walks down from the root, one folder at a time, making what is missing. Returns 0 with the
// folder in dir, an errno, or -1 with the reason in refusal and the path in at_fault.
int RestoreFolder::OpenFolder(const std::vector<std::string>& folders, std::shared_ptr<Dir>& dir,
                              std::string& refusal, std::string& at_fault) {
  dir = root_;
  std::string key;
  for (size_t k = 0; k < folders.size(); ++k) {
    key = JoinPath(folders, k + 1);
    if (auto it = opened_.find(key); it != opened_.end()) {
      dir = it->second;
      continue;
    }
    const char* name = folders[k].c_str();
    // In a folder this restore made, a folder it has not made is missing.
    bool missing = made_.count(JoinPath(folders, k)) != 0 && made_.count(key) == 0;
    int fd = -1;
    if (!missing) {
      fd = openat(dir->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      missing = fd < 0 && errno == ENOENT;
    }
    if (missing) {
      const bool made = mkdirat(dir->fd, name, 0777) == 0;
      // EEXIST means that the name appeared in the meantime; the openat below finds out whether it
      // is a folder. Such a folder does not enter made_, so it is still swept and never dated.
      if (!made && errno != EEXIST) return errno;
      if (made) {
        made_.insert(key);
        swept_.insert(key);  // new and empty: no temporary file of anyone's in it
      }
      // A folder noted as missing may exist from here on, so ReadExisting has to look again.
      absent_.clear();
      names_changed_ = true;  // the new folder's name is made durable at the commit
      fd = openat(dir->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      int error = errno;
      struct stat st{};
      if (error != ELOOP && error != ENOTDIR) return error;
      // The open fails for a link as well as for a plain file; a look at the name itself tells
      // which it was.
      bool link = fstatat(dir->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      refusal = link ? "a link" : "not a folder";
      at_fault = key;
      return -1;
    }
    if (opened_.size() >= kOpenFoldersKept) opened_.clear();
    dir = std::make_shared<Dir>(fd, key);
    opened_.emplace(key, dir);
    Sweep(key, fd);
  }
  return 0;
}

// Checks the whole path before it makes any folder. On success file holds the new Pending;
// otherwise it stays empty and the result is an errno, or -1 with a refusal.
int RestoreFolder::Begin(const std::vector<std::string>& path, int id, std::unique_ptr<Pending>& file,
                         std::string& refusal, std::string& at_fault) {
  file.reset();
  refusal.clear();
  at_fault.clear();
  if (!root_) return EBADF;
  for (size_t k = 0; k < path.size(); ++k) {
    if (!UsableName(path[k])) {
      refusal = "a name that would lead out of the folder";
      at_fault = JoinPath(path, k + 1);
      return -1;
    }
  }
  if (path.empty()) {
    refusal = "no name";
    return -1;
  }
  // A later restore (or run) would sweep a file of such a name away.
  if (IsTemporaryName(path.back())) {
    refusal = "a temporary's name";
    at_fault = JoinPath(path, path.size());
    return -1;
  }
  begun_ = true;
  std::shared_ptr<Dir> dir;
  int rc = OpenFolder(std::vector<std::string>(path.begin(), path.end() - 1), dir, refusal, at_fault);
  if (rc != 0) return rc;
  // A return from here on destroys the Pending; while its temporary name is empty, that removes no
  // file.
  std::unique_ptr<Pending> pending(new Pending);
  pending->owner_ = this;
  pending->dir_ = dir;
  pending->name_ = path.back();
  pending->id_ = id;
  while (true) {
    std::string temporary = MakeTemporaryName(kRestoreTemporaryPrefix, ++next_temporary_);
    int fd = openat(dir->fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // The number is taken by some other temporary; O_EXCL keeps that one untouched and the next
    // number is tried.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    pending->fd_ = fd;
    pending->temporary_name_ = temporary;
    break;
  }
  pending_.insert(pending.get());
  file = std::move(pending);
  return 0;
}

// Undoes Park. The temporary file stays on the disk under its name while its descriptor is closed,
// so Write, CopyInto and Finish can take a parked file as it is.
int RestoreFolder::Reopen(Pending& file) {
  if (file.fd_ >= 0) return 0;
  file.fd_ = openat(file.dir_->fd, file.temporary_name_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  return file.fd_ < 0 ? errno : 0;
}

void RestoreFolder::Park(Pending& file) {
  if (file.fd_ >= 0) close(file.fd_);
  file.fd_ = -1;
}

// Appends nothing by itself: byte n of `from` lands at offset + n of `to`. With offset 1000, the
// second chunk of 65536 bytes starts at 66536. An error may leave part of the bytes written.
int RestoreFolder::CopyInto(Pending& to, uint64_t offset, Pending& from) {
  int error = Reopen(from);
  if (error != 0) return error;
  std::vector<char> chunk(kCompareChunk);
  for (off_t at = 0;;) {
    ssize_t got = pread(from.fd_, chunk.data(), chunk.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    error = Write(to, offset + static_cast<uint64_t>(at), chunk.data(), static_cast<size_t>(got));
    if (error != 0) return error;
    at += got;
  }
}

int RestoreFolder::Write(Pending& file, uint64_t offset, const void* data, size_t count) {
  if (int error = Reopen(file)) return error;
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = pwrite(file.fd_, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that makes no progress ends as a full disk, or the loop would never finish.
    if (n == 0) return ENOSPC;
    bytes += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return 0;
}

// Takes the file over: on an error the Pending is destroyed on return and its temporary file goes
// with it. The date is set after the last write, which would otherwise replace it with the current
// time.
int RestoreFolder::Finish(std::unique_ptr<Pending> file, std::optional<std::time_t> modified) {
  if (int error = Reopen(*file)) return error;
  if (modified) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {*modified, 0}};
    if (futimens(file->fd_, times) != 0) return errno;  // the file goes with `file`
  }
  int fd = file->fd_;
  // Cleared before the close, so that the destructor does not close the same number a second time.
  file->fd_ = -1;
  if (close(fd) != 0 && errno != EINTR) return errno;
  finished_.push_back({file->dir_, file->temporary_name_, file->name_, file->id_});
  file->temporary_name_.clear();  // the commit takes it from here
  return 0;
}

// Counts the open Dir objects the finished files hold, not paths: a folder opened again after the
// cache was emptied counts once more.
size_t RestoreFolder::FoldersHeld() const {
  std::set<Dir*> dirs;
  for (const Finished& f : finished_) dirs.insert(f.dir.get());
  return dirs.size();
}

// Gives one finished file its name. If something already has that name, it is left as it is, and
// the outcome tells whether it is a link, a file with the same bytes or something else. The
// temporary is gone afterwards unless its unlink fails.
RestoreFolder::Outcome RestoreFolder::Settle(const Finished& f, int& error) {
  // DIR is the user's own: nobody else races to put a file there where the
  // rename has to look first.
  error = RenameNoReplaceAt(f.dir->fd, f.temporary_name, f.name, rename_call_);
  if (error == 0) {
    names_changed_ = true;
    // The folder and those above it hold a restored file now.
    for (std::string key = f.dir->key; !key.empty() && holding_.insert(key).second;) {
      // Goes from "a/b/c" to "a/b" to "a", and stops at a folder already noted, since those above
      // it were noted with it.
      const size_t slash = key.rfind('/');
      key = slash == std::string::npos ? "" : key.substr(0, slash);
    }
    return Outcome::kWritten;
  }
  // Errors other than these three do not mean that the name is taken, so there is nothing to
  // compare with.
  if (error != EEXIST && error != ENOTEMPTY && error != EISDIR) {
    unlinkat(f.dir->fd, f.temporary_name.c_str(), 0);
    return Outcome::kFailed;
  }
  error = 0;
  Outcome outcome = Outcome::kDiffers;
  struct stat st{};
  if (fstatat(f.dir->fd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    outcome = Outcome::kLink;
  } else if (S_ISREG(st.st_mode)) {
    int mine = openat(f.dir->fd, f.temporary_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // O_NONBLOCK keeps the open from waiting, should the name have become a pipe since the check.
    int there = openat(f.dir->fd, f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mine >= 0 && there >= 0 && SameBytes(mine, there)) outcome = Outcome::kSame;
    if (mine >= 0) close(mine);
    if (there >= 0) close(there);
  }
  unlinkat(f.dir->fd, f.temporary_name.c_str(), 0);
  return outcome;
}

// The return value speaks of the two syncs alone; what became of each file is in results, in the
// order they were finished. If the first sync fails, no file gets its name and Discard drops the
// pending files too.
int RestoreFolder::Commit(std::vector<Committed>& results) {
  results.clear();
  if (finished_.empty()) return 0;
  // The data of every file first, so that no name ever comes before its bytes.
  if (syncfs(root_->fd) != 0) {
    // Saved first, because the calls in Discard may change errno.
    int error = errno;
    Discard();
    return error;
  }
  for (const Finished& f : finished_) {
    int error = 0;
    Outcome outcome = Settle(f, error);
    results.push_back({f.id, outcome, error});
  }
  finished_.clear();
  // Then the names: one more sync of the file system holds every folder
  // that got one, however many they are.
  if (!names_changed_) return 0;
  names_changed_ = false;
  return syncfs(root_->fd) != 0 ? errno : 0;
}

// Feeds the bytes of a file already in place to sink. ENOENT stands for whatever is no match: a
// missing name, a link, something not a regular file, or another size. Sink may have had part of
// the bytes before an error is returned.
int RestoreFolder::ReadExisting(const std::vector<std::string>& path, uint64_t size_bytes,
                                const std::function<void(const uint8_t* data, size_t count)>& sink) const {
  if (!root_ || path.empty() || IsTemporaryName(path.back())) return ENOENT;
  for (const std::string& name : path)
    if (!UsableName(name)) return ENOENT;
  // A folder found missing for one file is missing for every file below it,
  // and a DIR this restore made holds nothing it did not put there.
  if (made_.count("") != 0 && !begun_) return ENOENT;
  // Looks up the folders above the file: for a/b/f these are "a" and "a/b".
  for (size_t k = 0; k + 1 < path.size() && !absent_.empty(); ++k)
    if (absent_.count(JoinPath(path, k + 1)) != 0) return ENOENT;
  int dir = root_->fd;
  int fd = -1;
  for (size_t k = 0; k < path.size(); ++k) {
    const bool last = k + 1 == path.size();
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                           : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    fd = openat(dir, path[k].c_str(), flags);
    // Closes the folder just left, but never the root's descriptor, which root_ owns.
    if (dir != root_->fd) close(dir);
    if (fd < 0 && errno == ENOENT && !last) absent_.insert(JoinPath(path, k + 1));
    if (fd < 0) return errno == ELOOP || errno == ENOTDIR || errno == ENOENT ? ENOENT : errno;
    dir = fd;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size_bytes) {
    close(fd);
    return ENOENT;
  }
  std::vector<uint8_t> chunk(kCompareChunk);
  for (uint64_t at = 0; at < size_bytes;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size_bytes - at));
    ssize_t got = pread(fd, chunk.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      int error = got < 0 ? errno : ENOENT;  // shorter than its size: changed meanwhile
      close(fd);
      return error;
    }
    sink(chunk.data(), static_cast<size_t>(got));
    at += static_cast<uint64_t>(got);
  }
  close(fd);
  return 0;
}

void RestoreFolder::DateFolder(const std::vector<std::string>& folders, std::time_t when) {
  // The first date given for a folder stays; the root itself is never dated.
  if (!folders.empty()) dates_.emplace(JoinPath(folders, folders.size()), when);
}

// Belongs after Commit: the renames there fill holding_, and a file put into a folder later would
// change the folder's date again. Folders that were there before, or that got no file, are passed
// over.
void RestoreFolder::ApplyFolderDates() {
  if (!root_) return;
  for (const auto& [key, when] : dates_) {
    if (made_.count(key) == 0 || holding_.count(key) == 0) continue;
    // A copy of the root's descriptor lets the loop close every one it steps from.
    int fd = dup(root_->fd);
    for (size_t at = 0; fd >= 0 && at <= key.size();) {
      // At the last name find gives npos, which min turns into the end of the key: "a/b" yields
      // "a", then "b", then at is 4 and the loop ends.
      size_t end = std::min(key.find('/', at), key.size());
      int next = openat(fd, key.substr(at, end - at).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(fd);
      fd = next;
      at = end + 1;
    }
    if (fd < 0) continue;  // gone meanwhile: nothing to date
    struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    futimens(fd, times);  // a folder that cannot be dated keeps the date it has
    close(fd);
  }
}

// Removes the temporaries of pending and finished files; files already renamed stay. The Pending
// objects belong to their callers, so they are emptied and cut off from this owner, and their
// destructors then have nothing left to remove.
void RestoreFolder::Discard() {
  for (Pending* p : pending_) {
    p->owner_ = nullptr;
    if (p->fd_ >= 0) close(p->fd_);
    p->fd_ = -1;
    if (!p->temporary_name_.empty()) unlinkat(p->dir_->fd, p->temporary_name_.c_str(), 0);
    p->temporary_name_.clear();
  }
  pending_.clear();
  for (const Finished& f : finished_) unlinkat(f.dir->fd, f.temporary_name.c_str(), 0);
  finished_.clear();
}

}  // namespace plat
