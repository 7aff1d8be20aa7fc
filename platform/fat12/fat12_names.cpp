#include "platform/fat12/fat12_names.h"

#include <cstring>

#include "platform/dos/directory_geometry.h"
#include "platform/dos/dos_names.h"

namespace plat::fat12 {
namespace {

constexpr uint8_t kLastPart = 0x40;
constexpr uint8_t kSequenceMask = 0x1F;
constexpr uint8_t kLongNameAttribute = 0x0F;
// Where the 13 characters of a long-name entry lie: 5, 6 and 2 of them.
constexpr int kCharOffsets[kLongNameCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// One code point of UTF-8 text at text[i] (i moves past it); -1 for bytes
// that are no valid sequence.
int32_t NextCodePoint(const std::string& text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  int extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
              : lead >= 0xF0 && lead <= 0xF4                   ? 3
                                                               : -1;
  if (extra < 0 || i + extra >= text.size()) return -1;
  int32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no text.
  static const int32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
  i += extra + 1;
  return cp;
}

bool AllAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

}  // namespace

uint8_t ShortNameChecksum(const uint8_t name[11]) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

std::string ShownShortName(const std::string& short_name, uint8_t case_bits) {
  size_t dot = short_name.find('.');
  std::string base = short_name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : short_name.substr(dot + 1);
  if (case_bits & kLowerCaseBase) base = AsciiLower(base);
  if (case_bits & kLowerCaseExtension) ext = AsciiLower(ext);
  return dot == std::string::npos ? base : base + "." + ext;
}

bool FitsShortEntry(const std::string& host_name, std::string& short_name, uint8_t& case_bits) {
  short_name = dos::PlainShortName(host_name);
  case_bits = 0;
  if (short_name.empty()) return false;
  // What readers show of a short entry is the code page's text of it; the
  // case bits stand for plain ASCII letters only.
  if (dos::Cp437ToUtf8(short_name) == host_name) return true;
  if (!AllAscii(host_name)) return false;
  for (uint8_t bits : {kLowerCaseBase, kLowerCaseExtension, uint8_t(kLowerCaseBase | kLowerCaseExtension)}) {
    if (ShownShortName(short_name, bits) == host_name) {
      case_bits = bits;
      return true;
    }
  }
  return false;
}

bool LongNameOf(const std::string& host_name, std::u16string& long_name) {
  long_name.clear();
  if (host_name.empty()) return false;
  for (size_t i = 0; i < host_name.size();) {
    int32_t cp = NextCodePoint(host_name, i);
    if (cp < 0) return false;
    if (cp < 0x20 || (cp < 0x80 && std::strchr("\\/:*?\"<>|", static_cast<char>(cp)) != nullptr)) cp = '_';
    if (cp >= 0x10000) {
      cp -= 0x10000;
      long_name += static_cast<char16_t>(0xD800 + (cp >> 10));
      long_name += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      long_name += static_cast<char16_t>(cp);
    }
  }
  return long_name.size() <= kMaxLongNameChars;
}

uint32_t LongNameEntryCount(const std::string& host_name) {
  std::string short_name;
  uint8_t bits = 0;
  std::u16string long_name;
  if (FitsShortEntry(host_name, short_name, bits) || !LongNameOf(host_name, long_name)) return 0;
  return dos::LongNameEntries(long_name.size());
}

std::vector<std::vector<uint8_t>> EncodeLongName(const std::u16string& long_name, const uint8_t short_name[11]) {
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
  expected_ = static_cast<uint8_t>(sequence - 1);
}

std::string LongNameReader::Finish(const uint8_t name[11]) {
  std::u16string whole;
  bool complete = !parts_.empty() && expected_ == 0 && checksum_ == ShortNameChecksum(name);
  if (complete)
    for (size_t k = parts_.size(); k-- > 0;) whole += parts_[k];
  Reset();
  if (!complete) return "";
  size_t end = whole.find(u'\0');
  if (end != std::u16string::npos) whole.resize(end);
  return Utf8FromUtf16(whole);
}

std::string Utf8FromUtf16(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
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
