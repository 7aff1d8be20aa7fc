/*
 * Runs the mouse calls on an emulated machine with a virtual clock. The tests script button events
 * or pointer positions, make a call and compare its answer, or the machine's own pointer state,
 * with a table. The click tests give each call a new machine whose clock starts at 0; the others
 * use the fixture's machine.
 */
#include <gtest/gtest.h>

#include "tests/fixtures/emu_fixture.h"
#include "ui/mouse.h"

namespace {

using MouseTest = EmuTest;

constexpr uint16_t kLeft = 1, kRight = 2, kBoth = 3, kMiddle = 4;

struct ClickCase {
  const char* name;
  uint16_t button;
  int64_t pressedAt, releasedAt;  // virtual ms; the test starts at 0
  int64_t passAt;                 // when the click test is called
  int16_t left, right;            // what MouseLeftClick / MouseRightClick answer
};

// A click is a button seen alone at the first read and seen released 50 ms later. With a release
// at 200, a call at 0 looks again at 50 and answers 0, while a call at 170 looks again at 220 and
// answers 1.
TEST_F(MouseTest, ClickTestsWaitForAReleaseWithinAFiftiethOfASecond) {
  const ClickCase cases[] = {
      {"left released 20 ms after the read", kLeft, 0, 20, 0, 1, 0},
      {"left released 50 ms after the read", kLeft, 0, 50, 0, 1, 0},
      {"left held past the wait", kLeft, 0, 200, 0, 0, 0},
      {"left held, released within a later pass", kLeft, 0, 200, 170, 1, 0},
      {"left released before the pass", kLeft, 0, 60, 100, 0, 0},
      {"right released in time", kRight, 0, 20, 0, 0, 1},
      {"right held", kRight, 0, 200, 0, 0, 0},
      {"both buttons", kBoth, 0, 20, 0, 0, 0},
      {"middle button", kMiddle, 0, 20, 0, 0, 0},
      {"left with middle", kLeft | kMiddle, 0, 20, 0, 0, 0},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int which = 0; which < 2; ++which) {
      // A click test that waits moves the clock on, so the left and right calls cannot share a
      // machine: the second would start late.
      plat::EmulatedMachine fresh;
      plat::SetMachine(&fresh);
      fresh.MouseAt(c.pressedAt, c.button, 5, 5);
      fresh.MouseAt(c.releasedAt, 0, 5, 5);
      fresh.Wait(static_cast<int>(c.passAt));
      int16_t got = which == 0 ? MouseLeftClick() : MouseRightClick();
      EXPECT_EQ(got, which == 0 ? c.left : c.right) << (which == 0 ? "left test" : "right test");
      // The wait happens only when the tested button alone is down at the first read.
      bool tested = c.button == (which == 0 ? kLeft : kRight) && c.passAt < c.releasedAt;
      EXPECT_EQ(fresh.NowMs() - c.passAt, tested ? 50 : 0) << (which == 0 ? "left test" : "right test");
    }
  }
  // The last fresh machine is destroyed by now, so the fixture's own has to be put back.
  plat::SetMachine(&machine);
}

// Right stands before left, as in MouseRead's arguments: {kLeft, 0, 1} expects only the left flag.
struct ReadCase {
  uint16_t buttons;
  int16_t right, left;
};

TEST_F(MouseTest, ReadSetsFlagsByExactStatusAndNeverClearsThem) {
  const ReadCase cases[] = {
      {0, 0, 0}, {kLeft, 0, 1}, {kRight, 1, 0}, {kBoth, 1, 1},
      {kMiddle, 0, 0}, {kLeft | kMiddle, 0, 0}, {7, 0, 0},
  };
  int64_t t = 0;
  for (const ReadCase& c : cases) {
    machine.MouseAt(t, c.buttons, 7, 12);
    // Runs the clock up to the event just scripted, so that the read sees this case's buttons.
    machine.Wait(t - machine.NowMs());
    int16_t right = 0, left = 0, row = 0, col = 0;
    MouseRead(right, left, row, col);
    EXPECT_EQ(right, c.right) << "buttons " << c.buttons;
    EXPECT_EQ(left, c.left) << "buttons " << c.buttons;
    EXPECT_EQ(row, 7);
    EXPECT_EQ(col, 12);
    // Flags set by the caller stay set.
    right = 1, left = 1;
    MouseRead(right, left, row, col);
    EXPECT_EQ(right, 1);
    EXPECT_EQ(left, 1);
    t += 10;
  }
}

TEST_F(MouseTest, DriverPositionsBecomeTextCells) {
  struct Case {
    int16_t x, y;
    int16_t row, col;
  };
  // A cell is 8 units each way and cells count from 1: x 319 gives 319 / 8 + 1 = column 40, y 96
  // gives row 13.
  const Case cases[] = {
      {0, 0, 1, 1}, {7, 7, 1, 1}, {8, 8, 2, 2}, {632, 192, 25, 80}, {639, 199, 25, 80}, {319, 96, 13, 40},
  };
  for (const Case& c : cases) {
    machine.MouseSetPosition(c.x, c.y);
    int16_t right = 0, left = 0, row = 0, col = 0;
    MouseRead(right, left, row, col);
    EXPECT_EQ(row, c.row) << c.x << "," << c.y;
    EXPECT_EQ(col, c.col) << c.x << "," << c.y;
  }
}

TEST_F(MouseTest, MoveToPutsThePointerOnTheCellsFirstUnit) {
  struct Case {
    int16_t row, col, x, y;
  };
  const Case cases[] = {{1, 1, 0, 0}, {25, 80, 632, 192}, {13, 40, 312, 96}};
  for (const Case& c : cases) {
    MouseMoveTo(c.row, c.col);
    EXPECT_EQ(machine.PointerX(), c.x) << c.row << "," << c.col;
    EXPECT_EQ(machine.PointerY(), c.y) << c.row << "," << c.col;
    int16_t right = 0, left = 0, row = 0, col = 0;
    MouseRead(right, left, row, col);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(col, c.col);
  }
}

TEST_F(MouseTest, ShowAndHideThePointer) {
  MouseShow();
  EXPECT_TRUE(machine.PointerVisible());
  MouseHide();
  EXPECT_FALSE(machine.PointerVisible());
  MouseShow();
  MouseShow();
  MouseHide();
  EXPECT_FALSE(machine.PointerVisible()) << "one hide is enough after repeated shows";
}

}  // namespace
