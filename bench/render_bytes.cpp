// Bytes the terminal renderer sends: a full repaint of a menu-like screen
// and the update after one value of nine characters changes, in both
// colour modes.
#include <cstdio>
#include <string>

#include "platform/machine/emulated.h"
#include "platform/terminal/host_terminal.h"
#include "ui/console.h"
#include "ui/window.h"

namespace {

// Draws on whichever machine is set, so SetMachine must come first.
void DrawMenu() {
  SetColours(15, 7);
  ClearScreen();
  DrawWindow("Spanlet 2.1s", 2, 8, 22, 72, 0x1F, 1, 2);
  const char* items[] = {"1. Source drive ........ C",   "2. Source directory .... \\",
                         "3. Destination drive ... A", "4. File pattern ........ *.*",
                         "5. Copy option ......... NO DELETE", "6. Disk option ......... EXPERT",
                         "7. Help",                   "8. Start copying",
                         "9. Quit"};
  SetColours(14, 1);
  // Every second row is used: the nine items take rows 5, 7 and so on to 21.
  int row = 5;
  for (const char* item : items) {
    MoveCursor(static_cast<int16_t>(row), 14);
    WriteText(item);
    row += 2;
  }
  ShowCursor(0);
}

void Measure(plat::ColourMode mode, const char* name) {
  plat::EmulatedMachine machine;
  plat::SetMachine(&machine);
  DrawMenu();
  plat::CursorState cursor;
  cursor.visible = false;
  plat::TerminalRenderer renderer(mode);
  // A new renderer has sent nothing yet, so its first update carries the whole screen. The cursor
  // state stays the same for all three updates, leaving only changed cells to count.
  size_t full = renderer.Update(machine.ScreenMemory(), cursor).size();
  SetColours(14, 1);
  // Item 4 stands on row 5 + 3 * 2 = 11, and its value follows 25 characters of label, at column
  // 14 + 25 = 39. All nine cells change, the last six from blanks.
  MoveCursor(11, 39);
  WriteText("1,457,664");  // one value of nine characters
  size_t small = renderer.Update(machine.ScreenMemory(), cursor).size();
  size_t none = renderer.Update(machine.ScreenMemory(), cursor).size();
  std::printf("%-10s full repaint %6zu bytes   9-character change %4zu bytes   no change %zu bytes\n",
              name, full, small, none);
  plat::SetMachine(nullptr);
}

}  // namespace

int main() {
  Measure(plat::ColourMode::kAnsi16, "ansi16");
  Measure(plat::ColourMode::kTrueColour, "truecolor");
  return 0;
}
