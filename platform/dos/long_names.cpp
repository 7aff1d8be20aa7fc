/*
 * Decides how a UTF-8 host name is held in a FAT directory and how many extra entries that costs.
 * A name is first tried as a bare 8.3 entry, plain and then with each combination of case bits;
 * only if no form shows it exactly is its text decoded and rebuilt as UTF-16. The entry count
 * follows from these two steps in that order. The functions share no state, and results come back
 * through reference parameters that are reset at the start.
 */
#include "platform/dos/long_names.h"

#include <cstring>

#include "platform/dos/directory_geometry.h"
#include "platform/dos/dos_names.h"

namespace dos {
namespace {

// One code point of UTF-8 text at text[i] (i moves past it); -1 for bytes
// that are no valid sequence.
int32_t NextCodePoint(const std::string& text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  int extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
              : lead >= 0xF0 && lead <= 0xF4                   ? 3
                                                               : -1;
  // Checked before any following byte is read, so a sequence cut off by the end of the text is
  // refused, not read past it.
  if (extra < 0 || i + extra >= text.size()) return -1;
  // The shift leaves the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 continuation bytes.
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

std::string ShownShortName(const std::string& short_name, uint8_t case_bits) {
  size_t dot = short_name.find('.');
  std::string base = short_name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : short_name.substr(dot + 1);
  if (case_bits & kLowerCaseBase) base = AsciiLower(base);
  if (case_bits & kLowerCaseExtension) ext = AsciiLower(ext);
  return dot == std::string::npos ? base : base + "." + ext;
}

bool FitsShortEntry(const std::string& host_name, std::string& short_name, uint8_t& case_bits) {
  short_name = PlainShortName(host_name);
  case_bits = 0;
  if (short_name.empty()) return false;
  // What readers show of a short entry is the code page's text of it; the
  // case bits stand for plain ASCII letters only.
  if (Cp437ToUtf8(short_name) == host_name) return true;
  if (!AllAscii(host_name)) return false;
  // README.txt matches with the extension bit, readme.txt needs both, and Readme.txt matches none,
  // as a bit covers its whole part.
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
    // UTF-16 needs a surrogate pair here: U+1F600 less 0x10000 is 0xF600, giving D83D DE00. It
    // counts as two towards the limit.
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
  return LongNameEntries(long_name.size());
}

}  // namespace dos
