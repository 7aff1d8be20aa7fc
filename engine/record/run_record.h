// The record of a run (--manifest FILE): a line for every file as soon as
// what became of it is final, and a sync of the record at each disk flush.
// Without a manifest every call here does nothing.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/run/file_problem.h"
#include "engine/set/catalogue.h"
#include "platform/record/manifest.h"

// The run begins: its time stamp is taken and no disk is counted yet. Its
// settings go into the record in a line of the run's own just before its
// first file line (none when it ends without one).
void BeginRunRecord(const plat::RunSettingPairs& settings = {});
// The run goes on with an earlier one (--resume): its lines carry that
// run's value, and its first line of its own says it resumed.
void ContinueRunRecord(const std::string& run);
// The run's line of its own goes out now, even with no file line to follow
// (a run resumed that finds nothing left to do).
void RecordRunBegunNow();
// The run ends with that exit status: when it wrote lines, its last one
// says how it ended (completed, with errors, aborted, fatal error, signal
// N). Never fails: a record that cannot take it any more stays as it is.
void EndRunRecord(int exitStatus);
// A destination disk is ready for files in destinationPath's drive: the
// next one of the run. A run resumed first sweeps from it what a run cut
// off may have left there that no name reaches (the program's own
// temporary files of processes gone, in every folder of a host medium or
// folder disk; the clusters of lost chains on a FAT disk).
void RecordDiskTaken(const std::string& destinationPath);
// Whether the run keeps a record (the copy then forms each file's CRC-32).
bool RunRecorded();

// The host name of a source file (its DOS name where the drive has none),
// looked up while the file is still there.
std::string SourceHostName(const std::string& sourceName);

// Whether a source file is the record itself: the run leaves it alone (a
// move would delete the record it is still writing).
bool IsRunRecord(const std::string& sourceName);

// What a line says of a file beside its names and bytes.
struct ItemDetails {
  std::string piece;                    // "k/n" for piece k of n, "" for a whole file
  std::optional<std::time_t> modified;  // the source's time of last writing
};

// A file the run has finished with, as its line names it.
struct RecordedFile {
  std::string dos_name;   // as the disk holds it ("DOCS\\MYHOLI~1.JPE"); uncopied, its 8.3 name (with -r its path)
  std::string host_name;  // its source's host name (with -r its path below the source folder)
  uint64_t bytes = 0;
  std::optional<uint32_t> crc32;  // of its copy, when one was written
  ItemDetails details;
};

// What became of a file, as its line says it.
struct Outcome {
  // "copied": its copy is on the disk taken last.
  static Outcome Copied() { return {}; }
  // "moved": its copy is committed on the disk taken last, and its source
  // goes next (see RecordMoveBeforeDelete).
  static Outcome Moved() { return {nullptr, true, true}; }
  // As its entry in the completion list says: tried on the disk taken
  // last, unless the problem is of a kind no disk was asked for
  // (TriedOnADisk); a copy it kept there (problem.copied) is as a copied
  // one.
  static Outcome Listed(const FileProblem& problem) { return {&problem, false, false}; }
  // The same in a move, whose every copy is committed before its line.
  static Outcome ListedInMove(const FileProblem& problem) { return {&problem, false, true}; }

  const FileProblem* problem = nullptr;
  bool moved = false;
  // A copy on the disk is on stable storage already: its line waits for no
  // flush.
  bool committed = false;
};

// One file the run has finished with. A record that cannot be written ends
// the program with the fatal-error report, once the disk in the drive has
// been flushed. The line of a copy that reaches its disk only at the
// drive's flush (a diskette drive without a move, which commits each file)
// goes out after that flush.
void RecordFile(const RecordedFile& file, const Outcome& outcome);

// The time of last writing of a source file, for the record; none without
// a record or a host side.
std::optional<std::time_t> SourceModified(const std::string& sourceName);
// A move is about to delete the source of the file, whose copy is committed
// on the disk taken last: its "moved" line is written and the record synced
// first. A record that cannot be written ends the program with the
// fatal-error report (the source stays). Under a move no line is ever held
// back (every copy is committed before its line), so this one is out at
// once.
void RecordMoveBeforeDelete(const RecordedFile& file);
// A file an earlier part of the run recorded (its line) has come to that
// problem since: a line like that one, on its disk, says so.
void RecordAgain(const plat::ManifestLine& line, const FileProblem& problem);
// The lines so far reach stable storage (a copy found bad is deleted only
// once its correcting line is there). A record that cannot be synced ends
// the program with the fatal-error report.
void SyncRunRecord();
// The matched files the catalogue left out, with the problems that list them.
void RecordLeftOut(const std::string& sourcePath, const std::vector<LeftOutFile>& leftOut);

// The destination drive is flushed, then the lines held for it written and
// the record synced. A disk of a drive whose files wait for the flush that
// has gone before it (not ready: a diskette whose FAT or root could not be
// written, one changed, a drive that fails every request) or refuses it as
// write-protected holds none of the files whose lines were held for it:
// those lines are dropped, and false comes back. Any other failure of
// either ends the program with the fatal-error report.
bool FlushDestination(const std::string& destinationPath);
