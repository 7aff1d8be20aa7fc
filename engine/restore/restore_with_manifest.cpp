// The restore of a manifest's run: the files DIR already holds, the disks
// that still have something to give, each piece read into its place and
// checked by its size and CRC-32, and what is said of the files that did
// not come back.
#include <algorithm>

#include "engine/restore/restorer.h"
#include "engine/run/file_errors.h"
#include "platform/dos/dos_names.h"
#include "platform/record/manifest.h"
#include "ui/console.h"

namespace restore_parts {

// Files that are on no disk are left out, or a changer would be read to its end for something no
// disk can give. Refused and failed files are no longer kWaiting and hold nothing up either.
bool Restorer::NothingMissing() const {
  for (size_t f = 0; f < files_.size(); ++f)
    if (files_[f].kind == Kind::kWaiting && set_->files[f].not_on_disk.empty()) return false;
  return true;
}

// A disk is wanted only while a file on it is still waiting; one whose files are all settled is
// passed over without a question. 0 can mean none because the set holds only disks numbered above
// 0.
int Restorer::NextUnread() const {
  for (const auto& [number, state] : disks_) {
    if (state != DiskState::kUnread) continue;
    for (int p : set_->disks.at(number).pieces)
      if (files_[set_->pieces[p].file].kind == Kind::kWaiting) return number;
  }
  return 0;
}

namespace {

// A piece its disk could not give (rather than one not on it): a copy of
// the disk can.
bool Damaged(const std::string& why) { return why.rfind("damaged:", 0) == 0; }

}  // namespace

int Restorer::NextAgain() const {
  // Only damage brings a disk back, as a copy may read better; a piece that was simply not on the
  // disk does not. Without the look at declined_ the same question would return for ever.
  for (const auto& [number, state] : disks_)
    if (state == DiskState::kRead && declined_.count(number) == 0 && CountDamagedOn(number) > 0) return number;
  return 0;
}

// Counts files, not pieces: two damaged pieces of one file on this disk make 1.
uint64_t Restorer::CountDamagedOn(int disk) const {
  std::set<int> files;
  for (int p : set_->disks.at(disk).pieces) {
    const RestorePiece& piece = set_->pieces[p];
    const FileState& state = files_[piece.file];
    // done is indexed from 0: piece 3 is done[2], and a whole file, piece 0, uses done[0].
    const size_t k = piece.piece == 0 ? 0 : static_cast<size_t>(piece.piece - 1);
    // The opening "damaged:" of the reason steers this, so the texts ReadInto returns decide
    // whether a disk is asked for again.
    if (state.kind == Kind::kWaiting && !state.done[k] && Damaged(piece_why_[p])) files.insert(piece.file);
  }
  return files.size();
}

void Restorer::CountWhatIsThere() {
  for (size_t f = 0; f < set_->files.size(); ++f) {
    CheckStop();
    const RestoreFile& file = set_->files[f];
    if (file.pieces.empty() || !file.not_on_disk.empty()) continue;
    // 0 is also the CRC-32 of no bytes, so an empty file compares correctly without a single call
    // of the reader below.
    std::vector<uint32_t> crcs(file.pieces.size(), 0);
    size_t k = 0;
    uint64_t at = 0;
    int rc = folder_.ReadExisting(file.path, file.bytes, [&](const uint8_t* data, size_t count) {
      while (count > 0) {
        const RestorePiece& piece = set_->pieces[file.pieces[k]];
        // Cuts the data where a piece ends, so each piece gets a CRC-32 of its own in one pass.
        // With pieces of 1000 and 500 bytes and blocks of 600, the second block gives 400 bytes to
        // the first piece and 200 to the next. This relies on the reader handing over no more than
        // file.bytes.
        size_t n = static_cast<size_t>(std::min<uint64_t>(count, piece.offset + piece.bytes - at));
        crcs[k] = plat::Crc32(crcs[k], data, n);
        data += n, count -= n, at += n;
        if (at == piece.offset + piece.bytes && k + 1 < file.pieces.size()) ++k;
      }
    });
    bool same = rc == 0;
    for (size_t p = 0; same && p < file.pieces.size(); ++p) same = crcs[p] == set_->pieces[file.pieces[p]].crc32;
    // A file that is absent or differs stays kWaiting and is read from the disks; if another is in
    // its place, Commit then finds the conflict.
    if (!same) continue;
    files_[f].kind = Kind::kRestored;
    files_[f].already = true;
  }
}

// The volume may also be a folder, which would tell the user nothing about which diskette to look
// for.
std::string Restorer::ShownVolume(int number) const {
  const std::string& volume = set_->disks.at(number).volume;
  return IsVolumeSerial(volume) ? volume : "";
}

void Restorer::ReadManifestDisk(int number, const std::string& medium) {
  // Set before the pieces are read, so that after a stop halfway DiskNotRead can tell that the
  // restore ended on this disk.
  disks_[number] = DiskState::kRead;
  ++disks_read_;
  progress_ = {number, set_->disk_count, request_.changer ? medium : "", 0, set_->files.size(), 0,
               set_->total_bytes, 0};
  for (int p : set_->disks.at(number).pieces) {
    CheckStop();
    ReadPiece(p);
    // Limits how many finished files and folders are held at once. The Commit after the loop
    // settles the rest before another disk is chosen.
    if (folder_.Waiting() >= kCommitFiles || folder_.FoldersHeld() >= kCommitFolders) Commit();
  }
  Commit();
  ShowProgress(true);
}

void Restorer::ReadPiece(int p) {
  const RestorePiece& piece = set_->pieces[p];
  const RestoreFile& file = set_->files[piece.file];
  FileState& state = files_[piece.file];
  size_t k = piece.piece == 0 ? 0 : static_cast<size_t>(piece.piece - 1);
  // Makes a second round harmless: a piece already in, or a file already settled, is not read
  // again.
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
  // A file in pieces stays pending from one disk to the next and is begun only once. The name and
  // link checks come earlier, so a piece that cannot be read opens nothing.
  if (!state.pending && !BeginFile(file.path, piece.file, state)) return;
  DateFoldersOf(file, piece);
  std::string why = ReadInto(path, piece, *state.pending);
  if (!why.empty()) {
    piece_why_[p] = why;
    // Nothing of it is worth keeping.
    if (std::count(state.done.begin(), state.done.end(), true) == 0) state.pending.reset();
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

void Restorer::DateFoldersOf(const RestoreFile& file, const RestorePiece& piece) {
  std::vector<std::string> dos_folders;
  for (size_t at = 0, cut; (cut = piece.dos_path.find('\\', at)) != std::string::npos; at = cut + 1)
    dos_folders.push_back(dos::DosUpper(piece.dos_path.substr(0, cut)));
  // Folders are matched by depth. DOCS\SUB\BIG.001 gives DOCS and DOCS\SUB, which fit a host path
  // of three names, docs/sub/big.dat. With another depth it is not known which folder is which, so
  // none is dated.
  if (dos_folders.size() + 1 != file.path.size()) return;
  for (size_t k = 0; k < dos_folders.size(); ++k) {
    auto it = folder_dates_.find(dos_folders[k]);
    if (it != folder_dates_.end())
      folder_.DateFolder(std::vector<std::string>(file.path.begin(), file.path.begin() + static_cast<long>(k) + 1),
                         it->second);
  }
}

std::string Restorer::ReadInto(const dos::Path& path, const RestorePiece& piece,
                               plat::RestoreFolder::Pending& pending) {
  uint64_t got = 0;
  uint32_t crc = 0;
  int write_error = 0;
  bool too_long = false, stop = false;
  uint32_t size = 0;
  int rc = ReadDiskFile(drive_, path, size, [&](const uint8_t* data, size_t count) {
    // The assignment sets the flag and its negation returns false, which ends the read; CheckStop
    // throws only after ReadDiskFile has returned.
    if (console_.StopSignal() != 0) return !(stop = true);
    // Tested before the write, as the pieces share one file: with 900 of 1000 bytes in, a block of
    // 200 would run over the start of the next piece.
    if (got + count > piece.bytes) return !(too_long = true);
    write_error = folder_.Write(pending, piece.offset + got, data, count);
    if (write_error != 0) return false;
    crc = plat::Crc32(crc, data, count);
    got += count;
    return true;
  });
  if (stop) CheckStop();
  // Dealt with ahead of rc, because a read broken off by the host's error says nothing about the
  // disk. If this does not throw, only this piece fails.
  if (write_error != 0) WriteFailed(write_error);
  if (write_error != 0) return "cannot be written: " + plat::RestoreFolder::ErrorText(write_error);
  // What the drive could not read, where it can tell: the sector of the
  // piece, or of the folder that would list it.
  const dos::UnreadSectors unread = rc != dos::kOk ? drive_.LastUnread() : dos::UnreadSectors{};
  if (rc == dos::kFileNotFound || rc == dos::kPathNotFound) {
    // A name may seem absent only because the sector listing it is unreadable. Calling that
    // damaged lets a copy of the disk be asked for, which "missing:" would not.
    if (unread.count > 0) return "damaged: the folder that would list it cannot be read whole: " + UnreadWords(unread);
    return "missing: it is not on its disk";
  }
  if (rc != dos::kOk && unread.count > 0) return "damaged: " + UnreadWords(unread);
  if (rc != dos::kOk) return "damaged: it cannot be read from its disk, " + ErrorText(DosErrorNumber(rc));
  if (too_long || size != piece.bytes)
    return "damaged: " + GroupedThousands(size) + " bytes on the disk, " + GroupedThousands(piece.bytes) + " in the manifest";
  if (crc != piece.crc32)
    return "damaged: its CRC-32 is " + plat::Crc32Text(crc) + ", the manifest's " + plat::Crc32Text(piece.crc32);
  return "";
}

std::string Restorer::ManifestReport(uint64_t& missing) {
  std::string report;
  for (size_t f = 0; f < set_->files.size(); ++f) {
    const RestoreFile& file = set_->files[f];
    FileState& state = files_[f];
    if (state.kind == Kind::kRestored) continue;
    ++missing;
    // Has to come first: such a file has no pieces, and front() below needs at least one.
    if (!file.not_on_disk.empty()) {
      report += NotRestoredLine(file.name, 0, 0, 0, file.not_on_disk) + "\n";
      continue;
    }
    // The first piece not in the folder says why.
    const RestorePiece* first = &set_->pieces[file.pieces.front()];
    // A reason of the file itself, such as a conflict, outranks those of its pieces, and the line
    // then names the first piece.
    std::string why = state.why;
    for (size_t k = 0; why.empty() && k < file.pieces.size(); ++k) {
      if (state.done[k]) continue;
      first = &set_->pieces[file.pieces[k]];
      why = piece_why_[file.pieces[k]];
      // An empty reason means the piece was never tried, so its disk has to explain it.
      if (why.empty()) why = DiskNotRead(first->disk);
    }
    report += NotRestoredLine(file.name, first->piece, first->pieces, first->disk, why) + "\n";
  }
  return report;
}

std::string Restorer::UnreadableReport() const {
  std::string report;
  for (const plat::UnreadableLine& u : set_->unreadable) report += UnreadableLineText(u.line_number, u.why) + "\n";
  return report;
}

std::string Restorer::DiskNotRead(int disk) {
  // The order matters, as several answers can fit: the user's choice comes first, then an early
  // end, and only then what is known of the disk or its medium.
  if (disks_[disk] == DiskState::kSkipped) {
    if (auto it = unreadable_asked_.find(disk); it != unreadable_asked_.end())
      return "missing: its disk was skipped: the disk put in for it cannot be read: " + it->second;
    return "missing: its disk was skipped";
  }
  // Ended in the middle of its disk, or before a changer came to it:
  // nothing says that disk is not there.
  if (ended_early_ && (disks_[disk] == DiskState::kRead || request_.changer))
    return "missing: the restore ended before it";
  if (disks_[disk] == DiskState::kRead) return "missing: it was not read";
  const std::string& medium = set_->disks.at(disk).medium;
  if (auto it = unreadable_media_.find(medium); it != unreadable_media_.end())
    return "missing: its disk " + medium + " cannot be read: " + it->second;
  if (request_.changer) return std::string("missing: its disk was not among those in ") + request_.drive + ":";
  return "missing: its disk was not read";
}

}  // namespace restore_parts
