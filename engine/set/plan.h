// The plan of a run (--plan): the set placed by the copy loop's own fill of
// disks (engine/run/fill_disks.h), item by item, on empty disks of the
// destination's format, so that what it says is what a run with the
// default settings then does, disk for disk. Nothing is read from the
// sources but their names and sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/run/file_problem.h"
#include "engine/set/copy_set.h"
#include "platform/fat12/diskette_formats.h"

struct PlannedFile {
  std::string dos_name;    // its DOS path on the disk ("DOCS\\MYHOLI~1.JPE")
  std::string source;      // its host path below the source folder; "" for a batch file
  uint32_t bytes = 0;
  int piece = 0, pieces = 0;  // of a piece
  std::string joins;          // of a batch file: the source whose pieces it joins
};

struct PlannedDisk {
  std::vector<PlannedFile> files;
  int64_t bytes = 0;       // its files' bytes
  int64_t bytes_free = 0;  // what is left once they are on it
};

struct Plan {
  std::vector<PlannedDisk> disks;
  std::vector<FileProblem> left_out;  // the files a run would not copy, with why
  int64_t items = 0;                  // files and pieces the set holds
  int64_t bytes = 0;                  // and their bytes
  // The lower bound of the disks: the set's clusters over a disk's, its
  // root entries over a root's.
  uint64_t clusters = 0, cluster_bytes = 0, disk_clusters = 0;
  uint64_t root_entries = 0, disk_root_entries = 0;
  int64_t LowerBound() const;
};

// Places the set on the empty disks that destinationPath's drive gives
// (each readiness check puts in a new one), as the copy loop would on
// empty disks of format, and fills plan.
void MakePlan(const CopySet& set, const std::string& sourcePath, std::string destinationPath,
              const plat::DisketteFormat& format, Plan& plan);

// The plan as it is printed (UTF-8, DOS names as the manifest gives them):
// each disk with its files, their bytes and the bytes left free, the
// number of disks against the lower bound, and the files left out.
std::string PlanText(const Plan& plan, const std::string& sourcePath, const std::string& pattern,
                     const plat::DisketteFormat& format, const std::string& destination);
