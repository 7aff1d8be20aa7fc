// A framed list of items to choose one from (or, in mark mode, several),
// with the keyboard or the mouse; long lists scroll behind a scroll bar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// items: the caller's list, numbered from 1 (index 0 unused), ending at the
// first empty entry. While the list is open each item carries a one-character
// prefix (a blank, or markChar on a marked item); the prefixes are taken off
// again, together with any leading blanks of an unmarked item, before return.
//
// result: the chosen item's text, in mark mode the marked items in the order
// they were marked (each preceded by markChar), or "" for Esc, a click on
// the close box or outside the window.
//
// title is padded by DrawWindow (one blank each side when not empty); with
// centre non-zero topRow and leftCol receive the centred window's corner.
// The other arguments are read only, so they take constants too.
void PickList(std::vector<std::string>& items, std::string& result, std::string& title,
              const int16_t& mousePresent, const int16_t& maxRows, const int16_t& markChar,
              const int16_t& centre, const int16_t& initialItem, const int16_t& highlightAttr,
              const int16_t& windowAttr, int16_t& topRow, int16_t& leftCol, const int16_t& shadow,
              const int16_t& frameStyle);

// s without its first k characters when s is longer than k, else s.
std::string DropLeading(const std::string& s, int16_t k);
