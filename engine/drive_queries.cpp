#include "engine/drive_queries.h"

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace {

// DOS's upper-casing of a drive string: only a to z change.
std::string UpperCased(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return text;
}

// A 16-bit word read as a signed integer, with 65536 added when negative.
int64_t UnsignedWord(uint16_t word) {
  // 40000 reads as -25536 and comes back as 40000; values up to 32767 pass unchanged.
  int64_t value = int16_t(word);
  return value < 0 ? value + 65536 : value;
}

}  // namespace

int16_t IsDriveReady(std::string drive) {
  if (drive.empty()) return 0;
  // Setting bit 32 folds the letter to lower case, so "B:" and "b:" both give 98 - 97 = 1.
  int unit = (uint8_t(drive[0]) | 32) - 97;
  dos::Services& dos = plat::M().Dos();
  dos.ResetDisk(unit);
  dos.VerifySector(unit);
  // The first verify after a disk change can fail while the drive spins up;
  // the second one decides.
  if (dos.VerifySector(unit) == dos::kOk) return -1;

  dos::DriveData data;
  // A failed verify does not settle it: the drive data can still report the drive as ready. This
  // call wants A as 1, hence the added one.
  if (dos.GetDriveData(unit + 1, data) != dos::kOk) return 0;
  if (data.total_clusters == 0x00FF) return -1;
  if (data.media_word == 0x00F8) return -1;  // fixed disk
  return 0;
}

void GetDiskSpace(std::string& drive, int64_t& freeBytes, int64_t& totalBytes) {
  int64_t bytesPerCluster = 0;
  GetDiskSpace(drive, freeBytes, totalBytes, bytesPerCluster);
}

void GetDiskSpace(std::string& drive, int64_t& freeBytes, int64_t& totalBytes, int64_t& bytesPerCluster) {
  drive = UpperCased(drive).substr(0, 2);
  int number = 0;
  if (drive == "A:") number = 1;
  else if (drive == "B:") number = 2;
  else if (drive == "C:") number = 3;

  dos::FreeSpace space;
  // A failed call is replaced by an empty result, so nothing it may have left in space enters the
  // figures.
  if (plat::M().Dos().GetFreeSpace(number, space) != dos::kOk) space = dos::FreeSpace{};
  // A drive the system rejects reports no bytes per sector: 0 free, 0 total.
  bytesPerCluster = int64_t(int16_t(space.bytes_per_sector)) * int16_t(space.sectors_per_cluster);
  // The product is formed in 64 bits: 354 free clusters of 1024 bytes give 362496.
  freeBytes = bytesPerCluster * UnsignedWord(space.available_clusters);
  totalBytes = bytesPerCluster * UnsignedWord(space.total_clusters);
}

// Takes the whole alphabet, unlike GetDiskSpace, which knows three letters: "d:x" gives 4, while
// "X.TXT" and "1:" give 0.
int DriveNumberOf(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return 0;
  char letter = path[0];
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 32);
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' + 1 : 0;
}
