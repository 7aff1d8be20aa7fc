#include "tests/rigs/diskette/image_sectors.h"

#include <cstddef>

namespace rig {

namespace {

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | uint32_t{b[at + 1]} << 8; }

// The 12-bit entry of a cluster in a FAT that starts at fat.
uint32_t FatEntry(const std::vector<uint8_t>& b, size_t fat, uint32_t cluster) {
  size_t at = fat + cluster + cluster / 2;
  uint32_t pair = Le16(b, at);
  return cluster % 2 ? pair >> 4 : pair & 0xFFF;
}

constexpr uint32_t kFreeCluster = 0, kBadCluster = 0xFF7;
// FAT12 ends here: more clusters make the volume FAT16.
constexpr uint32_t kMostClusters = 4084;

}  // namespace

bool UsedDataSectors(const std::vector<uint8_t>& image, std::vector<uint32_t>& sectors) {
  sectors.clear();
  if (image.size() < 512) return false;
  // The BIOS parameter block of the boot sector.
  const uint32_t bytes_per_sector = Le16(image, 11), per_cluster = image[13], reserved = Le16(image, 14);
  const uint32_t fats = image[16], root_entries = Le16(image, 17), per_fat = Le16(image, 22);
  uint32_t total = Le16(image, 19);
  if (bytes_per_sector != 512 || per_cluster == 0 || reserved == 0 || fats == 0 || per_fat == 0 || total == 0)
    return false;
  const uint32_t data = reserved + fats * per_fat + (root_entries * 32 + 511) / 512;
  if (data >= total || uint64_t{total} * 512 > image.size()) return false;
  const uint32_t clusters = (total - data) / per_cluster;
  if (clusters > kMostClusters || (clusters + 2) * 3 / 2 + 1 > per_fat * 512) return false;
  for (uint32_t c = 2; c < clusters + 2; ++c) {
    uint32_t entry = FatEntry(image, size_t{reserved} * 512, c);
    if (entry == kFreeCluster || entry == kBadCluster) continue;
    for (uint32_t s = 0; s < per_cluster; ++s) sectors.push_back(data + (c - 2) * per_cluster + s);
  }
  return true;
}

}  // namespace rig
