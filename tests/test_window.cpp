/*
 * Draws framed windows on an emulated text screen and compares the resulting characters and
 * colours with expected values. The fixture first fills the screen with a repeating alphabet in
 * one odd colour, so a cell that was wrongly touched, or only recoloured by a shadow, can be told
 * from the rest. The drawing tests cover the frame, the centred title, the shadow and the frame
 * styles. The last two check how a colour attribute is put together and taken apart, and which
 * colour finally reaches the screen.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/emu_fixture.h"
#include "ui/console.h"
#include "ui/window.h"

namespace {

class WindowTest : public EmuTest {
 protected:
  // A screen of distinct characters in attribute 5Ah, so kept characters
  // and changed colours show.
  void SetUp() override {
    EmuTest::SetUp();
    uint8_t* memory = machine.ScreenMemory();
    // A cell is two bytes, the character and then its attribute. A row has 80 cells and 80 % 26 is
    // 2, so each row starts two letters further on and a shift by one row would show.
    for (int i = 0; i < plat::kScreenBytes; i += 2) {
      memory[i] = static_cast<uint8_t>('A' + (i / 2) % 26);
      memory[i + 1] = 0x5A;
    }
  }
  static std::string Rep(char ch, int n) { return std::string(n, ch); }
  // Gives the letter SetUp put at a position counted from 1, so both formulas must change
  // together. Row 2, column 1 is cell 80, and 80 % 26 = 2 gives 'C'.
  uint8_t Background(int row, int col) const {
    return static_cast<uint8_t>('A' + ((row - 1) * 80 + (col - 1)) % 26);
  }
};

TEST_F(WindowTest, PercentageCompleteWindowCellByCell) {
  std::string title = "Percentage Complete";
  // Rows 20 to 24, columns 10 to 70, attribute 30 (0x1E), with shadow, style 1.
  DrawWindow(title, 20, 10, 24, 70, 30, 1, 1);
  EXPECT_EQ(title, " Percentage Complete ");

  // The inner width is 59. The padded title takes 21 and its joints 2, which leaves 36, or 18 line
  // characters on each side.
  std::string top = "\xDA" + Rep('\xC4', 18) + "\xB4 Percentage Complete \xC3" + Rep('\xC4', 18) + "\xBF";
  ASSERT_EQ(top.size(), 61u);
  EXPECT_EQ(machine.Text(20, 10, 61), top);
  for (int row = 21; row <= 23; ++row)
    EXPECT_EQ(machine.Text(row, 10, 61), "\xB3" + Rep(' ', 59) + "\xB3") << row;
  EXPECT_EQ(machine.Text(24, 10, 61), "\xC0" + Rep('\xC4', 59) + "\xD9");

  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      bool window = row >= 20 && row <= 24 && col >= 10 && col <= 70;
      // The shadow is two columns wide on the right and one row high below. It starts one row
      // under the top and two columns in from the left edge.
      bool shadow = (row >= 21 && row <= 25 && (col == 71 || col == 72)) ||
                    (row == 25 && col >= 12 && col <= 71);
      uint8_t attr = window ? 0x1E : shadow ? 0x07 : 0x5A;
      ASSERT_EQ(machine.AttrAt(row, col), attr) << row << "," << col;
      // Cells in the shadow are checked here too: they change colour but keep their letter.
      if (!window) {
        ASSERT_EQ(machine.CharAt(row, col), Background(row, col)) << row << "," << col;
      }
    }
  EXPECT_EQ(CurrentAttribute(), 0x07) << "the shadow leaves light grey on black";
  EXPECT_FALSE(machine.CursorVisible());
}

struct TitleCase {
  const char* title;
  int left, right;  // window columns
  int leftRun, rightRun;
};

TEST_F(WindowTest, TitleRunsSplitTheSpareCharacterToTheRight) {
  // d is the inner width less the padded title and its two joints: for "ABC", 18 - 5 - 2 = 11.
  // Half of it, rounded down, goes to the left and the rest to the right.
  const TitleCase cases[] = {
      {"ABC", 1, 20, 5, 6},      // inner width 18, d = 11
      {"ABCD", 1, 20, 5, 5},     // d = 10
      {"Files", 30, 60, 10, 10}, // inner width 29, d = 20
      {"Disk", 30, 60, 10, 11},  // d = 21
  };
  for (const TitleCase& c : cases) {
    // A fresh copy for each case, because DrawWindow writes the padded title back. The expected
    // line is built from that padded text.
    std::string title = c.title;
    DrawWindow(title, 3, c.left, 6, c.right, 0x70, 0, 2);
    std::string expected = "\xC9" + Rep('\xCD', c.leftRun) + "\xB5" + title + "\xC6" +
                           Rep('\xCD', c.rightRun) + "\xBB";
    EXPECT_EQ(machine.Text(3, c.left, c.right - c.left + 1), expected) << c.title;
  }
}

TEST_F(WindowTest, TitleIsPaddedAgainOnEachCall) {
  std::string title = "ABC";
  DrawWindow(title, 3, 1, 6, 20, 0x70, 0, 1);
  EXPECT_EQ(title, " ABC ");
  DrawWindow(title, 3, 1, 6, 20, 0x70, 0, 1);
  // The blanks add up, so drawing again with the same string widens the title by two characters
  // each time.
  EXPECT_EQ(title, "  ABC  ");
  // d = 18 - 9 = 9: four on the left, five on the right.
  EXPECT_EQ(machine.Text(3, 1, 20), "\xDA\xC4\xC4\xC4\xC4\xB4  ABC  \xC3\xC4\xC4\xC4\xC4\xC4\xBF");
}

TEST_F(WindowTest, EmptyTitleDrawsAnUnbrokenTopLine) {
  std::string title;
  DrawWindow(title, 3, 1, 6, 20, 0x70, 0, 1);
  EXPECT_EQ(title, "");
  // With no title the joints are left out as well.
  EXPECT_EQ(machine.Text(3, 1, 20), "\xDA" + Rep('\xC4', 18) + "\xBF");
  EXPECT_EQ(CurrentAttribute(), 0x70) << "without a shadow the window colours stay";
}

struct StyleCase {
  int16_t style;
  const char* chars;  // top left, top right, bottom left, bottom right, horizontal, vertical, title joints
};

TEST_F(WindowTest, EachStyleUsesItsEightCharacters) {
  // Any style outside 1 to 4 draws its frame in blanks, but the window is still filled and still
  // throws its shadow.
  const StyleCase cases[] = {
      {1, "\xDA\xBF\xC0\xD9\xC4\xB3\xB4\xC3"}, {2, "\xC9\xBB\xC8\xBC\xCD\xBA\xB5\xC6"},
      {3, "\xD5\xB8\xD4\xBE\xCD\xB3\xB5\xC6"}, {4, "\xD6\xB7\xD3\xBD\xC4\xBA\xB4\xC3"},
      {0, "        "},                         {5, "        "},
      {-1, "        "},
  };
  for (const StyleCase& c : cases) {
    // Repaints the background, so the window and shadow of the previous style can't satisfy the
    // checks.
    SetUp();
    std::string title = "T";
    DrawWindow(title, 2, 5, 5, 15, 0x1F, 1, c.style);
    const char* f = c.chars;
    // Nine inner columns less " T " and two joints leave four, two on each side.
    std::string top = std::string(1, f[0]) + Rep(f[4], 2) + f[6] + " T " + f[7] + Rep(f[4], 2) + f[1];
    EXPECT_EQ(machine.Text(2, 5, 11), top) << "style " << c.style;
    EXPECT_EQ(machine.Text(3, 5, 11), f[5] + Rep(' ', 9) + f[5]) << "style " << c.style;
    EXPECT_EQ(machine.Text(5, 5, 11), f[2] + Rep(f[4], 9) + f[3]) << "style " << c.style;
    for (int col = 5; col <= 15; ++col) EXPECT_EQ(machine.AttrAt(4, col), 0x1F) << c.style;
    EXPECT_EQ(machine.AttrAt(6, 8), 0x07) << "shadow of style " << c.style;
    EXPECT_EQ(machine.CharAt(6, 8), Background(6, 8));
  }
}

TEST_F(WindowTest, AdjacentTopAndBottomLinesHaveNoSideLines) {
  // Row 9 is checked because a side line drawn without regard to the height would land there.
  DrawWindow("", 7, 20, 8, 30, 0x2E, 0, 1);
  EXPECT_EQ(machine.Text(7, 20, 11), "\xDA" + Rep('\xC4', 9) + "\xBF");
  EXPECT_EQ(machine.Text(8, 20, 11), "\xC0" + Rep('\xC4', 9) + "\xD9");
  EXPECT_EQ(machine.CharAt(9, 20), Background(9, 20));
  EXPECT_EQ(machine.AttrAt(9, 20), 0x5A);
}

TEST_F(WindowTest, MakeAttributeHasNoRangeChecks) {
  struct Case {
    int16_t fg, bg, intensity, blink, attr;
  };
  // The attribute is a plain sum: bg * 16 + fg, plus 8 for intensity and 128 for blink. Colour 15
  // with intensity therefore carries into the background: 4 * 16 + 15 + 8 = 87, which is 0x57.
  const Case cases[] = {
      {1, 14, 0, 0, 225}, {14, 1, 0, 0, 30}, {10, 3, 0, 0, 58}, {15, 4, 1, 0, 87}, {15, 3, 1, 0, 71},
      {7, 0, 0, 1, 135},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeAttribute(c.fg, c.bg, c.intensity, c.blink), c.attr)
        << c.fg << "," << c.bg << "," << c.intensity << "," << c.blink;
}

TEST_F(WindowTest, SplitAttributeGivesTheColoursTheConsoleDraws) {
  struct Case {
    int16_t attr, fg, bg;
    uint8_t drawn;
  };
  // Splitting keeps all four background bits, so 225 gives 1 and 14. On the screen the top bit is
  // gone, and 0xE1 is drawn as 0x61.
  const Case cases[] = {{112, 0, 7, 0x70}, {79, 15, 4, 0x4F}, {225, 1, 14, 0x61}, {14, 14, 0, 0x0E}, {255, 15, 15, 0x7F}};
  for (const Case& c : cases) {
    int16_t fg = -1, bg = -1;
    SplitAttribute(c.attr, fg, bg);
    EXPECT_EQ(fg, c.fg) << c.attr;
    EXPECT_EQ(bg, c.bg) << c.attr;
    DrawWindow("", 1, 1, 3, 5, c.attr, 0, 1);
    EXPECT_EQ(machine.AttrAt(2, 3), c.drawn) << c.attr;
  }
}

}  // namespace
