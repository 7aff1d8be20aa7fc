// A one-line editor for a fixed-width text field: allowed-set filtering with
// case conversion, insert and overwrite typing after the keyboard's Insert
// toggle, and an ending by key or left mouse click.
#pragma once

#include <cstdint>
#include <string>

// Marker characters that may open an allowed set.
constexpr char kUpperCaseMarker = '\x18';  // typed characters become capitals
constexpr char kLowerCaseMarker = '\x19';  // typed characters become small letters

// Edits `text` (its length is the field width) at (row, col). On every ending
// but Esc the edited text is committed into `text`: left-aligned and padded
// with spaces to the same width. `endKey` receives the KeyCode of the ending
// key (13, 9, -72, -80, 27) or -255 for a left click, whose cell goes to
// clickRow and clickCol.
void EditField(const std::string& allowedSet, std::string& text, int16_t mousePresent,
               int16_t& clickRow, int16_t& clickCol, int16_t fillChar, int16_t row, int16_t col,
               int16_t& endKey, int16_t fieldAttr);

// 1 when the keyboard's Insert toggle is on (overwrite typing), else 0.
int16_t InsertToggleOn();

// The case conversions of the allowed-set markers, code page 437 letters
// included.
unsigned char UpperCase437(unsigned char ch);
unsigned char LowerCase437(unsigned char ch);
