/*
 * Asks a one-line question in a window centred on the 80-column screen. InputDialog saves the
 * cells under the window, draws it and calls EditField again and again until Enter, Esc or a click
 * that ClickAction maps to an ending. Then it plays the matching button and puts the saved cells
 * back.
 */
#include "ui/input_dialog.h"

#include "ui/console.h"
#include "ui/field_editor.h"
#include "ui/mouse.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace {
const std::string kOk = " Ok ";
const std::string kEsc = " Esc ";

void WriteAt(int16_t row, int16_t col, const std::string& text) {
  MoveCursor(row, col);
  ShowCursor(0);
  WriteText(text);
}

// What a click on (row, col) does to the dialog: 13 or 27 end it, 0 resumes.
int ClickAction(int16_t row, int16_t col, int16_t topRow, int16_t leftCol) {
  // These ranges repeat the label positions drawn by InputDialog and must change with them: " Ok "
  // has 4 cells from leftCol + 3, " Esc " 5 cells from leftCol + 12. The close box answers on its
  // middle cell only.
  if (row == topRow + 3 && col >= leftCol + 3 && col <= leftCol + 6) return 13;
  if (row == topRow + 3 && col >= leftCol + 12 && col <= leftCol + 16) return 27;
  if (row == topRow && col == leftCol + 2) return 27;
  return 0;
}
}  // namespace

void DrawButton(const std::string& label, int16_t pressed, int16_t row, int16_t col,
                int16_t buttonAttr, int16_t windowAttr) {
  int16_t buttonFg, buttonBg, windowFg, windowBg;
  SplitAttribute(buttonAttr, buttonFg, buttonBg);
  SplitAttribute(windowAttr, windowFg, windowBg);
  int16_t length = static_cast<int16_t>(label.size());
  if (pressed == 1) {
    SetColours(buttonFg, buttonBg);
    WriteAt(row, col + 1, label);
    // The shifted label has covered the right-hand shadow cell; blanking its old first cell and
    // the row below completes the pressed look.
    SetColours(0, windowBg);
    WriteAt(row, col, " ");
    WriteAt(row + 1, col + 1, std::string(label.size(), ' '));
    Pause(0.2);
  }
  SetColours(buttonFg, buttonBg);
  WriteAt(row, col, label);
  SetColours(0, windowBg);
  WriteAt(row, col + length, "\xDC");
  WriteAt(row + 1, col + 1, std::string(label.size(), '\xDF'));
}

void InputDialog(const std::string& prompt, std::string& text, const std::string& allowedSet,
                 int16_t mousePresent, int16_t fillChar, int16_t topRow, int16_t buttonAttr,
                 int16_t fieldAttr, int16_t windowAttr, int16_t shadow, int16_t frameStyle) {
  int16_t windowFg, windowBg;
  SplitAttribute(windowAttr, windowFg, windowBg);
  if (mousePresent != 0) MouseHide();

  int width = static_cast<int>(prompt.size() + text.size());
  // A 10-character prompt and a 20-cell field give width 30 and a frame from column 23 to 57: the
  // prompt fills 25 to 34, the field 36 to 55.
  int16_t leftCol = static_cast<int16_t>(40 - (width + 5) / 2);
  int16_t rightCol = static_cast<int16_t>(leftCol + width + 4);
  SavedScreen saved;
  SaveScreenRect(saved, topRow, leftCol, topRow + 5, rightCol, shadow);
  DrawWindow("", topRow, leftCol, topRow + 5, rightCol, windowAttr, shadow, frameStyle);

  SetColours(windowFg, windowBg);
  WriteAt(topRow + 1, leftCol + 2, prompt);
  if (mousePresent != 0) WriteAt(topRow, leftCol + 1, "[\xFE]");
  DrawButton(kOk, 0, topRow + 3, leftCol + 3, buttonAttr, windowAttr);
  DrawButton(kEsc, 0, topRow + 3, leftCol + 12, buttonAttr, windowAttr);

  // Tab, Up, Down and stray clicks commit before editing resumes; the Esc key
  // still gives back what the caller passed in.
  const std::string onEntry = text;
  int16_t fieldCol = static_cast<int16_t>(leftCol + prompt.size() + 3);
  int16_t clickRow = 0, clickCol = 0, endKey = 0;
  for (;;) {
    EditField(allowedSet, text, mousePresent, clickRow, clickCol, fillChar, topRow + 1, fieldCol,
              endKey, fieldAttr);
    if (mousePresent != 0) MouseShow();
    if (endKey == kKeyMouseClick) {
      // EditField has already committed the text on a click. A 27 from here leaves the loop
      // without reaching the restore below, so the edit is kept.
      endKey = static_cast<int16_t>(ClickAction(clickRow, clickCol, topRow, leftCol));
      if (endKey != 0) break;
    } else if (endKey == 13) {
      break;
    } else if (endKey == 27) {
      text = onEntry;
      break;
    }
  }

  if (mousePresent != 0) MouseHide();
  DrawButton(endKey == 13 ? kOk : kEsc, 1, topRow + 3, endKey == 13 ? leftCol + 3 : leftCol + 12,
             buttonAttr, windowAttr);
  if (mousePresent != 0) MouseShow();
  Pause(0.5);
  if (mousePresent != 0) MouseHide();
  RestoreScreenRect(saved);
}
