// VFAT long names on a FAT12 volume: which host names need them, the 8.3
// name and case bits a name can keep instead, the long-name entries that
// go before a short entry, and reading them back.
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

namespace plat::fat12 {

// The most UTF-16 characters a long name may have.
constexpr size_t kMaxLongNameChars = 255;
constexpr size_t kLongNameCharsPerEntry = dos::kLongNameCharsPerEntry;
// Bits of the entry's byte 12 (NT reserved) that show a name part in
// small letters: how a host name such as readme.txt keeps its case
// without long-name entries.
constexpr uint8_t kLowerCaseBase = 0x08;
constexpr uint8_t kLowerCaseExtension = 0x10;

// The checksum of an 11-byte short name that its long-name entries carry.
uint8_t ShortNameChecksum(const uint8_t name[11]);

// How a host name (UTF-8) goes into a directory entry: as an 8.3 name with
// case bits when that shows it exactly (README.TXT, readme.txt, Makefile
// is not), otherwise as a long name. `short_name` is then the plain 8.3
// name ("README.TXT") and `case_bits` its NT bits; false when the name
// needs a long name.
bool FitsShortEntry(const std::string& host_name, std::string& short_name, uint8_t& case_bits);

// The long name a host name gets on the disk, as UTF-16: characters the
// long names of FAT cannot hold (controls, \ / : * ? " < > |) become "_".
// False when the name is not UTF-8 or has more than 255 characters: it
// then goes on the disk under its 8.3 alias alone.
bool LongNameOf(const std::string& host_name, std::u16string& long_name);

// How many entries the long name of a host name takes before its short
// entry (0 when it fits a short entry or cannot have a long name).
uint32_t LongNameEntryCount(const std::string& host_name);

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

// The name a short entry shows with its case bits ("readme.txt").
std::string ShownShortName(const std::string& short_name, uint8_t case_bits);

// UTF-16 to UTF-8.
std::string Utf8FromUtf16(const std::u16string& text);

}  // namespace plat::fat12
