/*
 * Carries one restore from the first disk to the report. Run takes the disks from a changer or
 * asks for them; either way the drive is checked first, and a disk that answers goes to
 * ReadDiskInDrive, which lists it and passes it on to be read with or without a manifest. A file
 * is begun, written, finished and only then committed, and its FileState records how far it got.
 * The report, the totals and the exit status come from those states. A stop or a fatal error is
 * thrown and caught in Run, so a report is made after these too.
 */
#include "engine/restore/restore_run.h"

#include <algorithm>
#include <cerrno>

#include "engine/restore/restorer.h"
#include "engine/run/file_errors.h"
#include "platform/dos/dos_names.h"
#include "platform/drives/disk_changer.h"
#include "ui/console.h"

namespace restore_parts {

namespace {

// A host error that every further file would meet as well: the folder's
// file system is full or has gone.
bool FailsEverything(int error) { return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS; }

}  // namespace

RestoreOutcome Restorer::Run() {
  RestoreOutcome outcome;
  std::string stopped;
  if (set_ && set_->runs > 1)
    console_.Tell(WhichRunText(set_->run, set_->run_number, set_->runs, set_->run_recorded, set_->run_end));
  try {
    // Done before the first disk is touched: files already in the folder decide which disks need
    // not be read.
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
    ended_early_ = true;
    stopped = s.signal == 0 ? "by the user" : "by signal " + std::to_string(s.signal);
    // Signal 0 stands for the user's own q. A real signal follows the shell's custom: signal 2
    // gives 130.
    outcome.status = s.signal == 0 ? kExitUserEnded : 128 + s.signal;
  } catch (const Fatal& f) {
    folder_.Discard();
    ended_early_ = true;
    outcome.error = f.line;
    outcome.status = kExitFatal;
  }
  console_.EndProgress();
  uint64_t missing = 0;
  // Has to come before CountTotals, since building the report is what counts missing.
  outcome.report = set_ ? UnreadableReport() + ManifestReport(missing) : FoundReport(missing);
  Totals totals = CountTotals(missing, stopped);
  outcome.report += TotalsLine(totals) + "\n";
  // Without a manifest no disk read is nothing restored; with one, all
  // may have been there already.
  const bool nothing_read = disks_read_ == 0 && (!set_ || set_->files.empty());
  // Only a status still 0 is changed, so a stop or a fatal error keeps its own. One unreadable
  // manifest line is enough, even when every known file came back.
  if (outcome.status == 0 && (missing > 0 || totals.unreadable_lines > 0 || totals.unread_places > 0 || nothing_read))
    outcome.status = kExitWithErrors;
  return outcome;
}

void Restorer::ReadChanger() {
  // How far a gap is passed over rather than taken as the end. With last_disk 3 and a manifest of
  // 5 disks the limit is 5: an absent disk 4 is noted and the loop goes on, an absent disk 6 ends
  // it. Disks beyond the limit are still read until the first one that is absent.
  int limit = std::max(request_.last_disk, set_ ? std::max(set_->last_changer_disk, set_->disk_count) : 0);
  for (int n = 1; n <= kLastChangerDisk; ++n) {
    CheckStop();
    if (set_ && NothingMissing()) break;
    // The number n is not handed to the drive, so exactly one check has to go with each n; a
    // second one here could put the two out of step.
    int rc = CheckDisk();
    if (rc == dos::kFileNotFound && n > limit) break;
    const std::string medium = drive_.MediumName();
    if (rc == dos::kFileNotFound) {
      console_.Tell(medium + " is not there.");  // its files are missing
      // The ending is taken from the absent disk's own name, so that the last disk is named in the
      // same form: ".IMG" is carried over, and a name without a dot gets no ending.
      const size_t dot = medium.find('.');
      DiskNotThere(medium, "missing: there is no such disk, though the disks go on to " +
                               plat::ChangerDiskName(limit, dot == std::string::npos ? "" : medium.substr(dot)));
      continue;
    }
    if (rc != dos::kOk) {
      DiskUnreadable(medium, NotReadyWords(rc, true));
      continue;
    }
    // 0 because a changer's disk answers no question: no particular number was asked for.
    ReadDiskInDrive(0);
  }
  // With a manifest and every file in the folder already, reading no disk is no failure and
  // nothing is said.
  if (disks_read_ == 0 && !(set_ && NothingMissing()))
    console_.Tell(std::string("No disk to read was found in ") + request_.drive + ":.");
}

void Restorer::DiskNotThere(const std::string& medium, const std::string& why) {
  // With a manifest the loss is told file by file in ManifestReport, so a line for the disk would
  // tell it twice.
  if (!set_) disk_lines_.push_back(NotRestoredLine(medium, 0, 0, 0, why));
}

void Restorer::DiskUnreadable(const std::string& medium, const std::string& words) {
  console_.Tell(Where(medium) + "cannot be read: " + words + ".");
  if (!request_.changer) return;  // the user may put it in again, or another
  // Kept under the medium's name, because DiskNotRead looks it up by the medium the manifest gives
  // for the disk.
  unreadable_media_[medium] = words;
  if (!set_) disk_lines_.push_back(NotRestoredLine(medium, 0, 0, 0, "cannot be read: " + words));
}

// With a manifest the loop ends by itself once neither NextUnread nor NextAgain has a disk to
// offer; without one only the user's q ends it, as nothing tells how many disks there are.
void Restorer::AskForDisks() {
  while (true) {
    int asked = set_ ? NextUnread() : 0;
    // Once every disk is read, one that could not give all it holds is
    // asked for again: a copy of it gives what is missing.
    const bool again = set_ && asked == 0;
    if (again) asked = NextAgain();
    if (set_ && asked == 0) return;
    // The insert succeeds only the first time, so the explanation appears once for each disk while
    // the question may be repeated.
    if (again && told_again_.insert(asked).second) console_.Tell(DiskAgainText(asked, CountDamagedOn(asked)));
    std::string question = !set_ ? AnyDiskQuestion(disks_read_ == 0, request_.drive)
                           : again ? DiskAgainQuestion(asked, set_->disk_count, ShownVolume(asked), request_.drive)
                                   : DiskQuestion(asked, set_->disk_count, ShownVolume(asked), request_.drive);
    std::optional<std::string> answer = console_.Ask(question);
    // Looked at before the answer, so that a signal that arrived during the question ends the run
    // with its own status and not as a q.
    CheckStop();
    // No answer at all, as at the end of input, counts as q; otherwise the loop would ask for
    // ever.
    std::string a = answer ? *answer : "q";
    if (a == "q" || a == "Q") {
      // Without a manifest q is the ordinary end once a disk has been read. In the other cases
      // something is still wanted, so it counts as the user's stop.
      if (set_ || disks_read_ == 0) throw Stopped{0};
      return;
    }
    // A disk declined on its second round stays kRead, so its files are still reported with the
    // damage found; only a disk never read becomes kSkipped. Either mark keeps the disk from being
    // offered again.
    if (set_ && (a == "s" || a == "S")) {
      if (again)
        declined_.insert(asked);
      else
        disks_[asked] = DiskState::kSkipped;
      continue;
    }
    if (!a.empty()) {
      console_.Tell(set_ ? "Press Enter once the disk is in, s to skip it or q to stop."
                         : "Press Enter once the disk is in, or q when done.");
      continue;
    }
    int rc = CheckDisk();
    // A failure inside this call is reported there. As rc stays kOk, neither of the two messages
    // below follows it.
    if (rc == dos::kOk) ReadDiskInDrive(asked);
    console_.EndProgress();  // the disk's last progress line stays above the next question
    // A disk in the drive of which a sector needed to read anything
    // cannot be read (its boot sector, its FAT in both copies).
    const std::string unread = rc != dos::kOk ? UnreadDiskWords() : "";
    // A device is closed now, so that the diskette can be changed.
    drive_.Flush();
    // The disk's state is left as it was, so the next pass asks for it again. The words noted here
    // reach the report only if the user then skips it.
    if (!unread.empty()) {
      console_.Tell(Where("") + "cannot be read: " + unread + ".");
      // With a manifest its files say so; without one, nothing else
      // would tell that a disk gave nothing.
      if (set_)
        unreadable_asked_[asked] = unread;
      else
        disk_lines_.push_back((disks_read_ == 0 ? std::string("The first disk put in ")
                                                : "A disk put in after disk " + std::to_string(disks_read_) + ", in ") +
                              request_.drive + ": cannot be read: " + unread);
    } else if (rc != dos::kOk) {
      console_.Tell(std::string(1, request_.drive) + ": has no disk to read: " + NotReadyWords(rc, false) + ".");
    }
  }
}

// Only a bad sector counts as an unreadable disk. Any other cause gives "", and the caller then
// says that the drive has no disk to read.
std::string Restorer::UnreadDiskWords() {
  dos::NotReady why = drive_.WhyNotReady();
  return why.cause == dos::NotReady::kBadSector ? why.detail : "";
}

// The listing itself is thrown away: a disk passes only if its root folder can be read as well,
// not merely if the drive resets.
int Restorer::CheckDisk() {
  int rc = drive_.ResetDisk();
  if (rc != dos::kOk) return rc;
  std::vector<dos::DirEntry> root;
  return drive_.List({}, root);
}

void Restorer::ReadDiskInDrive(int asked) {
  std::string medium = drive_.MediumName();
  DiskListing listing;
  int rc = ListDiskFiles(drive_, listing);
  const std::vector<DiskFile>& found = listing.files;
  if (rc != dos::kOk) {
    DiskUnreadable(medium, NotReadyWords(rc, request_.changer));
    return;
  }
  // The dates belong to one disk. Left over, they would be given to a folder of the same name on
  // the next disk.
  folder_dates_.clear();
  for (const DiskFolder& f : listing.folders) {
    if (std::optional<std::time_t> when = DosTimeToHost(f.date, f.time)) {
      folder_dates_[dos::DosUpper(f.dos_path)] = *when;
      // Without a manifest the disk itself names the host folder. With one, the host name is known
      // only through a file in it, so DateFoldersOf does this later.
      if (!set_) folder_.DateFolder(f.host_path, *when);
    }
  }
  if (!set_) {
    // What was in a folder that cannot be read is not known: the folder
    // is named. (With a manifest, its files are, as they fail to open.)
    for (const DiskFolderProblem& f : listing.problems) {
      const std::string name = f.dos_path.empty() ? "The root folder" : JoinHost(f.host_path) + "/";
      const std::string why =
          f.unread.count > 0
              ? "damaged: " + UnreadWords(f.unread) + ": the files the folder lists there are lost"
              : "damaged: the folder cannot be read from its disk, " + ErrorText(DosErrorNumber(f.code));
      // This disk is not counted yet, hence the + 1: after two disks read it goes by number 3.
      disk_lines_.push_back(NotRestoredLine(name, 0, 0, DiskNumber(medium, disks_read_ + 1), why));
    }
    ReadAnyDisk(found, medium);
    return;
  }
  std::string volume = drive_.DiskVolume();
  int number = IdentifyDisk(*set_, volume, medium, found, asked);
  // Returns before disks_read_ or a disk's state changes, so a foreign disk leaves no trace in the
  // totals and the wanted one is asked for again.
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
  // Filled anew for each disk and before its pieces are read, as ReadPiece looks here to refuse
  // links. Both sides use capitals, so the case of a name does not matter.
  links_.clear();
  for (const DiskFile& f : found)
    if (f.link) links_.insert(dos::DosUpper(f.dos_path));
  ReadManifestDisk(number, medium);
}

std::string Restorer::Where(const std::string& medium) const {
  if (request_.changer && !medium.empty()) return medium + " ";
  return std::string("The disk in ") + request_.drive + ": ";
}

// Begin answers in three ways: 0 for a file that is open, below 0 for a path it refuses, above 0
// for a host error. A refusal settles this file alone, while a host error may end the whole
// restore in WriteFailed.
bool Restorer::BeginFile(const std::vector<std::string>& path, int id, FileState& state) {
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

// The words are compared as they stand, so they have to match those the folder gives; one not
// listed here falls through to the last answer.
std::string Restorer::Refused(const std::string& refusal, const std::string& at_fault) const {
  if (refusal == "a link") return "\"" + at_fault + "\" in the folder is a link: it is never followed";
  if (refusal == "not a folder") return "\"" + at_fault + "\" in the folder is a file, not a folder";
  if (refusal == "no name") return "it has no name";
  if (refusal == "a temporary's name")
    return "its name \"" + at_fault +
           "\" is of the form of the program's temporary files, which a later run sweeps away";
  return "its name leads out of the folder (\"" + at_fault + "\")";
}

void Restorer::FinishFile(std::unique_ptr<plat::RestoreFolder::Pending> pending,
                          std::optional<std::time_t> modified, FileState& state) {
  // Takes over the pending file. Success makes it kFinished, not yet restored: that is for Commit
  // to settle.
  int rc = folder_.Finish(std::move(pending), modified);
  if (rc == 0) {
    state.kind = Kind::kFinished;
    return;
  }
  WriteFailed(rc);
  state.kind = Kind::kFailed;
  state.why = "cannot be written: " + plat::RestoreFolder::ErrorText(rc);
}

void Restorer::WriteFailed(int error) {
  // Returns quietly for an error of one file, such as EACCES, and the caller marks that file. A
  // full disk, ENOSPC, throws instead, since trying the rest would fail too.
  if (FailsEverything(error))
    throw Fatal{"cannot write into \"" + request_.folder + "\": " + plat::RestoreFolder::ErrorText(error)};
}

void Restorer::Commit() {
  std::vector<plat::RestoreFolder::Committed> results;
  int rc = folder_.Commit(results);
  for (const plat::RestoreFolder::Committed& c : results) {
    // The id is the one given to Begin: an index into the set's files with a manifest, into found_
    // without.
    FileState& state = set_ ? files_[c.id] : found_[c.id].state;
    switch (c.outcome) {
      // The same bytes were there already, which counts as restored too, hence the fall through.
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
  // Thrown only after the results are taken over, so the report shows what became of each file
  // even when the commit as a whole failed.
  if (rc != 0)
    throw Fatal{"cannot make the restored files safe in \"" + request_.folder + "\": " +
                plat::RestoreFolder::ErrorText(rc)};
}

void Restorer::CheckStop() {
  if (int n = console_.StopSignal(); n != 0) throw Stopped{n};
}

void Restorer::ShowProgress(bool final) {
  progress_.files = files_done_;
  progress_.bytes = bytes_done_;
  // Without a manifest the size of the whole is unknown, so the percentage is that of the disk in
  // the drive.
  progress_.percent = set_ ? Percent(bytes_done_, set_->total_bytes) : Percent(disk_bytes_done_, disk_bytes_);
  console_.Progress(ProgressText(progress_), final);
}

Totals Restorer::CountTotals(uint64_t missing, const std::string& stopped) const {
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
    // files_ runs parallel to the set's files: the same index means the same file in both.
    for (size_t f = 0; f < files_.size(); ++f) count(files_[f], set_->files[f].bytes);
    t.files = set_->files.size();
  } else {
    for (const FoundFile& f : found_) count(f.state, f.bytes);
    t.files = static_cast<uint64_t>(
        std::count_if(found_.begin(), found_.end(), [](const FoundFile& f) { return f.state.kind != Kind::kJoined; }));
  }
  return t;
}

}  // namespace restore_parts

RestoreOutcome RunRestore(const RestoreRequest& request, dos::Drive& drive, plat::RestoreFolder& folder,
                          plat::LineConsole& console) {
  restore_parts::Restorer restorer(request, drive, folder, console);
  return restorer.Run();
}
