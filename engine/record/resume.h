// A run that goes on with the last run of its manifest (--resume): the set
// less what that run holds already, the disks counted on from its last
// one, and that last disk, put in again first, filled further. Its lines
// carry that run's value, so the manifest reads as one run.
//
// A run cut off between a copy and its line leaves a copy on its last disk
// that no line names. The last disk taken again first takes it over: a
// copy of an item there with the item's bytes and CRC-32 gets the line it
// lacked and is not copied again, so no file ends on two disks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/run/file_problem.h"
#include "engine/set/copy_set.h"
#include "platform/record/manifest_reader.h"

// Takes out of the set each item (a whole file, or a piece of one) whose
// last line in the run says copied or moved, on a disk, and whose source
// still has that line's bytes and CRC-32; the number taken out. A file
// some of whose pieces it passed over has its source, as they were checked
// against it, in the set's pieces_seen.
//
// A move killed between a file's "moved" line and the delete of its source
// leaves that source behind; one still of the line's bytes (every piece of
// it, for a file in pieces) goes into leftBehind, for DeleteMovesLeftBehind.
struct MoveLeftBehind {
  std::string source_name;  // its DOS name: C:\DIR\NAME.EXT
  std::string shown_name;   // as the completion lists it
  dos::HostStamp read;      // the source as its check sum was read
  plat::ManifestEntry line; // its (last piece's) "moved" line
};
int64_t LessWhatTheRunHolds(const plat::ManifestRun& run, const std::string& sourcePath, CopySet& set,
                            std::vector<MoveLeftBehind>* leftBehind = nullptr);

// Deletes the sources of those moves, each only while it is still the file
// whose bytes were checked; one that cannot be deleted (or changed since)
// stays, is listed in problems and gets the line that says so.
void DeleteMovesLeftBehind(const std::vector<MoveLeftBehind>& leftBehind, std::vector<FileProblem>& problems);

// Whether the set found may go on with the run: "" or why not. A set that
// lacks a file of the run not yet copied whose source is still there (the
// run had -r or --split, or another pattern) is not that run's; nor is one
// that holds none of the run's files where the run left some of them in
// place (another set's manifest). A record without its settings also
// tells -r and --split by its lines.
std::string ResumeRefusal(const plat::ManifestRun& run, const std::string& sourcePath, const CopySet& set);

// The disk a run resumed asks for first: its last disk, by number and
// volume (its medium where it has none).
struct FirstDisk {
  int number = 0;  // 0 when the run took no disk
  std::string known_by;
};
FirstDisk FirstDiskOfResume(const plat::ManifestRun& run);

// This run goes on with that one: its lines carry that run's value, it
// knows that run's disks (so none of them is taken again), counts on from
// its last disk, which it may take once more as its first, and the changer
// of destinationPath's drive starts at that disk again.
void GoOnWithTheRun(const plat::ManifestRun& run, const std::string& destinationPath);

// The disks the moved lines of earlier runs name (a new run: every run of
// the record; a resumed one: those before the run it goes on with) are
// never erased nor written by this run (engine/record/run_disks.h).
void KnowDisksMovedTo(const std::vector<plat::ManifestEntry>& movedLines);

// When the disk taken first is the run's last disk again: each item of the
// set whose copy that disk holds already, with the item's bytes and the
// CRC-32 of its source's, gets its line as the run would have written it
// and is taken out of the set: it is settled as the loop settles a copy
// (engine/run/settle.h), so under move its source goes; a file's last piece
// gets its batch file where the disk lacks it.
// With verify the copy is read back from the medium, past the caches, as a
// verified copy is. What goes wrong with a source joins problems.
void TakeOverCopiesOnDisk(CopySet& set, const std::string& sourcePath, const std::string& destinationPath,
                          bool move, bool verify, std::vector<FileProblem>& problems);
