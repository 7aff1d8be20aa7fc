// Small helpers the FAT12 volume's files share: little-endian fields, FAT
// entries, and what a directory entry is.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dos/directory_geometry.h"
#include "platform/dos/dos.h"
#include "platform/fat12/fat12.h"

namespace plat::fat12::detail {

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

using dos::CeilDiv;

// A name that DOS never writes: control characters, or a blank first byte.
inline bool GarbageName(const uint8_t name[11]) {
  if (name[0] == ' ') return true;
  for (int i = 0; i < 11; ++i)
    if (name[i] < 0x20 && !(i == 0 && name[0] == kEntryE5Name)) return true;
  return false;
}

// Entries a directory listing shows: not deleted, no long-name part, no
// volume label, no garbage.
inline bool Listed(const DirRecord& r) {
  if (r.name[0] == kEntryDeleted || r.attributes == kAttrLongName) return false;
  return (r.attributes & dos::kAttrVolume) == 0 && !GarbageName(r.name);
}

// The names every subdirectory starts with.
inline constexpr uint8_t kDotName[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
inline constexpr uint8_t kDotDotName[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// "." and "..", which every subdirectory starts with.
inline bool IsDotEntry(const DirRecord& r) {
  return std::memcmp(r.name, kDotName, 11) == 0 || std::memcmp(r.name, kDotDotName, 11) == 0;
}

// An entry's 8.3 name against one in directory form, small letters on the
// medium taken as capitals.
inline bool SameName(const DirRecord& r, const uint8_t want[11]) {
  for (int k = 0; k < 11; ++k)
    if (Upper(r.name[k]) != want[k]) return false;
  return true;
}

// Whether a directory entry slot holds something on the medium: a file, a
// directory, a label or part of a long name.
inline bool InUse(const DirRecord& r) { return r.name[0] != kEntryEnd && r.name[0] != kEntryDeleted; }

inline bool SameBytes(const DirRecord& a, const DirRecord& b) {
  uint8_t x[kDirEntryBytes], y[kDirEntryBytes];
  a.Encode(x);
  b.Encode(y);
  return std::memcmp(x, y, kDirEntryBytes) == 0;
}

inline uint16_t EntryIn(const std::vector<uint8_t>& fat, uint32_t cluster) {
  size_t at = cluster + cluster / 2;
  if (at + 1 >= fat.size()) return kBadCluster;
  uint16_t v = Get16(fat.data() + at);
  return (cluster & 1) ? static_cast<uint16_t>(v >> 4) : static_cast<uint16_t>(v & 0xFFF);
}

inline bool EndsChain(uint16_t value) { return value >= kEndOfChainMin; }

// DOS stamps 1980-01-01 00:00 when no clock is given.
constexpr uint16_t kEpochDate = (1 << 5) | 1;

}  // namespace plat::fat12::detail
