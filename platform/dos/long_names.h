// Which host names a FAT directory keeps as they are and which need long
// names, and the entries each takes there: the rules the FAT12 library
// writes by and whoever counts a disk's directories (the set, a folder
// disk, the emulated diskette) measures by, in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dos {

// The most UTF-16 characters a long name may have.
constexpr size_t kMaxLongNameChars = 255;
// Bits of the entry's byte 12 (NT reserved) that show a name part in
// small letters: how a host name such as readme.txt keeps its case
// without long-name entries.
constexpr uint8_t kLowerCaseBase = 0x08;
constexpr uint8_t kLowerCaseExtension = 0x10;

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

// The entries a host name takes in its directory when long names are
// kept: its own, and its long name's ("My holiday.jpeg": 3).
inline uint32_t HostNameEntries(const std::string& host_name) { return 1 + LongNameEntryCount(host_name); }

// The name a short entry shows with its case bits ("readme.txt").
std::string ShownShortName(const std::string& short_name, uint8_t case_bits);

}  // namespace dos
