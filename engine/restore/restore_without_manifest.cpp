// The restore of disks without a manifest: every file they hold under the
// names and in the folders they give it, the pieces of split files and
// their batch files kept back until every disk is read, then joined where
// they make a whole file.
#include <algorithm>

#include "engine/restore/restorer.h"
#include "engine/run/file_errors.h"
#include "platform/dos/dos_names.h"
#include "platform/drives/disk_changer.h"
#include "ui/console.h"

namespace restore_parts {

namespace {

// A batch file larger than this is no batch file of pieces: it is not read
// for their names.
constexpr uint32_t kLargestBatchBytes = 64 * 1024;

// A file that may be a piece of a split file (an extension of three
// digits) or the batch file that joins pieces: kept back until every disk
// is read and the sets are known.
bool MayBeOfASet(const DiskFile& f) {
  const std::string& name = f.path.back();
  const size_t dot = name.rfind('.');
  // The dot and three characters make 4: A.001 has 5 characters with its dot at 1, so it passes,
  // while A.01 does not.
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  const std::string ext = name.substr(dot + 1);
  return ext == "BAT" || ext.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// A file gets its entry in found_ before anything can go wrong with it, so a refused or failed one
// still reaches FoundReport. One that reads well is either finished here or left waiting, with its
// pending copy, for SettleHeld.
void Restorer::ReadAnyDisk(const std::vector<DiskFile>& files, const std::string& medium) {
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
    // Taken after the push_back, which may move the entries and leave an earlier reference
    // dangling.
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
    // A held file counts as well: it is still kWaiting but has its pending copy. Refused and
    // failed files add nothing here, though disk_bytes_done_ moves on past them.
    bytes_done_ += state.kind == Kind::kFinished || (state.kind == Kind::kWaiting && state.pending) ? f.size_bytes : 0;
    ShowProgress(false);
    if (folder_.Waiting() >= kCommitFiles || folder_.FoldersHeld() >= kCommitFolders) Commit();
  }
  Commit();
  ShowProgress(true);
}

int Restorer::DiskNumber(const std::string& medium, int count) const {
  if (!request_.changer) return count;
  // The name is tried both with .IMG and without; when neither gives a number above 0, the count
  // of disks read stands in.
  int number = std::max(plat::ChangerDiskNumber(medium, ".IMG"), plat::ChangerDiskNumber(medium, ""));
  return number > 0 ? number : count;
}

std::string Restorer::ReadWhole(const dos::Path& path, const RestorePiece& whole,
                                plat::RestoreFolder::Pending& pending, std::string* text) {
  uint64_t got = 0;
  int write_error = 0;
  bool stop = false;
  uint32_t size = 0;
  int rc = ReadDiskFile(drive_, path, size, [&](const uint8_t* data, size_t count) {
    // The callback just notes the stop and returns false; CheckStop acts on it once ReadDiskFile
    // has returned.
    if (console_.StopSignal() != 0) return !(stop = true);
    if (text != nullptr && got + count <= kLargestBatchBytes) text->append(reinterpret_cast<const char*>(data), count);
    write_error = folder_.Write(pending, got, data, count);
    got += count;
    return write_error == 0;
  });
  if (stop) CheckStop();
  // Looked at before rc and the byte count: a failed write cuts the read short too, and the disk
  // would be blamed for it.
  if (write_error != 0) WriteFailed(write_error);
  if (write_error != 0) return "cannot be written: " + plat::RestoreFolder::ErrorText(write_error);
  if (rc != dos::kOk) {
    const dos::UnreadSectors unread = drive_.LastUnread();
    if (unread.count > 0) return "damaged: " + UnreadWords(unread);
    return "damaged: it cannot be read from its disk, " + ErrorText(DosErrorNumber(rc));
  }
  // A read may end without an error and still be short: 900 bytes of a file listed with 1000 are
  // no whole file.
  if (got != whole.bytes) return "damaged: it ends before its size";
  return "";
}

void Restorer::Hold(const DiskFile& f, int id, std::string text) {
  folder_.Park(*found_[id].state.pending);
  const std::string& name = f.path.back();
  HeldFile h;
  // The folder keeps its closing separator: DOCS\A.001 less the 5 characters of its name leaves
  // DOCS\.
  h.folder = f.dos_path.substr(0, f.dos_path.size() - name.size());
  h.dos_name = dos::DosUpper(name);
  h.host_name = f.host_path.back();
  h.long_name = h.host_name != dos::Cp437ToUtf8(name);
  h.bytes = f.size_bytes;
  h.date = f.date, h.time = f.time;
  h.batch = name.size() > 4 && name.compare(name.size() - 4, 4, ".BAT") == 0;
  if (h.batch) h.text = std::move(text);
  held_.push_back(std::move(h));
  // Goes in step with held_: held_[k] is the file of found_[held_found_[k]], and the sets name
  // their pieces and batch file by k.
  held_found_.push_back(id);
}

void Restorer::SettleHeld() {
  for (const PieceSet& set : FindPieceSets(held_)) {
    if (set.outcome == PieceSet::Outcome::kJoin && Join(set)) continue;
    // A join that failed is passed over here because Join has already left its own entry, with the
    // reason, in found_.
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
    // Joined files have lost their pending copy and are skipped. Those of a set that was not
    // joined still have theirs and are finished under their own names.
    if (state.kind == Kind::kWaiting && state.pending)
      FinishFile(std::move(state.pending), DosTimeToHost(held_[k].date, held_[k].time), state);
  }
  // The commits made as the disks were read came before these files were finished.
  Commit();
}

// The joined file takes its folder and disk from the last piece. The pieces keep their pending
// copies until it is finished, so that after a failure SettleHeld can still restore them one by
// one.
bool Restorer::Join(const PieceSet& set) {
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
    // Pieces of 700, 700 and 100 bytes start at 0, 700 and 1400, and fill the 1500 bytes summed
    // above.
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

std::string Restorer::JoinHost(const std::vector<std::string>& path) {
  std::string joined;
  for (const std::string& part : path) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

// Adds to missing without resetting it; the lines about disks are reported but not counted.
std::string Restorer::FoundReport(uint64_t& missing) {
  std::string report;
  for (const std::string& line : disk_lines_) report += line + "\n";
  for (const FoundFile& f : found_) {
    // A file that is finished but not yet kRestored is still listed as missing.
    if (f.state.kind == Kind::kRestored || f.state.kind == Kind::kJoined) continue;
    ++missing;
    report += NotRestoredLine(f.name, 0, 0, f.disk, f.state.why.empty() ? "not restored" : f.state.why) + "\n";
  }
  return report;
}

}  // namespace restore_parts
