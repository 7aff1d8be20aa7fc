// The standard DOS diskette formats and their FAT12 figures.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

struct DisketteFormat {
  const char* name;              // "1.44M"
  uint16_t total_sectors;        // sectors on the disk
  uint8_t sectors_per_cluster;
  uint16_t root_entries;         // entries of the root directory
  uint8_t fat_sectors;           // sectors of one FAT
  uint8_t media;                 // media descriptor byte
  uint8_t sectors_per_track;
  uint8_t heads;
  uint16_t data_clusters;        // clusters in the data area
};

constexpr uint16_t kBytesPerSector = 512;
constexpr uint8_t kFatCount = 2;
constexpr uint8_t kReservedSectors = 1;

// data clusters = (total - reserved - 2 FATs - root sectors) / sectors per cluster
constexpr DisketteFormat kDisketteFormats[] = {
    {"360K", 720, 2, 112, 2, 0xFD, 9, 2, 354},
    {"720K", 1440, 2, 112, 3, 0xF9, 9, 2, 713},
    {"1.2M", 2400, 1, 224, 7, 0xF9, 15, 2, 2371},
    {"1.44M", 2880, 1, 224, 9, 0xF0, 18, 2, 2847},
    {"2.88M", 5760, 2, 240, 9, 0xF0, 36, 2, 2863},
};

// The format of that name, or nullptr.
inline const DisketteFormat* FindDisketteFormat(const std::string& name) {
  for (const DisketteFormat& f : kDisketteFormats)
    if (name == f.name) return &f;
  return nullptr;
}

}  // namespace plat
