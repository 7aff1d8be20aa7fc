#include "engine/set/catalogue.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

int64_t FileCount = 0;
std::vector<std::string> FileNames(1);
std::vector<int32_t> FileSizes(1);
std::vector<int16_t> FileCopied(1);
std::vector<LeftOutFile> FilesLeftOut;

std::string SourcePath;
std::string DestinationPath;

namespace {

constexpr int64_t kMostFiles = 32767;

// The name of the entry found last, as the search record holds it.
std::string FoundFileName() {
  const uint8_t* dta = plat::M().Dos().Dta() + dos::kDtaName;
  const void* end = std::memchr(dta, 0, 13);
  size_t length = end ? static_cast<const uint8_t*>(end) - dta : 13;
  return std::string(reinterpret_cast<const char*>(dta), length);
}

}  // namespace

uint32_t FoundFileSize() {
  const uint8_t* field = plat::M().Dos().Dta() + dos::kDtaSize32;
  return uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 |
         uint32_t(field[3]) << 24;
}

void CountSourceFiles(const std::string& sourcePath, const std::string& filePattern) {
  dos::Services& dos = plat::M().Dos();
  int64_t count = 0;
  for (int rc = dos.FindFirst(sourcePath + filePattern, 0); rc == dos::kOk; rc = dos.FindNext())
    if (FoundFileSize() <= uint32_t(MaxFileSize)) ++count;
  FileCount = count;
}

void FillCatalogue(int64_t& fileCount, const std::string& sourcePath, const std::string& filePattern,
                   std::vector<int16_t>& fileCopied, std::vector<std::string>& fileNames,
                   std::vector<int32_t>& fileSizes) {
  FillCatalogue(fileCount, sourcePath, filePattern, fileCopied, fileNames, fileSizes, FilesLeftOut);
}

void FillCatalogue(int64_t& fileCount, const std::string& sourcePath, const std::string& filePattern,
                   std::vector<int16_t>& fileCopied, std::vector<std::string>& fileNames,
                   std::vector<int32_t>& fileSizes, std::vector<LeftOutFile>& leftOut) {
  leftOut.clear();
  int64_t room = int64_t(std::min({fileCopied.size(), fileNames.size(), fileSizes.size()})) - 1;
  int64_t limit = std::max<int64_t>(0, std::min({fileCount, room, kMostFiles}));
  int64_t i = 0;
  dos::Services& dos = plat::M().Dos();
  // The whole directory is searched, also past the last file stored, so
  // that no matched file is left out without a word.
  for (int rc = dos.FindFirst(sourcePath + filePattern, 0); rc == dos::kOk; rc = dos.FindNext()) {
    uint32_t size = FoundFileSize();
    if (size > uint32_t(MaxFileSize)) {
      leftOut.push_back({FoundFileName(), size, LeftOutReason::kTooLarge, {}});
    } else if (i < limit) {
      ++i;
      fileNames[i] = FoundFileName();
      fileSizes[i] = int32_t(size);
      fileCopied[i] = 0;
    } else if (i >= kMostFiles) {
      leftOut.push_back({FoundFileName(), size, LeftOutReason::kPastLimit, {}});
    }
  }
  fileCount = i;
}

SourceFolder LookAtSourceDirectory(const std::string& sourcePath) {
  constexpr uint8_t kEveryEntry = dos::kAttrHidden | dos::kAttrSystem | dos::kAttrDirectory;
  int rc = plat::M().Dos().FindFirst(sourcePath + "*.*", kEveryEntry);
  if (rc == dos::kOk || rc == dos::kNoMoreFiles || rc == dos::kFileNotFound) return SourceFolder::kFound;
  if (rc == dos::kPathNotFound || rc == dos::kInvalidDrive) return SourceFolder::kMissing;
  return SourceFolder::kUnreadable;
}
