// Code page 437 and Unicode: the glyph every screen byte shows, and the byte
// a typed Unicode character becomes.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

// The Unicode code point shown for a screen byte. Bytes 1-31 and 127 show
// their pictures (smileys, card suits, arrows, the house), byte 0 a blank.
char32_t Cp437ToUnicode(uint8_t byte);
// The same glyph as UTF-8 (1 to 3 bytes, never a control character).
std::string_view Cp437ToUtf8(uint8_t byte);
// The code page 437 byte of a typed character, or -1 when the code page has
// no such character. Only printable bytes (32-126, 128-255) are answered.
int UnicodeToCp437(char32_t code_point);

}  // namespace plat
