// The disk-filling copy loop: first fit in catalogue order onto as many
// destination disks as the files need, with the status screen and Ctrl+X.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/copy_set.h"

// Why a file is listed on the completion screen.
enum class ProblemKind {
  kError,         // not copied, or (copied) its source not deleted: error_number says why
  kSameAsSource,  // not copied: the destination is the source's own file or medium
  kCopyGone,      // the copy was gone from the disk when checked; the source stays
  kChanged,       // copied while the source changed; the source stays
  kSourceGone,    // copied, but the source was deleted (or moved away) meanwhile
  kCutShort,      // not copied: the source was cut short while it was read
  kTooLarge,      // left out by the catalogue: larger than a diskette
  kPastLimit,     // left out by the catalogue: past the most files a run counts
  kRunRecord,     // not copied: it is the record this run is writing (--manifest)
  kLargerThanDisk,  // not copied: larger than an empty disk of the destination (disk_bytes)
  kNameTaken,     // not copied: disk after disk already held a file of its name
};

// A matched file that did not end up where the user asked.
struct FileProblem {
  std::string name;      // the 8.3 name (the one the disk holds, for a copy); with -r its path
  bool copied = false;   // true: on the disk, but its source was not deleted (kept, or gone by other hands)
  int error_number = 0;  // the numbered error, 0 when there is none
  ProblemKind kind = ProblemKind::kError;
  int64_t disk_bytes = 0;  // kLargerThanDisk: the bytes an empty disk holds
};

// What became of the file, in at most 65 characters, as the completion
// screen (and the run's record) says it: "not copied, error 61 (disk
// full)".
std::string ProblemReason(const FileProblem& problem);

struct CopyRecord;

// Whether a copy that failed was refused by the disk rather than for the
// file's own sake, so that the file waits for the next disk: no entry or
// name free for it (on any disk), or no room left on a disk that already
// took files of this run.
bool DiskRanOut(const CopyRecord& record, int filesOnDisk);

// A path shown in at most width characters: a longer one keeps its end,
// after "...".
std::string PathShownIn(const std::string& path, size_t width);

// The status screen for the file being copied: the clock and file count on
// row 2, the figures in the program window, the percentage bar. A file
// named by a path too long for the window shows the end of it.
void DrawStatusScreen(int64_t fileCount, const std::string& fileName, int32_t fileSize,
                      int64_t bytesFree, int16_t filesLeft, int16_t filesCopied,
                      const std::string& destinationPath, const std::string& copyOption);

// The same screen drawn file after file: while nothing else has drawn on
// the screen since its last file, only the figures are written again over
// the frame it kept, and the screen comes out cell for cell as a whole
// drawing would leave it.
class StatusScreen {
 public:
  void Draw(int64_t fileCount, const std::string& fileName, int32_t fileSize, int64_t bytesFree,
            int16_t filesLeft, int16_t filesCopied, const std::string& destinationPath,
            const std::string& copyOption);

 private:
  std::string frame_;  // the cells with the windows drawn, before the figures
  std::string drawn_;  // the cells as the last file left them
  std::string copy_option_, title_;
};

// "Spanlet aborted by user!" and the end of the program (exit status 3).
[[noreturn]] void ShowAbortScreen();

// Copies every catalogued file; returns when each one has been handled, with
// the files that went wrong in `problems` (in the order handled). Ends the program
// on Ctrl+X or when the disk prompt is cancelled; throws plat::StopSignal
// between files when a stop signal is pending. With verify, each copy is
// committed on its own and read back from the medium (CopyOptions::verify);
// a copy that fails its read-back is listed as not copied, error 72, and
// its source stays.
void RunCopyLoop(int64_t& fileCount, std::vector<std::string>& fileNames,
                 std::vector<int32_t>& fileSizes, std::vector<int16_t>& fileCopied,
                 std::string& sourcePath, std::string& destinationPath, std::string& copyOption,
                 std::string& diskOption, std::vector<FileProblem>& problems, bool verify = false);

// The same for a set: each item goes onto the disk with the folders it
// needs (engine/disk_room.h says when it fits), under its long name where
// the set keeps them, dated as its source with keep_dates; a file's pieces
// go in order, and under DELETE its source goes once all of them are
// copied. fileCopied has an entry for each item.
void RunCopyLoop(const CopySet& set, std::vector<int16_t>& fileCopied, std::string& sourcePath,
                 std::string& destinationPath, std::string& copyOption, std::string& diskOption,
                 std::vector<FileProblem>& problems, bool verify = false);
