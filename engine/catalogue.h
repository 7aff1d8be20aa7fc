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

extern std::string SourcePath;       // ends in "\", e.g. C:\GAMES\ .
extern std::string DestinationPath;  // "A:\", shortened to "A:" by GetDiskSpace
