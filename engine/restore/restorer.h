// What the files of the restore share among themselves: the state a
// restore keeps of each file and disk, and the Restorer that reads the
// disks, in three files by what it reads: the disks one after another, the
// folder and the end (restore_run.cpp), the disks of a manifest's run
// (restore_with_manifest.cpp) and those of no manifest, with the sets of
// pieces they hold (restore_without_manifest.cpp). Not for use outside
// engine/restore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/restore/disk_files.h"
#include "engine/restore/piece_sets.h"
#include "engine/restore/restore_report.h"
#include "engine/restore/restore_run.h"
#include "engine/restore/restore_set.h"
#include "platform/dos/dos.h"
#include "platform/host_files/restore_folder.h"
#include "platform/terminal/line_console.h"

namespace restore_parts {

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

  RestoreOutcome Run();

 private:
  // --- the disks one after another, the folder and the end (restore_run.cpp) ---------------------
  // A changer's disks in order, as far as the last one there (or the last
  // the manifest names): a gap or a disk that cannot be read is said, and
  // the disks after it are read all the same.
  void ReadChanger();
  // A disk of a changer that is not there. With a manifest its files say
  // what is missing; without one the gap itself is all that can be said.
  void DiskNotThere(const std::string& medium, const std::string& why);
  void DiskUnreadable(const std::string& medium, const std::string& words);
  void AskForDisks();
  // What of the disk in the drive could not be read when that keeps it
  // from being read at all (the drive's reason); "" otherwise.
  std::string UnreadDiskWords();
  // A readiness check, which puts a changer's next disk in: 0 when the
  // disk's root can be listed.
  int CheckDisk();
  void ReadDiskInDrive(int asked);
  std::string Where(const std::string& medium) const;
  // Starts the file in the folder; false when it is refused or fails there.
  bool BeginFile(const std::vector<std::string>& path, int id, FileState& state);
  std::string Refused(const std::string& refusal, const std::string& at_fault) const;
  void FinishFile(std::unique_ptr<plat::RestoreFolder::Pending> pending, std::optional<std::time_t> modified,
                  FileState& state);
  void WriteFailed(int error);
  void Commit();
  void CheckStop();
  void ShowProgress(bool final);
  Totals CountTotals(uint64_t missing, const std::string& stopped) const;

  // --- with a manifest (restore_with_manifest.cpp) -----------------------------------------------
  // Every file on the disks is in the folder now (or settled otherwise).
  bool NothingMissing() const;
  // The first disk not read yet that still has something to give.
  int NextUnread() const;
  // The first disk read that could not give a file (or piece) it holds
  // and that the user has not declined to put in again; 0 for none.
  int NextAgain() const;
  // The files still waiting for what that disk could not give.
  uint64_t CountDamagedOn(int disk) const;
  // A file DIR already holds with the bytes of the manifest (its size, the
  // CRC-32 of each piece) is restored: it needs no disk (the disks may be
  // gone, or only some of them there).
  void CountWhatIsThere();
  std::string ShownVolume(int number) const;
  void ReadManifestDisk(int number, const std::string& medium);
  void ReadPiece(int p);
  // The folders of a file's host path take the dates of the folders its
  // piece lies in on the disk, level by level (the run made the one for the
  // other), where the two paths are of one depth.
  void DateFoldersOf(const RestoreFile& file, const RestorePiece& piece);
  // Reads a piece from the disk into its place in the file: "" when it is
  // all there with its size and CRC-32, else why not.
  std::string ReadInto(const dos::Path& path, const RestorePiece& piece, plat::RestoreFolder::Pending& pending);
  std::string ManifestReport(uint64_t& missing);
  std::string UnreadableReport() const;
  std::string DiskNotRead(int disk);

  // --- without a manifest, and its sets of pieces (restore_without_manifest.cpp) -----------------
  void ReadAnyDisk(const std::vector<DiskFile>& files, const std::string& medium);
  // Which disk the one in the drive is, without a manifest: a changer's by
  // its number (DISK003 is disk 3, whatever is missing before it), any
  // other as the count-th disk read.
  int DiskNumber(const std::string& medium, int count) const;
  // text, when given, gets the file's bytes too (a batch file's, up to
  // kLargestBatchBytes).
  std::string ReadWhole(const dos::Path& path, const RestorePiece& whole, plat::RestoreFolder::Pending& pending,
                        std::string* text = nullptr);
  void Hold(const DiskFile& f, int id, std::string text);
  // Once every disk is read: each complete set of long-named pieces of one
  // version is joined under its long name (its pieces and batch file are
  // not restored as such), each set that is not is named, and every other
  // file kept back is finished as it is.
  void SettleHeld();
  // The pieces copied one after another into the file of the set's long
  // name; false (and the pieces kept as they are) when that cannot be done.
  bool Join(const PieceSet& set);
  static std::string JoinHost(const std::vector<std::string>& path);
  std::string FoundReport(uint64_t& missing);

  const RestoreRequest& request_;
  const RestoreSet* set_;
  dos::Drive& drive_;
  plat::RestoreFolder& folder_;
  plat::LineConsole& console_;
  std::vector<FileState> files_;
  std::vector<std::string> piece_why_;
  std::map<int, DiskState> disks_;
  // The restore ended before its end (a signal, q, a fatal error): a disk
  // not yet read may well be there.
  bool ended_early_ = false;
  // Disks asked for again (told why once), those the user would not put
  // in again, and, by disk asked for, why what was put in for it could
  // not be read at all.
  std::set<int> told_again_, declined_;
  std::map<int, std::string> unreadable_asked_;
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

}  // namespace restore_parts
