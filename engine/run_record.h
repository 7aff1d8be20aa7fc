// The record of a run (--manifest FILE): a line for every file as soon as
// what became of it is final, and a sync of the record at each disk flush.
// Without a manifest every call here does nothing.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalogue.h"
#include "engine/file_problem.h"

// The run begins: its time stamp is taken and no disk is counted yet.
void BeginRunRecord();
// A destination disk is ready for files in destinationPath's drive: the
// next one of the run.
void RecordDiskTaken(const std::string& destinationPath);
// Whether the run keeps a record (the copy then forms each file's CRC-32).
bool RunRecorded();

// The host name of a source file (its DOS name where the drive has none),
// looked up while the file is still there.
std::string SourceHostName(const std::string& sourceName);

// Whether a source file is the record itself: the run leaves it alone (a
// move would delete the record it is still writing).
bool IsRunRecord(const std::string& sourceName);

// One file the run has finished with: dosName, whose host name is
// hostName, `bytes` long, tried on the disk taken last (onDisk) or on none,
// with the CRC-32 of its copy when one was written. problem is the file's
// entry in the completion list, or nullptr when it was copied (or moved,
// under move) as asked. A record that cannot be written ends the program
// with the fatal-error report, once the disk in the drive has been
// flushed. The line of a copy that reaches its disk only at the drive's
// flush (a diskette drive without a move, which commits each file) goes
// out after that flush.
void RecordFile(const std::string& dosName, const std::string& hostName, bool onDisk, uint64_t bytes,
                std::optional<uint32_t> crc32, const FileProblem* problem, bool move);

// What a line says of a file beside its names and bytes.
struct ItemDetails {
  std::string piece;                    // "k/n" for piece k of n, "" for a whole file
  std::optional<std::time_t> modified;  // the source's time of last writing
};
void RecordFile(const std::string& dosName, const std::string& hostName, bool onDisk, uint64_t bytes,
                std::optional<uint32_t> crc32, const FileProblem* problem, bool move, const ItemDetails& details);

// The time of last writing of a source file, for the record; none without
// a record or a host side.
std::optional<std::time_t> SourceModified(const std::string& sourceName);
// A move is about to delete the source of dosName, whose copy is committed
// on the disk taken last: its "moved" line is written and the record synced
// first. A record that cannot be written ends the program with the
// fatal-error report (the source stays). Under a move no line is ever held
// back (every copy is committed before its line), so this one is out at
// once.
void RecordMoveBeforeDelete(const std::string& dosName, const std::string& hostName, uint64_t bytes,
                            std::optional<uint32_t> crc32, const ItemDetails& details = {});
// The lines so far reach stable storage (a copy found bad is deleted only
// once its correcting line is there). A record that cannot be synced ends
// the program with the fatal-error report.
void SyncRunRecord();
// The matched files the catalogue left out, with the problems that list them.
void RecordLeftOut(const std::string& sourcePath, const std::vector<LeftOutFile>& leftOut);

// The destination drive is flushed, then the lines held for it written and
// the record synced. A failure of either ends the program with the
// fatal-error report.
void FlushDestination(const std::string& destinationPath);
