/*
 * Checks that a screen rectangle saved into a string comes back byte for byte, and that the video
 * segment follows the controller port. The tests write straight into the emulated screen memory
 * with Paint and Scribble, call the save and restore functions, then compare a Visible snapshot or
 * single cells. Coordinates are 1-based and inclusive; a shadow value of 1 widens the saved area
 * by one row below and two columns to the right.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/fixtures/emu_fixture.h"
#include "ui/screen.h"

namespace {

class ScreenTest : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    Paint(0);
  }
  // Every visible cell gets a distinct-looking character and attribute.
  void Paint(int seed) {
    uint8_t* memory = machine.ScreenMemory();
    for (int i = 0; i < plat::kScreenBytes; i += 2) {
      // 7 and 13 are odd, so a value recurs only after 256 cells; a cell restored one column or
      // row off therefore shows up as a mismatch.
      memory[i] = static_cast<uint8_t>((i / 2 * 7 + seed) % 256);
      memory[i + 1] = static_cast<uint8_t>((i / 2 * 13 + seed + 1) % 256);
    }
  }
  void Scribble(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr) {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) {
        // 160 bytes a row, two a cell: row 12, column 70 is at 11 * 160 + 69 * 2 = 1898. Nothing
        // is clipped here, so callers must stay on the screen.
        uint8_t* cell = machine.ScreenMemory() + (r - 1) * 160 + (c - 1) * 2;
        cell[0] = ch;
        cell[1] = attr;
      }
  }
  std::vector<uint8_t> Visible() {
    return {machine.ScreenMemory(), machine.ScreenMemory() + plat::kScreenBytes};
  }
};

TEST_F(ScreenTest, SavedStringHoldsHeaderAndCellsRowByRow) {
  SavedScreen saved;
  SaveScreenRect(saved, 6, 11, 11, 68, 1);
  // Three header bytes, then 7 rows (6 to 12) of 60 columns (11 to 70) at two bytes each: 3 + 7 *
  // 120 = 843.
  ASSERT_EQ(saved.size(), 843u);
  EXPECT_EQ(static_cast<uint8_t>(saved[0]), 6);
  EXPECT_EQ(static_cast<uint8_t>(saved[1]), 11);
  // The third header byte is the row width in bytes, not in columns.
  EXPECT_EQ(static_cast<uint8_t>(saved[2]), 120);
  // Row 12 (the shadow row), column 70 (the last shadow column).
  size_t last = 3 + 6 * 120 + 59 * 2;
  EXPECT_EQ(static_cast<uint8_t>(saved[last]), machine.CharAt(12, 70));
  EXPECT_EQ(static_cast<uint8_t>(saved[last + 1]), machine.AttrAt(12, 70));
  EXPECT_EQ(static_cast<uint8_t>(saved[3]), machine.CharAt(6, 11));

  SavedScreen plain;
  SaveScreenRect(plain, 6, 11, 11, 68, 0);
  EXPECT_EQ(plain.size(), 3u + 6 * 116);
  // Reusing the filled string also shows that a save replaces the old contents instead of
  // appending.
  SaveScreenRect(plain, 6, 11, 11, 68, 2);  // only 1 means a shadow
  EXPECT_EQ(plain.size(), 3u + 6 * 116);
}

TEST_F(ScreenTest, OneCellGivesFiveBytes) {
  SavedScreen saved;
  SaveScreenRect(saved, 25, 80, 25, 80, 0);
  SavedScreen expected = {static_cast<char>(25), static_cast<char>(80), static_cast<char>(2),
                          static_cast<char>(machine.CharAt(25, 80)),
                          static_cast<char>(machine.AttrAt(25, 80))};
  EXPECT_EQ(saved, expected);
}

struct Rect {
  int16_t top, left, bottom, right, shadow;
};

TEST_F(ScreenTest, RestorePutsBackExactlyWhatWasSavedAndEmptiesTheString) {
  const Rect cases[] = {
      {6, 11, 11, 68, 1}, {10, 13, 15, 66, 1}, {1, 1, 25, 80, 0}, {3, 4, 3, 4, 0}, {20, 10, 24, 70, 1},
  };
  for (const Rect& r : cases) {
    SCOPED_TRACE(testing::Message() << r.top << "," << r.left << "-" << r.bottom << "," << r.right
                                    << " shadow " << r.shadow);
    Paint(r.top + r.left);
    auto before = Visible();
    SavedScreen saved;
    SaveScreenRect(saved, r.top, r.left, r.bottom, r.right, r.shadow);
    int lastRow = r.shadow == 1 ? r.bottom + 1 : r.bottom;
    int lastCol = r.shadow == 1 ? r.right + 2 : r.right;
    // The scribble covers the shadow margin too; otherwise a restore that skipped the margin would
    // still pass.
    Scribble(r.top, r.left, lastRow, lastCol, '#', 0x1E);
    RestoreScreenRect(saved);
    EXPECT_EQ(Visible(), before);
    EXPECT_TRUE(saved.empty());
    // A second restore of the emptied string changes nothing.
    Scribble(r.top, r.left, r.top, r.left, '@', 0x2A);
    auto scribbled = Visible();
    RestoreScreenRect(saved);
    EXPECT_EQ(Visible(), scribbled);
  }
}

TEST_F(ScreenTest, RestoreTouchesOnlyTheSavedRectangle) {
  auto original = Visible();
  SavedScreen saved;
  SaveScreenRect(saved, 10, 13, 15, 66, 1);
  // Seed 99 changes the character of every cell, so none can match the wrong snapshot by chance.
  Paint(99);
  auto repainted = Visible();
  RestoreScreenRect(saved);
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      // Rows 10 to 15 and columns 13 to 66, plus the margin, give 16 and 68 as the last ones.
      bool inside = row >= 10 && row <= 16 && col >= 13 && col <= 68;
      size_t at = (row - 1) * 160 + (col - 1) * 2;
      uint8_t expected = inside ? original[at] : repainted[at];
      ASSERT_EQ(machine.CharAt(row, col), expected) << row << "," << col;
    }
}

TEST_F(ScreenTest, OverlappingSavesRestoredInReverseOrderGiveBackTheScreen) {
  auto before = Visible();
  SavedScreen first, second;
  SaveScreenRect(first, 5, 10, 12, 60, 1);
  Scribble(5, 10, 13, 62, 'A', 0x70);
  SaveScreenRect(second, 8, 30, 18, 75, 1);
  Scribble(8, 30, 19, 77, 'B', 0x4F);
  // The second save holds 'A' cells where the areas overlap, so it must go back first; in the
  // other order those cells would stay on the screen.
  RestoreScreenRect(second);
  RestoreScreenRect(first);
  EXPECT_EQ(Visible(), before);
}

TEST_F(ScreenTest, FullScreenSaveWithShadowRestoresTheVisibleScreen) {
  // Rows 1-25 and columns 1-79 with the shadow margin reach past column 80
  // and below row 25.
  auto before = Visible();
  SavedScreen saved;
  SaveScreenRect(saved, 1, 1, 25, 79, 1);
  // 79 columns plus 2 make 81, or 162 bytes; the cast is needed because 162 is negative in a
  // signed char.
  EXPECT_EQ(static_cast<uint8_t>(saved[2]), 162);
  EXPECT_EQ(saved.size(), 3u + 26 * 162);
  Scribble(1, 1, 25, 80, 'Z', 0x5C);
  RestoreScreenRect(saved);
  EXPECT_EQ(Visible(), before);
}

TEST_F(ScreenTest, VideoSegmentFollowsTheControllerPort) {
  struct Case {
    uint8_t port;
    uint16_t segment;
  };
  // Only 0xB4 selects 0xB000; 0xB5 and 0x00 show that the match is exact and other values give
  // 0xB800.
  const Case cases[] = {{0xB4, 0xB000}, {0xD4, 0xB800}, {0x00, 0xB800}, {0xB5, 0xB800}};
  for (const Case& c : cases) {
    machine.SetVideoPortLowByte(c.port);
    EXPECT_EQ(VideoSegment(), c.segment) << int(c.port);
  }
}

}  // namespace
