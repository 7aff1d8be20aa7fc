#include <gtest/gtest.h>

#include <string>

#include "engine/run/percent_bar.h"
#include "tests/fixtures/emu_fixture.h"
#include "ui/console.h"

namespace {

constexpr uint8_t kFull = 0xDB, kHalf = 0xDD;
const std::string kScale = "0        20        40        60        80      100";

// The 50 bar cells as the user sees them: '#' full, '+' half, ' ' blank.
std::string BarCells(const plat::EmulatedMachine& m, int row, int col) {
  std::string cells;
  for (int c = col; c < col + 50; ++c) {
    uint8_t ch = m.CharAt(row, c);
    cells += ch == kFull ? '#' : ch == kHalf ? '+' : ch == ' ' ? ' ' : '?';
  }
  return cells;
}

std::string Expected(int fullCells, bool half) {
  std::string s(fullCells, '#');
  if (half) s += '+';
  return s + std::string(50 - s.size(), ' ');
}

class PercentBarTest : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    SetColours(15, 7);
    ClearScreen();
  }
  void Draw(int16_t percent) { DrawPercentBar(percent, 21, 15, 58, 10); }
};

TEST_F(PercentBarTest, FreshBarShowsScaleAndBlocksForThePercentage) {
  struct Case {
    int16_t percent;
    int full;
    bool half;
  };
  const Case cases[] = {{0, 0, false}, {1, 0, true}, {2, 1, false}, {75, 37, true}, {100, 50, false}};
  for (const Case& c : cases) {
    SetColours(15, 7);
    ClearScreen();
    Draw(c.percent);
    EXPECT_EQ(machine.Text(21, 15, 50), kScale) << "percent " << c.percent;
    EXPECT_EQ(BarCells(machine, 22, 15), Expected(c.full, c.half)) << "percent " << c.percent;
    for (int col = 15; col < 65; ++col) {
      EXPECT_EQ(machine.AttrAt(21, col), 0x0A) << "scale col " << col << " percent " << c.percent;
      EXPECT_EQ(machine.AttrAt(22, col), 0x3A) << "bar col " << col << " percent " << c.percent;
    }
    // Nothing outside the scale and the bar is touched.
    EXPECT_EQ(machine.CharAt(22, 14), ' ');
    EXPECT_EQ(machine.AttrAt(22, 14), 0x7F);
    EXPECT_EQ(machine.AttrAt(22, 65), 0x7F);
    EXPECT_FALSE(machine.CursorVisible());
  }
}

// What is on the screen is the bar's memory: a second drawing over the
// first.
TEST_F(PercentBarTest, DrawingOverABarThatIsOnScreen) {
  struct Case {
    const char* what;
    int16_t first;
    bool scaleLost;  // the scale's "0" is overwritten between the two
    int16_t second;
    int full;
    bool half;
  };
  const Case cases[] = {
      {"a lower percentage keeps the fuller bar", 75, false, 10, 37, true},
      {"zero clears the bar", 75, false, 0, 0, false},
      {"a missing scale redraws the empty bar before filling", 75, true, 4, 2, false},
      {"a half block grows into a full block on the next point", 1, false, 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetColours(15, 7);
    ClearScreen();
    Draw(c.first);
    if (c.scaleLost) {
      MoveCursor(21, 15);
      WriteText("X");
    }
    Draw(c.second);
    EXPECT_EQ(machine.Text(21, 15, 50), kScale);
    EXPECT_EQ(BarCells(machine, 22, 15), Expected(c.full, c.half));
  }
}

// The cursor, hidden, ends after the last cell the drawing wrote, or
// where it was when the bar already showed as much.
TEST_F(PercentBarTest, CursorEndsAfterTheLastCellWritten) {
  struct Case {
    int16_t first;  // drawn before, -1 for none
    int16_t second;
    int row, col;
  };
  const Case cases[] = {{-1, 75, 22, 53}, {-1, 100, 22, 65}, {-1, 1, 22, 16},
                        {20, 25, 22, 28}, {75, 10, 3, 4},    {40, 41, 22, 36}};
  for (const Case& c : cases) {
    SetColours(15, 7);
    ClearScreen();
    if (c.first >= 0) Draw(c.first);
    MoveCursor(3, 4);
    Draw(c.second);
    EXPECT_EQ(machine.CursorRow(), c.row) << c.first << " then " << c.second;
    EXPECT_EQ(machine.CursorCol(), c.col) << c.first << " then " << c.second;
    EXPECT_FALSE(machine.CursorVisible());
  }
}

}  // namespace
