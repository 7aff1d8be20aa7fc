/*
 * Turns a UTF-16 name into the 32-byte directory entries that spell it, and such entries back into
 * UTF-8 while a directory is read in order. Both directions rest on the checksum of the 11-byte
 * short name, which ties the parts to the short entry after them. A reader is given the parts
 * through Add and asked for the name through Finish; it keeps its state between those calls, so
 * entries of two directories must not be mixed in one reader.
 */
#include "platform/fat12/fat12_names.h"

#include <cstring>

#include "platform/dos/directory_geometry.h"

namespace plat::fat12 {
namespace {

constexpr uint8_t kLastPart = 0x40;
constexpr uint8_t kSequenceMask = 0x1F;
constexpr uint8_t kLongNameAttribute = 0x0F;
// Where the 13 characters of a long-name entry lie: 5, 6 and 2 of them.
constexpr int kCharOffsets[kLongNameCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

}  // namespace

uint8_t ShortNameChecksum(const uint8_t name[11]) {
  uint8_t sum = 0;
  // Rotates the sum right by one bit within 8 bits, then adds the next byte modulo 256. For "AB"
  // the sum is 41h, then 80h + 20h + 42h = E2h.
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

std::vector<std::vector<uint8_t>> EncodeLongName(const std::u16string& long_name, const uint8_t short_name[11]) {
  // Rounds up: 13 characters take one entry, 14 take two, and an empty name takes none.
  const size_t parts = (long_name.size() + kLongNameCharsPerEntry - 1) / kLongNameCharsPerEntry;
  const uint8_t checksum = ShortNameChecksum(short_name);
  std::vector<std::vector<uint8_t>> entries;
  for (size_t part = parts; part >= 1; --part) {
    std::vector<uint8_t> e(32, 0);
    e[0] = static_cast<uint8_t>(part | (part == parts ? kLastPart : 0));
    e[11] = kLongNameAttribute;
    e[13] = checksum;
    for (size_t k = 0; k < kLongNameCharsPerEntry; ++k) {
      size_t at = (part - 1) * kLongNameCharsPerEntry + k;
      // The name ends with one zero character; the rest of its last entry
      // is filled with FFFFh.
      uint16_t c = at < long_name.size() ? long_name[at] : at == long_name.size() ? 0x0000 : 0xFFFF;
      e[kCharOffsets[k]] = static_cast<uint8_t>(c);
      e[kCharOffsets[k] + 1] = static_cast<uint8_t>(c >> 8);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

void LongNameReader::Add(const uint8_t* entry) {
  const uint8_t ord = entry[0];
  const uint8_t sequence = ord & kSequenceMask;
  // A part marked as the last begins a new name, whatever was collected before it.
  if (ord & kLastPart) {
    parts_.clear();
    expected_ = sequence;
    checksum_ = entry[13];
  } else if (parts_.empty() || sequence != expected_ || entry[13] != checksum_) {
    Reset();
    return;
  }
  if (sequence == 0 || sequence > 20 || entry[26] != 0 || entry[27] != 0) {
    Reset();
    return;
  }
  std::u16string part;
  for (int offset : kCharOffsets) part += static_cast<char16_t>(entry[offset] | (entry[offset + 1] << 8));
  parts_.push_back(part);
  // Reaches 0 after part 1, which is how Finish knows that no part is missing.
  expected_ = static_cast<uint8_t>(sequence - 1);
}

std::string LongNameReader::Finish(const uint8_t name[11]) {
  std::u16string whole;
  bool complete = !parts_.empty() && expected_ == 0 && checksum_ == ShortNameChecksum(name);
  if (complete)
    for (size_t k = parts_.size(); k-- > 0;) whole += parts_[k];
  Reset();
  if (!complete) return "";
  // A name that fills its last entry exactly has no zero character and is kept whole.
  size_t end = whole.find(u'\0');
  if (end != std::u16string::npos) whole.resize(end);
  return Utf8FromUtf16(whole);
}

std::string Utf8FromUtf16(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half gives 10 bits: D83Dh, DE00h becomes 10000h + F400h + 200h = 1F600h.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // half of a pair
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace plat::fat12
