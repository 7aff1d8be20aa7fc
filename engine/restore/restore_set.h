// What a restore with a manifest takes: the last run's files, each with its
// host path and the pieces (or the one whole copy) that make it up, where
// each piece is on which disk, and what each disk holds. Built before any
// disk is read, from the manifest alone.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/record/manifest_reader.h"

// One copy on a disk: a whole file, or one piece of a file.
struct RestorePiece {
  int file = 0;                 // index in RestoreSet::files
  int piece = 0, pieces = 0;    // piece k of n; 0 of 0 for a whole file
  int disk = 0;                 // the run's number of its disk
  std::string dos_path;         // on the disk, code page 437 ("DOCS\BIG.001")
  uint64_t offset = 0;          // where its bytes go in the file
  uint64_t bytes = 0;
  uint32_t crc32 = 0;
};

struct RestoreFile {
  std::string name;                // as the manifest names it (source_name)
  std::vector<std::string> path;   // its host names below DIR
  uint64_t bytes = 0;              // all of it
  std::optional<std::time_t> modified;
  std::vector<int> pieces;         // indices in RestoreSet::pieces, in order
  // Why the file is on no disk, when the run left it off (its result), or
  // one of its pieces; "" when every piece is on a disk.
  std::string not_on_disk;
};

struct RestoreDisk {
  int number = 0;
  std::string medium;   // where the run had it (DISK003.IMG, /dev/sdb ...)
  std::string volume;   // its volume serial or folder; "" when not recorded
  std::vector<int> pieces;  // in the order of the manifest
};

struct RestoreSet {
  // Which run of the manifest the set is: its run value (when it began),
  // its number among the manifest's runs, and what its record says of its
  // end: "completed" ..., "" when the record has no end line.
  std::string run;
  int run_number = 0, runs = 0;
  std::string run_end;
  bool run_recorded = false;  // the run has record lines (begun, ended)
  std::vector<RestoreFile> files;
  std::vector<RestorePiece> pieces;
  std::map<int, RestoreDisk> disks;  // by number; only disks that hold something to restore
  // The pieces by their DOS paths on their disks, in capitals: which disks
  // a file found on a disk may be a piece of.
  std::map<std::string, std::vector<int>> pieces_at;
  int disk_count = 0;                // the run's disks, counting each one taken
  uint64_t total_bytes = 0;          // of the files on disks
  // The highest DISKnnn the manifest names as a medium (0 for none): a
  // changer's disks are read at least that far.
  int last_changer_disk = 0;
  // The run's lines that cannot be read: each may be a file of the set
  // that is then on no disk the restore knows of.
  std::vector<plat::UnreadableLine> unreadable;
};

// Builds the set of the run. A file's last line (for a file in pieces, the
// last line of each piece) says where it is; one whose line has no disk or
// no CRC-32 is on no disk, and so is a file whose pieces' lines are not of
// one version of it (see not_on_disk).
void BuildRestoreSet(const plat::ManifestRun& run, RestoreSet& set);

// Whether a volume is a serial number (XXXX-XXXX), rather than a folder.
bool IsVolumeSerial(const std::string& volume);
