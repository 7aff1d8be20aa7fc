// The catalogue of source files a run copies, and the paths of the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t MaxFileSize = 1440000;

// Entries 1 to FileCount are in use, in directory order; index 0 never is.
extern int64_t FileCount;
extern std::vector<std::string> FileNames;
extern std::vector<int32_t> FileSizes;
extern std::vector<int16_t> FileCopied;

// A matched normal file the catalogue could not take, kept so the run can
// say so (and a record of the run can name it).
enum class LeftOutReason {
  kTooLarge,   // larger than MaxFileSize: no diskette holds it
  kPastLimit,  // past the 32,767 files a run counts
  kTooDeep,    // its DOS path passes the 64 characters DOS reaches (without --deep-paths)
};
struct LeftOutFile {
  std::string name;  // the 8.3 name (with -r its DOS path below the source folder)
  uint32_t size_bytes = 0;
  LeftOutReason reason = LeftOutReason::kTooLarge;
  // Its host path below the source folder where the walk knew it; empty:
  // the drive's host name of `name`.
  std::string host_path;
};
// The files FillCatalogue left out, in directory order.
extern std::vector<LeftOutFile> FilesLeftOut;

extern std::string SourcePath;       // ends in "\", e.g. C:\GAMES\ .
extern std::string DestinationPath;  // "A:\", shortened to "A:" by GetDiskSpace

// The size field (offset 26) of the entry the directory search found last.
// Read unsigned: a host file of 2 GiB or more must not pass for a small one.
uint32_t FoundFileSize();

// Sets FileCount to the number of normal files of sourcePath + filePattern
// that are at most MaxFileSize bytes.
void CountSourceFiles(const std::string& sourcePath, const std::string& filePattern);

// Stores those files in entries 1 to fileCount of the arrays, in directory
// order, with their copied flags cleared. When the directory now holds fewer
// of them (or the arrays are shorter), fileCount is lowered to the number of
// entries stored, so no empty entry follows. At most 32,767 files are
// stored, the most a run's 16-bit counters reach. The matched files larger
// than MaxFileSize, and those past the 32,767th, go to leftOut
// (FilesLeftOut in the form without it); a file that appeared after the
// count is neither stored nor listed.
void FillCatalogue(int64_t& fileCount, const std::string& sourcePath, const std::string& filePattern,
                   std::vector<int16_t>& fileCopied, std::vector<std::string>& fileNames,
                   std::vector<int32_t>& fileSizes);
void FillCatalogue(int64_t& fileCount, const std::string& sourcePath, const std::string& filePattern,
                   std::vector<int16_t>& fileCopied, std::vector<std::string>& fileNames,
                   std::vector<int32_t>& fileSizes, std::vector<LeftOutFile>& leftOut);

// What a search of the directory of sourcePath finds of the directory
// itself, for a run with nothing to copy: it is there (holding no matching
// file), there is no such directory (or drive), or it is there but cannot
// be read (no permission, a failing disk).
enum class SourceFolder { kFound, kMissing, kUnreadable };
SourceFolder LookAtSourceDirectory(const std::string& sourcePath);
