// The files of a run that did not end up where the user asked, and the
// words the completion screen (and the run's record) gives each of them.
#pragma once

#include <cstdint>
#include <string>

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
  kTooDeep,       // left out by the set: its DOS path is longer than DOS reaches
  kChangedSinceCatalogue,  // a piece not copied: its file changed since the catalogue looked at it
  kChangedBetweenPieces,   // a piece not copied: its file changed after a piece before it was copied
  kLinkToMoved,   // not copied: a link to a file this run moved (to disk moved_to_disk)
};

// A matched file that did not end up where the user asked.
struct FileProblem {
  std::string name;      // the 8.3 name (the one the disk holds, for a copy); with -r its path
  bool copied = false;   // true: on the disk, but its source was not deleted (kept, or gone by other hands)
  int error_number = 0;  // the numbered error, 0 when there is none
  ProblemKind kind = ProblemKind::kError;
  int64_t disk_bytes = 0;  // kLargerThanDisk: the bytes an empty disk holds
  int moved_to_disk = 0;   // kLinkToMoved: the disk of the file it names
};

// The kind that lists a file the catalogue or the set left out for that
// reason.
enum class LeftOutReason;
ProblemKind LeftOutKind(LeftOutReason reason);

// What became of the file, in at most 65 characters, as the completion
// screen (and the run's record) says it: "not copied, error 61 (disk
// full)".
std::string ProblemReason(const FileProblem& problem);

// Whether the file was tried on the disk in the drive: every kind but those
// the catalogue and the run leave out before any disk is asked for them,
// and a piece refused for its file's change before anything was written.
bool TriedOnADisk(const FileProblem& problem);
