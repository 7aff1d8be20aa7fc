/*
 * Copies the text byte by byte, turning a control byte into four printable characters (a tab gives
 * \x09), while bytes from 0x80 up, UTF-8 included, pass unchanged.
 */
#include "platform/terminal/shown_text.h"

#include <cstdio>

namespace plat {

std::string ShownText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace plat
