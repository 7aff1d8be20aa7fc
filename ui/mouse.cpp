/*
 * Wraps the machine's mouse calls, converting between pointer positions and text cells numbered
 * from 1.
 */
#include "ui/mouse.h"

#include "platform/machine/machine.h"
#include "ui/console.h"

using plat::M;

namespace {
int16_t ClickOf(uint16_t button) {
  // A click is exactly this button down, then none 0.05 seconds later; a longer hold gives 0.
  if (M().ReadMouse().buttons != button) return 0;
  Pause(0.05);
  return M().ReadMouse().buttons == 0 ? 1 : 0;
}
}  // namespace

void MouseShow() { M().MouseShowPointer(); }

void MouseHide() { M().MouseHidePointer(); }

void MouseRead(int16_t& rightFlag, int16_t& leftFlag, int16_t& row, int16_t& col) {
  plat::MouseStatus status = M().ReadMouse();
  if (status.buttons == 1) leftFlag = 1;
  if (status.buttons == 2) rightFlag = 1;
  if (status.buttons == 3) {
    leftFlag = 1;
    rightFlag = 1;
  }
  // A cell is 8 units each way, so y from 0 to 7 is row 1 and 16 is row 3.
  row = static_cast<int16_t>(status.y / 8 + 1);
  col = static_cast<int16_t>(status.x / 8 + 1);
}

int16_t MouseLeftClick() { return ClickOf(1); }

int16_t MouseRightClick() { return ClickOf(2); }

void MouseMoveTo(int16_t row, int16_t col) {
  int32_t y = (static_cast<int32_t>(row) - 1) * 8;
  int32_t x = (static_cast<int32_t>(col) - 1) * 8;
  M().MouseSetPosition(static_cast<int16_t>(x & 0xFFFF), static_cast<int16_t>(y & 0xFFFF));
}
