// The host folder a restore writes into (--restore DIR). Nothing in it is
// ever replaced or left half-written, and nothing outside it is ever
// written:
//
// - every path is walked from DIR one folder at a time (openat, never
//   following a link), and a folder that is missing is made; a name that
//   is empty, "." or "..", or holds "/" or NUL, and a folder on the way that
//   is a link or no folder, refuse the file;
// - a file is written under a temporary name in its folder, and takes its
//   own name only at a commit, once its data is on stable storage, by a
//   rename that never replaces what is there; a name that is taken is
//   compared byte for byte instead, and the temporary file goes;
// - a file started and never committed (a damaged piece, a signal) is
//   removed again, as is all of them when the folder is closed; the
//   temporary files a restore killed outright left (.spanlet-restore-PID-N
//   .tmp) go when a later restore opens their folder, unless the program
//   that made them still runs; and no file is ever restored under a name
//   of that form (or of the host drive's temporaries), which a later sweep
//   would take for one.
//
// A commit syncs DIR's file system once for all the files finished since the
// last one (one sync for a whole disk instead of one per file), then
// renames them, then syncs the file system once more for the new names
// (one sync for all their folders instead of one per folder).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host_files/process_probe.h"
#include "platform/host_files/temporary_names.h"

namespace plat {

class RestoreFolder {
 public:
  RestoreFolder();
  ~RestoreFolder();
  RestoreFolder(const RestoreFolder&) = delete;
  RestoreFolder& operator=(const RestoreFolder&) = delete;

  // Opens DIR, made (with the folders above it) when missing. "" or one line
  // saying why it cannot be used (control bytes of the name as \xNN).
  std::string Open(const std::string& path);

  struct Dir;
  // A file on its way, under its temporary name.
  class Pending {
   public:
    ~Pending();  // removes the file unless it was finished
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

   private:
    friend class RestoreFolder;
    Pending() = default;
    RestoreFolder* owner_ = nullptr;
    std::shared_ptr<Dir> dir_;
    std::string temporary_name_, name_;
    int fd_ = -1;
    int id_ = 0;
  };

  // Starts the file at path (its names below DIR, host bytes), which the
  // caller knows by id. 0, or the errno of the host call that failed; -1
  // when the path is refused, with why in refusal ("a link", "a temporary's
  // name", ...) and the part of the path at fault ("docs/old").
  int Begin(const std::vector<std::string>& path, int id, std::unique_ptr<Pending>& file, std::string& refusal,
            std::string& at_fault);
  // Writes bytes at an offset of the file. 0 or the errno (ENOSPC for a
  // write that stores nothing more).
  int Write(Pending& file, uint64_t offset, const void* data, size_t count);
  // The file is complete: dated (to the second) when modified is given,
  // closed, and waiting for the next commit. 0 or the errno.
  int Finish(std::unique_ptr<Pending> file, std::optional<std::time_t> modified);
  // Closes a file on its way that is to wait (a piece kept until its set is
  // known): it stays under its temporary name, and a Write, CopyInto or
  // Finish opens it again.
  void Park(Pending& file);
  // Writes all of `from` (a file on its way) into `to` at offset. 0 or the
  // errno.
  int CopyInto(Pending& to, uint64_t offset, Pending& from);

  enum class Outcome {
    kWritten,  // the file now has its name
    kSame,     // a file of that name with the same bytes was there: kept
    kDiffers,  // something else was there: kept, the new file gone
    kLink,     // a link was there: never followed, the new file gone
    kFailed,   // the rename failed with `error`
  };
  struct Committed {
    int id;
    Outcome outcome;
    int error;
  };
  // Files finished and not yet committed, and the folders they hold open.
  size_t Waiting() const { return finished_.size(); }
  size_t FoldersHeld() const;
  // Commits every finished file (see above): what became of each, in the
  // order they were finished. 0, or the errno of a sync that failed (the
  // files not yet renamed are removed then).
  int Commit(std::vector<Committed>& results);
  // Removes every file started or finished and not committed.
  void Discard();

  // The date a folder (its names below DIR) is to have, as its disk
  // records it; the first date given for a folder stands.
  void DateFolder(const std::vector<std::string>& folders, std::time_t when);
  // Once the last files are committed: each folder this restore made and
  // that now holds a restored file (in it or below it) gets its date; a
  // folder that was there before is never touched. A folder that cannot
  // be dated keeps the date it has.
  void ApplyFolderDates();

  // Reads what DIR already holds at path (its names below DIR), reached
  // folder by folder without following a link and without making a folder:
  // when it is a regular file of size_bytes, each chunk in order to sink.
  // 0 when it was read; ENOENT when nothing, a link or no plain file of
  // that size is there (or the path is one Begin refuses); else the errno
  // of the read that failed.
  int ReadExisting(const std::vector<std::string>& path, uint64_t size_bytes,
                   const std::function<void(const uint8_t* data, size_t count)>& sink) const;

  static std::string ErrorText(int error);

  // How a folder asks whether the restore that left a temporary file still
  // runs (SignalProbe unless set).
  void SetProcessProbe(ProcessProbe probe) { probe_ = probe; }
  // The call a commit's rename makes (renameat2 unless set), so a test
  // can stand in a file system without RENAME_NOREPLACE.
  void SetRenameCall(Renameat2Call call) { rename_call_ = call; }

 private:
  struct Finished {
    std::shared_ptr<Dir> dir;
    std::string temporary_name, name;
    int id;
  };
  // Removes what killed restores left in the folder (once per folder).
  void Sweep(const std::string& key, int dir_fd);
  // The folder of path below DIR, opened (and made) step by step.
  int OpenFolder(const std::vector<std::string>& folders, std::shared_ptr<Dir>& dir, std::string& refusal,
                 std::string& at_fault);
  Outcome Settle(const Finished& f, int& error);
  // A parked file opened again; 0 or the errno.
  static int Reopen(Pending& file);

  std::shared_ptr<Dir> root_;
  // Folders opened so far, by their path below DIR ("" for DIR itself).
  std::map<std::string, std::shared_ptr<Dir>> opened_;
  std::vector<Finished> finished_;
  // Whether a folder got a name (a file's or a folder's) since the last commit.
  bool names_changed_ = false;
  std::set<Pending*> pending_;
  uint64_t next_temporary_ = 0;
  std::set<std::string> swept_;  // folders (by path below DIR) already swept
  // Folders this restore made, by path below DIR ("" when it made DIR).
  std::set<std::string> made_;
  bool begun_ = false;  // whether a file was started
  // Folders (by path below DIR) ReadExisting found missing, until one is made.
  mutable std::set<std::string> absent_;
  std::set<std::string> holding_;  // folders with a restored file in or below them
  std::map<std::string, std::time_t> dates_;  // the dates folders are to have
  ProcessProbe probe_ = SignalProbe;
  Renameat2Call rename_call_ = nullptr;
};

}  // namespace plat
