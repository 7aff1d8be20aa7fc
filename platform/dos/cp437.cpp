/*
 * Converts between code page 437 bytes and Unicode through one glyph table, indexed by byte going
 * out and searched by code point coming back.
 */
#include "platform/dos/cp437.h"

#include <array>
#include <string>

namespace plat {

namespace {

// Sixteen glyphs per line, bytes 00h-FFh. Byte 0 is a blank; FFh is the
// no-break space.
constexpr char32_t kGlyphs[] =
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    U"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    U" !\"#$%&'()*+,-./"
    U"0123456789:;<=>?"
    U"@ABCDEFGHIJKLMNO"
    U"PQRSTUVWXYZ[\\]^_"
    U"`abcdefghijklmno"
    U"pqrstuvwxyz{|}~⌂"
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
// A glyph dropped or added in one row would shift every byte after it.
static_assert(sizeof kGlyphs / sizeof kGlyphs[0] == 257, "256 glyphs and the terminator");

// Three bytes are the most it writes, enough for the table, whose glyphs all lie below U+10000;
// U+00E9 gives C3 A9.
std::string EncodeUtf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

const std::array<std::string, 256>& Utf8Table() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int i = 0; i < 256; ++i) t[i] = EncodeUtf8(kGlyphs[i]);
    return t;
  }();
  return table;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) { return kGlyphs[byte]; }

// The view points into the static table, built on first use, so it outlives the call.
std::string_view Cp437ToUtf8(uint8_t byte) { return Utf8Table()[byte]; }

// Printable ASCII maps to itself and the upper half is searched, so U+00E9 gives 82h. Anything
// else gives -1, including control codes and the glyphs shown for bytes 01h-1Fh and 7Fh.
int UnicodeToCp437(char32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return static_cast<int>(code_point);
  for (int i = 0x80; i < 256; ++i)
    if (kGlyphs[i] == code_point) return i;
  return -1;
}

}  // namespace plat
