#include "engine/restore/restore_run.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/restore/disk_files.h"
#include "engine/restore/piece_sets.h"
#include "engine/restore/restore_report.h"
#include "engine/run/file_errors.h"
#include "platform/dos/dos_names.h"
#include "platform/drives/disk_changer.h"
#include "platform/record/manifest.h"
#include "ui/console.h"

namespace {

// A commit comes at the end of every disk, and sooner when this many files
// (or folders) wait for it, so that the open folders stay few.
constexpr size_t kCommitFiles = 1000;
constexpr size_t kCommitFolders = 48;
// A changer's disk names have three digits.
constexpr int kLastChangerDisk = 999;

struct Stopped {
  int signal;  // 0: the user
};
struct Fatal {
  std::string line;
};

// A host error that every further file would meet as well: the folder's
// file system is full or has gone.
bool FailsEverything(int error) { return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS; }

// kJoined: a piece or batch file whose set was joined into one file.
enum class Kind { kWaiting, kFinished, kRestored, kConflict, kRefused, kFailed, kJoined };

// A link on a folder disk may lead anywhere (/etc/passwd): what it points
// to is no file of the set.
constexpr char kLinkOnTheDisk[] = "refused: it is a link on its disk, which is never followed";

struct FileState {
  Kind kind = Kind::kWaiting;
  std::unique_ptr<plat::RestoreFolder::Pending> pending;
  std::vector<bool> done;  // by piece of the file
  std::string why;  // of a conflict, a refusal or a failure
  bool already = false;
};

// A file a disk held, restored without a manifest.
struct FoundFile {
  std::string name;  // its host path below DIR
  int disk = 0;
  uint64_t bytes = 0;
  FileState state;
  std::vector<std::string> path;  // the same, name by name
};

// A batch file larger than this is no batch file of pieces: it is not read
// for their names.
constexpr uint32_t kLargestBatchBytes = 64 * 1024;

// A file that may be a piece of a split file (an extension of three
// digits) or the batch file that joins pieces: kept back until every disk
// is read and the sets are known.
bool MayBeOfASet(const DiskFile& f) {
  const std::string& name = f.path.back();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  const std::string ext = name.substr(dot + 1);
  return ext == "BAT" || ext.find_first_not_of("0123456789") == std::string::npos;
}

enum class DiskState { kUnread, kRead, kSkipped };

class Restorer {
 public:
  Restorer(const RestoreRequest& request, dos::Drive& drive, plat::RestoreFolder& folder, plat::LineConsole& console)
      : request_(request), set_(request.set), drive_(drive), folder_(folder), console_(console) {
    if (set_ == nullptr) return;
    files_.resize(set_->files.size());
    for (size_t f = 0; f < files_.size(); ++f) files_[f].done.assign(set_->files[f].pieces.size(), false);
    piece_why_.resize(set_->pieces.size());
    for (const auto& [number, disk] : set_->disks) disks_[number] = DiskState::kUnread;
  }

  RestoreOutcome Run() {
    RestoreOutcome outcome;
    std::string stopped;
    if (set_ && set_->runs > 1)
      console_.Tell(WhichRunText(set_->run, set_->run_number, set_->runs, set_->run_recorded, set_->run_end));
    try {
      if (set_) CountWhatIsThere();
      if (request_.changer)
        ReadChanger();
      else
        AskForDisks();
      if (!set_) SettleHeld();
      // Every file is in: their folders' names no longer change.
      folder_.ApplyFolderDates();
    } catch (const Stopped& s) {
      folder_.Discard();
      stopped = s.signal == 0 ? "by the user" : "by signal " + std::to_string(s.signal);
      outcome.status = s.signal == 0 ? kExitUserEnded : 128 + s.signal;
    } catch (const Fatal& f) {
      folder_.Discard();
      outcome.error = f.line;
      outcome.status = kExitFatal;
    }
    console_.EndProgress();
    uint64_t missing = 0;
    outcome.report = set_ ? UnreadableReport() + ManifestReport(missing) : FoundReport(missing);
    Totals totals = CountTotals(missing, stopped);
    outcome.report += TotalsLine(totals) + "\n";
    // Without a manifest no disk read is nothing restored; with one, all
    // may have been there already.
    const bool nothing_read = disks_read_ == 0 && (!set_ || set_->files.empty());
    if (outcome.status == 0 && (missing > 0 || totals.unreadable_lines > 0 || totals.unread_places > 0 || nothing_read))
      outcome.status = kExitWithErrors;
    return outcome;
  }

 private:
  // --- the disks one after another ------------------------------------------------
  // A changer's disks in order, as far as the last one there (or the last
  // the manifest names): a gap or a disk that cannot be read is said, and
  // the disks after it are read all the same.
  void ReadChanger() {
    int limit = std::max(request_.last_disk, set_ ? std::max(set_->last_changer_disk, set_->disk_count) : 0);
    for (int n = 1; n <= kLastChangerDisk; ++n) {
      CheckStop();
      if (set_ && NothingMissing()) break;
      int rc = CheckDisk();
      if (rc == dos::kFileNotFound && n > limit) break;
      const std::string medium = drive_.MediumName();
      if (rc == dos::kFileNotFound) {
        console_.Tell(medium + " is not there.");  // its files are missing
        const size_t dot = medium.find('.');
        DiskNotThere(medium, "missing: there is no such disk, though the disks go on to " +
                                 plat::ChangerDiskName(limit, dot == std::string::npos ? "" : medium.substr(dot)));
        continue;
      }
      if (rc != dos::kOk) {
        DiskUnreadable(medium, NotReadyWords(rc, true));
        continue;
      }
      ReadDiskInDrive(0);
    }
    if (disks_read_ == 0 && !(set_ && NothingMissing())) console_.Tell(std::string("No disk to read was found in ") + request_.drive + ":.");
  }

  // A disk of a changer that is not there. With a manifest its files say
  // what is missing; without one the gap itself is all that can be said.
  void DiskNotThere(const std::string& medium, const std::string& why) {
    if (!set_) disk_lines_.push_back(NotRestoredLine(medium, 0, 0, 0, why));
  }

  void DiskUnreadable(const std::string& medium, const std::string& words) {
    console_.Tell(Where(medium) + "cannot be read: " + words + ".");
    if (!request_.changer) return;  // the user may put it in again, or another
    unreadable_media_[medium] = words;
    if (!set_) disk_lines_.push_back(NotRestoredLine(medium, 0, 0, 0, "cannot be read: " + words));
  }

  void AskForDisks() {
    while (true) {
      int asked = set_ ? NextUnread() : 0;
      if (set_ && asked == 0) return;
      std::string question = set_ ? DiskQuestion(asked, set_->disk_count, ShownVolume(asked), request_.drive)
                                  : AnyDiskQuestion(disks_read_ == 0, request_.drive);
      std::optional<std::string> answer = console_.Ask(question);
      CheckStop();
      std::string a = answer ? *answer : "q";
      if (a == "q" || a == "Q") {
        if (set_ || disks_read_ == 0) throw Stopped{0};
        return;
      }
      if (set_ && (a == "s" || a == "S")) {
        disks_[asked] = DiskState::kSkipped;
        continue;
      }
      if (!a.empty()) {
        console_.Tell(set_ ? "Press Enter once the disk is in, s to skip it or q to stop."
                           : "Press Enter once the disk is in, or q when done.");
        continue;
      }
      int rc = CheckDisk();
      if (rc == dos::kOk) ReadDiskInDrive(asked);
      console_.EndProgress();  // the disk's last progress line stays above the next question
      // A device is closed now, so that the diskette can be changed.
      drive_.Flush();
      if (rc != dos::kOk)
        console_.Tell(std::string(1, request_.drive) + ": has no disk to read: " + NotReadyWords(rc, false) + ".");
    }
  }

  // A readiness check, which puts a changer's next disk in: 0 when the
  // disk's root can be listed.
  int CheckDisk() {
    int rc = drive_.ResetDisk();
    if (rc != dos::kOk) return rc;
    std::vector<dos::DirEntry> root;
    return drive_.List({}, root);
  }

  // Every file on the disks is in the folder now (or settled otherwise).
  bool NothingMissing() const {
    for (size_t f = 0; f < files_.size(); ++f)
      if (files_[f].kind == Kind::kWaiting && set_->files[f].not_on_disk.empty()) return false;
    return true;
  }

  // The first disk not read yet that still has something to give.
  int NextUnread() const {
    for (const auto& [number, state] : disks_) {
      if (state != DiskState::kUnread) continue;
      for (int p : set_->disks.at(number).pieces)
        if (files_[set_->pieces[p].file].kind == Kind::kWaiting) return number;
    }
    return 0;
  }

  // A file DIR already holds with the bytes of the manifest (its size, the
  // CRC-32 of each piece) is restored: it needs no disk (the disks may be
  // gone, or only some of them there).
  void CountWhatIsThere() {
    for (size_t f = 0; f < set_->files.size(); ++f) {
      CheckStop();
      const RestoreFile& file = set_->files[f];
      if (file.pieces.empty() || !file.not_on_disk.empty()) continue;
      std::vector<uint32_t> crcs(file.pieces.size(), 0);
      size_t k = 0;
      uint64_t at = 0;
      int rc = folder_.ReadExisting(file.path, file.bytes, [&](const uint8_t* data, size_t count) {
        while (count > 0) {
          const RestorePiece& piece = set_->pieces[file.pieces[k]];
          size_t n = static_cast<size_t>(std::min<uint64_t>(count, piece.offset + piece.bytes - at));
          crcs[k] = plat::Crc32(crcs[k], data, n);
          data += n, count -= n, at += n;
          if (at == piece.offset + piece.bytes && k + 1 < file.pieces.size()) ++k;
        }
      });
      bool same = rc == 0;
      for (size_t p = 0; same && p < file.pieces.size(); ++p) same = crcs[p] == set_->pieces[file.pieces[p]].crc32;
      if (!same) continue;
      files_[f].kind = Kind::kRestored;
      files_[f].already = true;
    }
  }

  std::string ShownVolume(int number) const {
    const std::string& volume = set_->disks.at(number).volume;
    return IsVolumeSerial(volume) ? volume : "";
  }

  void ReadDiskInDrive(int asked) {
    std::string medium = drive_.MediumName();
    DiskListing listing;
    int rc = ListDiskFiles(drive_, listing);
    const std::vector<DiskFile>& found = listing.files;
    if (rc != dos::kOk) {
      DiskUnreadable(medium, NotReadyWords(rc, request_.changer));
      return;
    }
    folder_dates_.clear();
    for (const DiskFolder& f : listing.folders) {
      if (std::optional<std::time_t> when = DosTimeToHost(f.date, f.time)) {
        folder_dates_[dos::DosUpper(f.dos_path)] = *when;
        if (!set_) folder_.DateFolder(f.host_path, *when);
      }
    }
    if (!set_) {
      // What was in a folder that cannot be read is not known: the folder
      // is named. (With a manifest, its files are, as they fail to open.)
      for (const DiskFolderProblem& f : listing.problems)
        disk_lines_.push_back(NotRestoredLine(JoinHost(f.host_path) + "/", 0, 0, DiskNumber(medium, disks_read_ + 1),
                                              "damaged: the folder cannot be read from its disk, " +
                                                  ErrorText(DosErrorNumber(f.code))));
      ReadAnyDisk(found, medium);
      return;
    }
    std::string volume = drive_.DiskVolume();
    int number = IdentifyDisk(*set_, volume, medium, found, asked);
    if (number == 0) {
      console_.Tell(Where(medium) + "is no disk of this set" + (volume.empty() ? "" : " (volume " + volume + ")") +
                    ": nothing is read from it.");
      return;
    }
    if (disks_[number] == DiskState::kRead)
      console_.Tell(Where(medium) + "is disk " + std::to_string(number) + " again: only what is still missing is read.");
    else if (!request_.changer && number != asked)
      console_.Tell(Where(medium) + "is disk " + std::to_string(number) + " of " + std::to_string(set_->disk_count) +
                    ": restored all the same.");
    links_.clear();
    for (const DiskFile& f : found)
      if (f.link) links_.insert(dos::DosUpper(f.dos_path));
    ReadManifestDisk(number, medium);
  }

  std::string Where(const std::string& medium) const {
    if (request_.changer && !medium.empty()) return medium + " ";
    return std::string("The disk in ") + request_.drive + ": ";
  }

  // --- with a manifest ------------------------------------------------------------
  void ReadManifestDisk(int number, const std::string& medium) {
    disks_[number] = DiskState::kRead;
    ++disks_read_;
    progress_ = {number, set_->disk_count, request_.changer ? medium : "", 0, set_->files.size(), 0,
                 set_->total_bytes, 0};
    for (int p : set_->disks.at(number).pieces) {
      CheckStop();
      ReadPiece(p);
      if (folder_.Waiting() >= kCommitFiles || folder_.FoldersHeld() >= kCommitFolders) Commit();
    }
    Commit();
    ShowProgress(true);
  }

  void ReadPiece(int p) {
    const RestorePiece& piece = set_->pieces[p];
    const RestoreFile& file = set_->files[piece.file];
    FileState& state = files_[piece.file];
    size_t k = piece.piece == 0 ? 0 : static_cast<size_t>(piece.piece - 1);
    if (state.kind != Kind::kWaiting || state.done[k]) return;
    dos::Path path;
    if (!DiskPathOf(piece.dos_path, path)) {
      piece_why_[p] = "its name on the disk is no DOS name";
      return;
    }
    if (links_.count(dos::DosUpper(piece.dos_path)) != 0) {
      piece_why_[p] = kLinkOnTheDisk;
      return;
    }
    if (!state.pending && !BeginFile(file.path, piece.file, state)) return;
    DateFoldersOf(file, piece);
    std::string why = ReadInto(path, piece, *state.pending);
    if (!why.empty()) {
      piece_why_[p] = why;
      if (std::count(state.done.begin(), state.done.end(), true) == 0) state.pending.reset();  // nothing of it is worth keeping
      return;
    }
    piece_why_[p].clear();
    state.done[k] = true;
    bytes_done_ += piece.bytes;
    // Done when every piece is in, however often a disk came round.
    if (std::count(state.done.begin(), state.done.end(), true) == static_cast<long>(file.pieces.size())) {
      FinishFile(std::move(state.pending), file.modified, state);
      ++files_done_;
    }
    ShowProgress(false);
  }

  // The folders of a file's host path take the dates of the folders its
  // piece lies in on the disk, level by level (the run made the one for the
  // other), where the two paths are of one depth.
  void DateFoldersOf(const RestoreFile& file, const RestorePiece& piece) {
    std::vector<std::string> dos_folders;
    for (size_t at = 0, cut; (cut = piece.dos_path.find('\\', at)) != std::string::npos; at = cut + 1)
      dos_folders.push_back(dos::DosUpper(piece.dos_path.substr(0, cut)));
    if (dos_folders.size() + 1 != file.path.size()) return;
    for (size_t k = 0; k < dos_folders.size(); ++k) {
      auto it = folder_dates_.find(dos_folders[k]);
      if (it != folder_dates_.end())
        folder_.DateFolder(std::vector<std::string>(file.path.begin(), file.path.begin() + static_cast<long>(k) + 1),
                           it->second);
    }
  }

  // Reads a piece from the disk into its place in the file: "" when it is
  // all there with its size and CRC-32, else why not.
  std::string ReadInto(const dos::Path& path, const RestorePiece& piece, plat::RestoreFolder::Pending& pending) {
    uint64_t got = 0;
    uint32_t crc = 0;
    int write_error = 0;
    bool too_long = false, stop = false;
    uint32_t size = 0;
    int rc = ReadDiskFile(drive_, path, size, [&](const uint8_t* data, size_t count) {
      if (console_.StopSignal() != 0) return !(stop = true);
      if (got + count > piece.bytes) return !(too_long = true);
      write_error = folder_.Write(pending, piece.offset + got, data, count);
      if (write_error != 0) return false;
      crc = plat::Crc32(crc, data, count);
      got += count;
      return true;
    });
    if (stop) CheckStop();
    if (write_error != 0) WriteFailed(write_error);
    if (write_error != 0) return "cannot be written: " + plat::RestoreFolder::ErrorText(write_error);
    if (rc == dos::kFileNotFound || rc == dos::kPathNotFound) return "missing: it is not on its disk";
    if (rc != dos::kOk) return "damaged: it cannot be read from its disk, " + ErrorText(DosErrorNumber(rc));
    if (too_long || size != piece.bytes)
      return "damaged: " + GroupedThousands(size) + " bytes on the disk, " + GroupedThousands(piece.bytes) + " in the manifest";
    if (crc != piece.crc32)
      return "damaged: its CRC-32 is " + plat::Crc32Text(crc) + ", the manifest's " + plat::Crc32Text(piece.crc32);
    return "";
  }

  // --- without a manifest ----------------------------------------------------------
  void ReadAnyDisk(const std::vector<DiskFile>& files, const std::string& medium) {
    ++disks_read_;
    const int disk = DiskNumber(medium, disks_read_);
    uint64_t disk_bytes = 0;
    for (const DiskFile& f : files) disk_bytes += f.size_bytes;
    progress_ = {disk, 0, request_.changer ? medium : "", 0, 0, 0, 0, 0};
    disk_bytes_ = disk_bytes;
    disk_bytes_done_ = 0;
    for (const DiskFile& f : files) {
      CheckStop();
      found_.push_back({JoinHost(f.host_path), disk, f.size_bytes, {}, f.host_path});
      FileState& state = found_.back().state;
      int id = static_cast<int>(found_.size() - 1);
      if (f.link) {
        state.kind = Kind::kRefused;
        state.why = kLinkOnTheDisk;
      } else if (BeginFile(f.host_path, id, state)) {
        RestorePiece whole{id, 0, 0, disk, f.dos_path, 0, f.size_bytes, 0};
        const bool held = MayBeOfASet(f);
        std::string text;
        std::string why = ReadWhole(f.path, whole, *state.pending, held ? &text : nullptr);
        if (why.empty() && held) {
          Hold(f, id, std::move(text));
          ++files_done_;
        } else if (why.empty()) {
          FinishFile(std::move(state.pending), DosTimeToHost(f.date, f.time), state);
          ++files_done_;
        } else {
          state.pending.reset();
          state.kind = Kind::kFailed;
          state.why = why;
        }
      }
      disk_bytes_done_ += f.size_bytes;
      bytes_done_ += state.kind == Kind::kFinished || (state.kind == Kind::kWaiting && state.pending) ? f.size_bytes : 0;
      ShowProgress(false);
      if (folder_.Waiting() >= kCommitFiles || folder_.FoldersHeld() >= kCommitFolders) Commit();
    }
    Commit();
    ShowProgress(true);
  }

  // Which disk the one in the drive is, without a manifest: a changer's by
  // its number (DISK003 is disk 3, whatever is missing before it), any
  // other as the count-th disk read.
  int DiskNumber(const std::string& medium, int count) const {
    if (!request_.changer) return count;
    int number = std::max(plat::ChangerDiskNumber(medium, ".IMG"), plat::ChangerDiskNumber(medium, ""));
    return number > 0 ? number : count;
  }

  // text, when given, gets the file's bytes too (a batch file's, up to
  // kLargestBatchBytes).
  std::string ReadWhole(const dos::Path& path, const RestorePiece& whole, plat::RestoreFolder::Pending& pending,
                        std::string* text = nullptr) {
    uint64_t got = 0;
    int write_error = 0;
    bool stop = false;
    uint32_t size = 0;
    int rc = ReadDiskFile(drive_, path, size, [&](const uint8_t* data, size_t count) {
      if (console_.StopSignal() != 0) return !(stop = true);
      if (text != nullptr && got + count <= kLargestBatchBytes) text->append(reinterpret_cast<const char*>(data), count);
      write_error = folder_.Write(pending, got, data, count);
      got += count;
      return write_error == 0;
    });
    if (stop) CheckStop();
    if (write_error != 0) WriteFailed(write_error);
    if (write_error != 0) return "cannot be written: " + plat::RestoreFolder::ErrorText(write_error);
    if (rc != dos::kOk) return "damaged: it cannot be read from its disk, " + ErrorText(DosErrorNumber(rc));
    if (got != whole.bytes) return "damaged: it ends before its size";
    return "";
  }

  // --- the sets of pieces, without a manifest ---------------------------------------
  void Hold(const DiskFile& f, int id, std::string text) {
    folder_.Park(*found_[id].state.pending);
    const std::string& name = f.path.back();
    HeldFile h;
    h.folder = f.dos_path.substr(0, f.dos_path.size() - name.size());
    h.dos_name = dos::DosUpper(name);
    h.host_name = f.host_path.back();
    h.long_name = h.host_name != dos::Cp437ToUtf8(name);
    h.bytes = f.size_bytes;
    h.date = f.date, h.time = f.time;
    h.batch = name.size() > 4 && name.compare(name.size() - 4, 4, ".BAT") == 0;
    if (h.batch) h.text = std::move(text);
    held_.push_back(std::move(h));
    held_found_.push_back(id);
  }

  // Once every disk is read: each complete set of long-named pieces of one
  // version is joined under its long name (its pieces and batch file are
  // not restored as such), each set that is not is named, and every other
  // file kept back is finished as it is.
  void SettleHeld() {
    for (const PieceSet& set : FindPieceSets(held_)) {
      if (set.outcome == PieceSet::Outcome::kJoin && Join(set)) continue;
      if (set.outcome == PieceSet::Outcome::kPlain || set.outcome == PieceSet::Outcome::kJoin) continue;
      const FoundFile& batch = found_[held_found_[set.batch]];
      std::vector<std::string> path(batch.path.begin(), batch.path.end() - 1);
      path.push_back(set.name);
      found_.push_back({JoinHost(path), batch.disk, 0, {}, path});
      found_.back().state.kind = Kind::kFailed;
      found_.back().state.why = set.why;
    }
    for (size_t k = 0; k < held_.size(); ++k) {
      FileState& state = found_[held_found_[k]].state;
      if (state.kind == Kind::kWaiting && state.pending)
        FinishFile(std::move(state.pending), DosTimeToHost(held_[k].date, held_[k].time), state);
    }
    Commit();
  }

  // The pieces copied one after another into the file of the set's long
  // name; false (and the pieces kept as they are) when that cannot be done.
  bool Join(const PieceSet& set) {
    const FoundFile& last = found_[held_found_[set.pieces.back()]];
    std::vector<std::string> path(last.path.begin(), last.path.end() - 1);
    path.push_back(set.name);
    uint64_t bytes = 0;
    for (int p : set.pieces) bytes += held_[p].bytes;
    found_.push_back({JoinHost(path), last.disk, bytes, {}, path});
    const int id = static_cast<int>(found_.size() - 1);
    FileState& joined = found_[id].state;
    if (!BeginFile(path, id, joined)) return false;
    uint64_t at = 0;
    for (int p : set.pieces) {
      int error = folder_.CopyInto(*joined.pending, at, *found_[held_found_[p]].state.pending);
      if (error != 0) {
        WriteFailed(error);
        joined.pending.reset();
        joined.kind = Kind::kFailed;
        joined.why = "cannot be written: " + plat::RestoreFolder::ErrorText(error);
        return false;
      }
      at += held_[p].bytes;
    }
    FinishFile(std::move(joined.pending), DosTimeToHost(set.date, set.time), joined);
    if (joined.kind != Kind::kFinished) return false;
    std::vector<int> parts = set.pieces;
    parts.push_back(set.batch);
    for (int p : parts) {
      FileState& part = found_[held_found_[p]].state;
      part.pending.reset();  // its temporary file goes
      part.kind = Kind::kJoined;
    }
    return true;
  }

  static std::string JoinHost(const std::vector<std::string>& path) {
    std::string joined;
    for (const std::string& part : path) joined += (joined.empty() ? "" : "/") + part;
    return joined;
  }

  // --- the folder --------------------------------------------------------------------
  // Starts the file in the folder; false when it is refused or fails there.
  bool BeginFile(const std::vector<std::string>& path, int id, FileState& state) {
    std::string refusal, at_fault;
    int rc = folder_.Begin(path, id, state.pending, refusal, at_fault);
    if (rc == 0) return true;
    if (rc < 0) {
      state.kind = Kind::kRefused;
      state.why = "refused: " + Refused(refusal, at_fault);
      return false;
    }
    WriteFailed(rc);
    state.kind = Kind::kFailed;
    state.why = "cannot be written: " + plat::RestoreFolder::ErrorText(rc);
    return false;
  }

  std::string Refused(const std::string& refusal, const std::string& at_fault) const {
    if (refusal == "a link") return "\"" + at_fault + "\" in the folder is a link: it is never followed";
    if (refusal == "not a folder") return "\"" + at_fault + "\" in the folder is a file, not a folder";
    if (refusal == "no name") return "it has no name";
    if (refusal == "a temporary's name")
      return "its name \"" + at_fault + "\" is of the form of the program's temporary files, which a later run sweeps away";
    return "its name leads out of the folder (\"" + at_fault + "\")";
  }

  void FinishFile(std::unique_ptr<plat::RestoreFolder::Pending> pending, std::optional<std::time_t> modified,
                  FileState& state) {
    int rc = folder_.Finish(std::move(pending), modified);
    if (rc == 0) {
      state.kind = Kind::kFinished;
      return;
    }
    WriteFailed(rc);
    state.kind = Kind::kFailed;
    state.why = "cannot be written: " + plat::RestoreFolder::ErrorText(rc);
  }

  void WriteFailed(int error) {
    if (FailsEverything(error))
      throw Fatal{"cannot write into \"" + request_.folder + "\": " + plat::RestoreFolder::ErrorText(error)};
  }

  void Commit() {
    std::vector<plat::RestoreFolder::Committed> results;
    int rc = folder_.Commit(results);
    for (const plat::RestoreFolder::Committed& c : results) {
      FileState& state = set_ ? files_[c.id] : found_[c.id].state;
      switch (c.outcome) {
        case plat::RestoreFolder::Outcome::kSame: state.already = true; [[fallthrough]];
        case plat::RestoreFolder::Outcome::kWritten: state.kind = Kind::kRestored; break;
        case plat::RestoreFolder::Outcome::kDiffers:
          state.kind = Kind::kConflict;
          state.why = "conflict: a different file of that name is in the folder and stays";
          break;
        case plat::RestoreFolder::Outcome::kLink:
          state.kind = Kind::kRefused;
          state.why = "refused: a link of that name is in the folder: it is never followed";
          break;
        case plat::RestoreFolder::Outcome::kFailed:
          state.kind = Kind::kFailed;
          state.why = "cannot be written: " + plat::RestoreFolder::ErrorText(c.error);
          break;
      }
    }
    if (rc != 0)
      throw Fatal{"cannot make the restored files safe in \"" + request_.folder + "\": " +
                  plat::RestoreFolder::ErrorText(rc)};
  }

  void CheckStop() {
    if (int n = console_.StopSignal(); n != 0) throw Stopped{n};
  }

  void ShowProgress(bool final) {
    progress_.files = files_done_;
    progress_.bytes = bytes_done_;
    progress_.percent = set_ ? Percent(bytes_done_, set_->total_bytes) : Percent(disk_bytes_done_, disk_bytes_);
    console_.Progress(ProgressText(progress_), final);
  }

  // --- the end -------------------------------------------------------------------------
  std::string ManifestReport(uint64_t& missing) {
    std::string report;
    for (size_t f = 0; f < set_->files.size(); ++f) {
      const RestoreFile& file = set_->files[f];
      FileState& state = files_[f];
      if (state.kind == Kind::kRestored) continue;
      ++missing;
      if (!file.not_on_disk.empty()) {
        report += NotRestoredLine(file.name, 0, 0, 0, file.not_on_disk) + "\n";
        continue;
      }
      // The first piece not in the folder says why.
      const RestorePiece* first = &set_->pieces[file.pieces.front()];
      std::string why = state.why;
      for (size_t k = 0; why.empty() && k < file.pieces.size(); ++k) {
        if (state.done[k]) continue;
        first = &set_->pieces[file.pieces[k]];
        why = piece_why_[file.pieces[k]];
        if (why.empty()) why = DiskNotRead(first->disk);
      }
      report += NotRestoredLine(file.name, first->piece, first->pieces, first->disk, why) + "\n";
    }
    return report;
  }

  std::string UnreadableReport() const {
    std::string report;
    for (const plat::UnreadableLine& u : set_->unreadable) report += UnreadableLineText(u.line_number, u.why) + "\n";
    return report;
  }

  std::string DiskNotRead(int disk) {
    if (disks_[disk] == DiskState::kSkipped) return "missing: its disk was skipped";
    if (disks_[disk] == DiskState::kRead) return "missing: it was not read";
    const std::string& medium = set_->disks.at(disk).medium;
    if (auto it = unreadable_media_.find(medium); it != unreadable_media_.end())
      return "missing: its disk " + medium + " cannot be read: " + it->second;
    if (request_.changer) return std::string("missing: its disk was not among those in ") + request_.drive + ":";
    return "missing: its disk was not read";
  }

  std::string FoundReport(uint64_t& missing) {
    std::string report;
    for (const std::string& line : disk_lines_) report += line + "\n";
    for (const FoundFile& f : found_) {
      if (f.state.kind == Kind::kRestored || f.state.kind == Kind::kJoined) continue;
      ++missing;
      report += NotRestoredLine(f.name, 0, 0, f.disk, f.state.why.empty() ? "not restored" : f.state.why) + "\n";
    }
    return report;
  }

  Totals CountTotals(uint64_t missing, const std::string& stopped) const {
    Totals t;
    t.manifest = set_ != nullptr;
    t.folder = request_.folder;
    t.disks = disks_read_;
    t.not_restored = missing;
    t.stopped = stopped;
    t.unreadable_lines = set_ ? set_->unreadable.size() : 0;
    t.unread_places = disk_lines_.size();
    auto count = [&t](const FileState& s, uint64_t bytes) {
      if (s.kind != Kind::kRestored) return;
      ++t.restored;
      t.bytes += bytes;
      if (s.already) ++t.already;
    };
    if (set_) {
      for (size_t f = 0; f < files_.size(); ++f) count(files_[f], set_->files[f].bytes);
      t.files = set_->files.size();
    } else {
      for (const FoundFile& f : found_) count(f.state, f.bytes);
      t.files = static_cast<uint64_t>(
          std::count_if(found_.begin(), found_.end(), [](const FoundFile& f) { return f.state.kind != Kind::kJoined; }));
    }
    return t;
  }

  const RestoreRequest& request_;
  const RestoreSet* set_;
  dos::Drive& drive_;
  plat::RestoreFolder& folder_;
  plat::LineConsole& console_;
  std::vector<FileState> files_;
  std::vector<std::string> piece_why_;
  std::map<int, DiskState> disks_;
  std::vector<FoundFile> found_;
  // Without a manifest: a line for each gap in a changer's disks, each disk
  // that cannot be read and each folder that cannot be listed.
  std::vector<std::string> disk_lines_;
  // The changer's disks that cannot be read, by medium, with why.
  std::map<std::string, std::string> unreadable_media_;
  // The links the disk in the drive holds, by DOS path in capitals.
  std::set<std::string> links_;
  // The dates of its folders, by DOS path in capitals.
  std::map<std::string, std::time_t> folder_dates_;
  // Without a manifest: the files kept back for the sets of pieces, and
  // where each is in found_.
  std::vector<HeldFile> held_;
  std::vector<int> held_found_;
  int disks_read_ = 0;
  uint64_t files_done_ = 0, bytes_done_ = 0;
  uint64_t disk_bytes_ = 0, disk_bytes_done_ = 0;  // of the disk in the drive, without a manifest
  ProgressFigures progress_;
};

}  // namespace

RestoreOutcome RunRestore(const RestoreRequest& request, dos::Drive& drive, plat::RestoreFolder& folder,
                          plat::LineConsole& console) {
  Restorer restorer(request, drive, folder, console);
  return restorer.Run();
}
