#include "engine/run/percent_bar.h"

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
}  // namespace

void DrawPercentBar(const int16_t& percent, const int16_t& row, const int16_t& column,
                    const int16_t& barAttr, const int16_t& scaleAttr) {
  int16_t barFg, barBg, scaleFg, scaleBg;
  SplitAttribute(barAttr, barFg, barBg);
  SplitAttribute(scaleAttr, scaleFg, scaleBg);
  if (CellCharacter(row, column) != '0' || percent == 0) {
    HiddenAt(row, column);
    SetColours(scaleFg, scaleBg);
    WriteText(kScale);
    HiddenAt(row + 1, column);
    SetColours(barFg, barBg);
    WriteText(std::string(kBarCells, ' '));
  }
  SetColours(barFg, barBg);
  // Each step of the bar fills half a cell, a half block and then a full
  // one, and leaves alone a cell that shows a full block already: the
  // cells below percent / 2 end full, an odd percent leaves a half block
  // after them. The cursor ends after the last cell written, as if each
  // step had been written in turn.
  const int barRow = row + 1;
  const int cells = (percent + 1) / 2;
  int last = -1;
  for (int j = 0; j < cells; ++j)
    if (CellCharacter(static_cast<int16_t>(barRow), static_cast<int16_t>(column + j)) !=
        static_cast<unsigned char>(kFullBlock))
      last = j;
  for (int j = 0; j <= last; ++j) {
    const char block = (j == cells - 1 && percent % 2 == 1) ? kHalfBlock : kFullBlock;
    const int16_t col = static_cast<int16_t>(column + j);
    if (CellCharacter(static_cast<int16_t>(barRow), col) == static_cast<unsigned char>(kFullBlock)) continue;
    if (j < last) {
      PutCharacter(static_cast<int16_t>(barRow), col, block);
    } else {
      HiddenAt(barRow, col);
      WriteText(std::string(1, block));
    }
  }
}
