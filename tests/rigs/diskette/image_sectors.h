// The sectors of a FAT12 diskette image that its files and folders use: the
// data sectors of every cluster its first FAT marks as taken (neither free
// nor bad), for the medium's limit of drive_model.h.
#pragma once

#include <cstdint>
#include <vector>

namespace rig {

// False when the image is no FAT12 volume of 512-byte sectors whose boot
// sector, FAT and data area fit in it.
bool UsedDataSectors(const std::vector<uint8_t>& image, std::vector<uint32_t>& sectors);

}  // namespace rig
