/*
 * Draws a text-mode progress bar below a 0 to 100 scale, two percent to a cell, reading the screen
 * back to learn what earlier calls drew instead of keeping state of its own.
 */
#include "engine/percent_bar.h"

#include <string>

#include "ui/console.h"
#include "ui/window.h"

namespace {
const char kScale[] = "0        20        40        60        80      100";
constexpr int kBarCells = 50;
constexpr char kHalfBlock = '\xDD';
constexpr char kFullBlock = '\xDB';

void HiddenAt(int row, int col) {
  MoveCursor(static_cast<int16_t>(row), static_cast<int16_t>(col));
  ShowCursor(0);
}

// Writes `block` unless the cell already shows a full block.
void FillCell(int row, int col, char block) {
  if (CellCharacter(static_cast<int16_t>(row), static_cast<int16_t>(col)) == static_cast<unsigned char>(kFullBlock))
    return;
  HiddenAt(row, col);
  WriteText(std::string(1, block));
}
}  // namespace

void DrawPercentBar(const int16_t& percent, const int16_t& row, const int16_t& column,
                    const int16_t& barAttr, const int16_t& scaleAttr) {
  int16_t barFg, barBg, scaleFg, scaleBg;
  SplitAttribute(barAttr, barFg, barBg);
  SplitAttribute(scaleAttr, scaleFg, scaleBg);
  // The scale's leading 0 on screen marks a bar already laid out; percent 0 lays it out anew and
  // blanks the cells.
  if (CellCharacter(row, column) != '0' || percent == 0) {
    HiddenAt(row, column);
    SetColours(scaleFg, scaleBg);
    WriteText(kScale);
    HiddenAt(row + 1, column);
    SetColours(barFg, barBg);
    WriteText(std::string(kBarCells, ' '));
  }
  SetColours(barFg, barBg);
  // An odd step puts a half block in the next cell and the even one fills it, so 3 percent gives
  // one full cell and a half.
  for (int k = 1; k <= percent; ++k) {
    if (k % 2 == 1)
      FillCell(row + 1, column + k / 2, kHalfBlock);
    else
      FillCell(row + 1, column - 1 + k / 2, kFullBlock);
  }
}
