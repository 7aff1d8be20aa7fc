// VFAT long names on a FAT12 volume: the long-name entries that go before
// a short entry, and reading them back. Which host names need them, and
// the 8.3 name and case bits a name can keep instead, are platform/dos's
// (long_names.h).
//
// A long name is stored as UTF-16 in entries of 13 characters each, the
// last part first, each carrying the checksum of the short entry that
// follows them; a reader that finds the checksum or the sequence broken
// takes the short name alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/directory_geometry.h"
#include "platform/dos/long_names.h"

namespace plat::fat12 {

constexpr size_t kMaxLongNameChars = dos::kMaxLongNameChars;
constexpr size_t kLongNameCharsPerEntry = dos::kLongNameCharsPerEntry;
using dos::kLowerCaseBase;
using dos::kLowerCaseExtension;

// The checksum of an 11-byte short name that its long-name entries carry.
uint8_t ShortNameChecksum(const uint8_t name[11]);

// Which names need long names and the entries they take (platform/dos):
// what the volume writes by.
using dos::FitsShortEntry;
using dos::LongNameEntryCount;
using dos::LongNameOf;

// The long-name entries (32 bytes each, in the order they lie on the disk)
// of that name for the short entry `short_name` (11 bytes).
std::vector<std::vector<uint8_t>> EncodeLongName(const std::u16string& long_name, const uint8_t short_name[11]);

// Collects long-name entries while a directory is read in order and gives
// the name they spell for the short entry that ends them.
class LongNameReader {
 public:
  // An entry with the long-name attribute.
  void Add(const uint8_t* entry);
  // Anything else breaks a name being collected.
  void Reset() { parts_.clear(), expected_ = 0; }
  // The short entry that follows: the long name in UTF-8 when the parts
  // before it are whole and carry its checksum, else "". Resets.
  std::string Finish(const uint8_t name[11]);

 private:
  std::vector<std::u16string> parts_;  // in the order read: the last part first
  uint8_t expected_ = 0;               // the sequence number the next part must have
  uint8_t checksum_ = 0;
};

using dos::ShownShortName;

// UTF-16 to UTF-8.
std::string Utf8FromUtf16(const std::u16string& text);

}  // namespace plat::fat12
