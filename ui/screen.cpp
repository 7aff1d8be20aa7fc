/*
 * Copies character and attribute byte pairs between the screen buffer and strings. A dialog saves
 * its rectangle before drawing and restores it on closing; the string carries its own position and
 * row width, so the restore needs nothing else. Whole-screen copies have no header and are
 * recognised by their exact size, so the two kinds of string cannot be interchanged.
 */
#include "ui/screen.h"

#include <cstring>

#include "platform/machine/machine.h"

namespace {
// Offsets are linear and not clipped, as in screen memory; anything that
// would fall outside the buffer (including its spare margin) is dropped.
bool InBuffer(long offset, long length) {
  return offset >= 0 && length >= 0 && offset + length <= plat::kScreenMemoryBytes;
}

uint8_t* ScreenAt(uint16_t segment) {
  // Both adapters are the same cell buffer here; the segment only matters
  // where real text-mode memory is used.
  (void)segment;
  return plat::M().ScreenMemory();
}
}  // namespace

uint16_t VideoSegment() { return plat::M().VideoPortLowByte() == 0xB4 ? 0xB000 : 0xB800; }

void SaveScreenRect(SavedScreen& saved, int16_t topRow, int16_t leftCol, int16_t bottomRow,
                    int16_t rightCol, int16_t shadow) {
  uint8_t* screen = ScreenAt(VideoSegment());
  saved.clear();
  int lastCol = rightCol, lastRow = bottomRow;
  if (shadow == 1) {
    lastCol = rightCol + 2;
    lastRow = bottomRow + 1;
  }
  int bytesPerRow = (lastCol - leftCol + 1) * 2;
  std::string cells;
  for (int r = topRow; r <= lastRow; ++r) {
    // Rows and columns count from 1: row 3, column 5 gives 2 * 160 + 4 * 2 = 328. A column past 80
    // runs on into the next row.
    long offset = (r - 1) * 160L + (leftCol - 1) * 2L;
    // A row outside the buffer is still stored, as zeros, because the restore finds row k by
    // multiplying and a gap would shift all later rows.
    if (InBuffer(offset, bytesPerRow))
      cells.append(reinterpret_cast<const char*>(screen + offset), bytesPerRow);
    else
      cells.append(bytesPerRow, '\0');
  }
  saved.push_back(static_cast<char>(topRow));
  saved.push_back(static_cast<char>(leftCol));
  saved.push_back(static_cast<char>(bytesPerRow));
  saved += cells;
}

void RestoreScreenRect(SavedScreen& saved) {
  if (saved.empty()) return;
  int topRow = static_cast<uint8_t>(saved[0]);
  int leftCol = static_cast<uint8_t>(saved[1]);
  // Read unsigned: a full 80-column row is 160 bytes, which a signed char would turn negative.
  int bytesPerRow = static_cast<uint8_t>(saved[2]);
  if (bytesPerRow == 0) {
    saved.clear();
    return;
  }
  size_t dataLength = saved.size() - 3;
  int rows = static_cast<int>(dataLength / bytesPerRow);
  uint8_t* screen = ScreenAt(VideoSegment());
  for (int k = 1; k <= rows; ++k) {
    int screenRow = topRow + k - 1;
    long offset = (screenRow - 1) * 160L + (leftCol - 1) * 2L;
    if (InBuffer(offset, bytesPerRow))
      std::memcpy(screen + offset, saved.data() + 3 + (k - 1) * bytesPerRow, bytesPerRow);
  }
  // Emptied so that a second restore does nothing.
  saved.clear();
}

void WriteRowCells(int16_t row, const std::string& text, uint8_t attribute) {
  if (row < 1 || row > plat::kScreenRows) return;
  uint8_t* cell = plat::M().ScreenMemory() + (row - 1) * plat::kRowBytes;
  for (size_t col = 0; col < size_t{plat::kScreenCols}; ++col, cell += 2) {
    cell[0] = col < text.size() ? static_cast<uint8_t>(text[col]) : ' ';
    cell[1] = attribute;
  }
}

void CopyScreenCells(std::string& into) {
  into.assign(reinterpret_cast<const char*>(plat::M().ScreenMemory()), plat::kScreenMemoryBytes);
}

bool ScreenCellsAre(const std::string& cells) {
  // The size test comes first, so the comparison never reads past a shorter string.
  return cells.size() == size_t{plat::kScreenMemoryBytes} &&
         std::memcmp(plat::M().ScreenMemory(), cells.data(), cells.size()) == 0;
}

void SetScreenCells(const std::string& cells) {
  if (cells.size() == size_t{plat::kScreenMemoryBytes}) std::memcpy(plat::M().ScreenMemory(), cells.data(), cells.size());
}
