// The disk-filling copy loop: first fit in catalogue order onto as many
// destination disks as the files need (engine/run/fill_disks.h), with the
// status screen and Ctrl+X.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/run/file_problem.h"
#include "engine/set/copy_set.h"

// Copies every catalogued file; returns when each one has been handled, with
// the files that went wrong in `problems` (in the order handled). Ends the program
// on Ctrl+X or when the disk prompt is cancelled; throws plat::StopSignal
// between files when a stop signal is pending. With verify every copy is
// read back from the medium past the host's caches: under DELETE each one
// is committed on its own and read back before its source goes; under NO
// DELETE a disk is committed once and its copies read back before the next
// prompt (engine/run/disk_read_back.h). On a diskette drive the moves of a
// disk are committed (and read back) together too, and settled then. A
// copy that fails its read-back is listed as not copied, error 72, and its
// source stays; one whose disk found bad clusters there is made again.
void RunCopyLoop(int64_t& fileCount, std::vector<std::string>& fileNames,
                 std::vector<int32_t>& fileSizes, std::vector<int16_t>& fileCopied,
                 std::string& sourcePath, std::string& destinationPath, std::string& copyOption,
                 std::string& diskOption, std::vector<FileProblem>& problems, bool verify = false);

// The same for a set: each item goes onto the disk with the folders it
// needs (engine/set/disk_room.h says when it fits), under its long name where
// the set keeps them, dated as its source with keep_dates; a file's pieces
// go in order, and under DELETE its source goes once all of them are
// copied. fileCopied has an entry for each item.
void RunCopyLoop(const CopySet& set, std::vector<int16_t>& fileCopied, std::string& sourcePath,
                 std::string& destinationPath, std::string& copyOption, std::string& diskOption,
                 std::vector<FileProblem>& problems, bool verify = false);
