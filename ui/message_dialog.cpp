/*
 * Shows a message over three framed buttons and turns a key or mouse action into an answer.
 * MessageDialog saves the screen, then loops: it draws the buttons with the current focus, waits
 * in WaitForEvent, and either moves the focus or plays the chosen button and ends. The focus runs
 * from 1 to 3 and is shared with WaitForEvent, which changes it when the mouse points at a button.
 */
#include "ui/message_dialog.h"

#include "ui/console.h"
#include "ui/mouse.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace {
constexpr int16_t kButtonCol = 26;
constexpr int16_t kNoCol = 37;
constexpr int16_t kCancelCol = 44;

// Code page 437 pieces of the button faces.
const std::string kEnterSymbol = "<\xC4\xC4\xC4\xC4\xD9";  // "<────┘"

struct Frame {
  const char *topLeft, *topRight, *bottomLeft, *bottomRight, *horizontal, *vertical;
};
const Frame kSingle = {"\xDA", "\xBF", "\xC0", "\xD9", "\xC4", "\xB3"};
const Frame kDouble = {"\xC9", "\xBB", "\xC8", "\xBC", "\xCD", "\xBA"};

std::string Run(const char* piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// The three rows of one button around `label`, which has `width` cells.
struct Face {
  std::string top, middle, bottom;
};
Face FaceOf(const Frame& f, const std::string& label) {
  // The width counts one blank on each side of the label; the two frame pieces come on top, so
  // "No" makes a face of 6 cells.
  int width = static_cast<int>(label.size()) + 2;
  return {std::string(f.topLeft) + Run(f.horizontal, width) + f.topRight,
          std::string(f.vertical) + " " + label + " " + f.vertical,
          std::string(f.bottomLeft) + Run(f.horizontal, width) + f.bottomRight};
}

const std::string kLabels[3] = {kEnterSymbol, "No", "CANCEL"};
// These columns must match the rows DrawButtons builds: faces of 10, 6 and 10 cells with one-cell
// gaps, starting at 26, 37 and 44.
const int16_t kCols[3] = {kButtonCol, kNoCol, kCancelCol};

void WriteAt(int16_t row, int16_t col, const std::string& text) {
  MoveCursor(row, col);
  ShowCursor(0);
  WriteText(text);
}

// The three button rows with the focused button double-framed.
void DrawButtons(int16_t topRow, int focus, int buttons = 3) {
  Face rows{};
  for (int b = 0; b < buttons; ++b) {
    // A focus of 0 matches no button, so all of them get the single frame.
    Face face = FaceOf(b + 1 == focus ? kDouble : kSingle, kLabels[b]);
    const char* gap = b == 0 ? "" : " ";
    rows.top += gap + face.top;
    rows.middle += gap + face.middle;
    rows.bottom += gap + face.bottom;
  }
  WriteAt(topRow + 2, kButtonCol, rows.top);
  WriteAt(topRow + 3, kButtonCol, rows.middle);
  WriteAt(topRow + 4, kButtonCol, rows.bottom);
}

void DrawPressed(int16_t topRow, int focus) {
  Face face = FaceOf(kDouble, kLabels[focus - 1]);
  WriteAt(topRow + 2, kCols[focus - 1], face.top);
  WriteAt(topRow + 3, kCols[focus - 1], face.middle);
  WriteAt(topRow + 4, kCols[focus - 1], face.bottom);
}

int FocusAtColumn(int16_t col) {
  // The ranges cover whole faces, frames included. The gaps at columns 36 and 43 give 0.
  if (col >= 26 && col <= 35) return 1;
  if (col >= 37 && col <= 42) return 2;
  if (col >= 44 && col <= 53) return 3;
  return 0;
}

enum class Poll { Key, Redraw };

// One waiting pass after another until a key is taken (returned in keyCode)
// or a mouse press asks for the buttons to be redrawn.
Poll WaitForEvent(int16_t mousePresent, int16_t topRow, int& focus, int& keyCode) {
  for (;;) {
    if (KeyWaiting()) {
      keyCode = KeyCodeOf(ReadKey());
      return Poll::Key;
    }
    if (mousePresent == 0) continue;
    MouseShow();
    // MouseRead sets the flags but never clears them, so they start from 0 on each pass; otherwise
    // an earlier press would still count.
    int16_t right = 0, left = 0, row = 0, col = 0;
    MouseRead(right, left, row, col);
    if (left != 0 && row >= topRow + 2 && row <= topRow + 4) {
      int target = FocusAtColumn(col);
      if (MouseLeftClick() == 1) {
        // A quick click on a button chooses it, whatever had the focus: a
        // tap on "No" must never answer with the accept button. Elsewhere
        // on the rows it acts as Enter on the focused button.
        if (target != 0) focus = target;
        keyCode = 13;
        MouseHide();
        return Poll::Key;
      }
      // The button is still held after the click test, so this press only moves the focus and does
      // not choose.
      if (target != 0) {
        focus = target;
        MouseHide();
        return Poll::Redraw;
      }
    } else if (right != 0) {
      MouseHide();
      keyCode = 27;
      return Poll::Key;
    }
  }
}
}  // namespace

void MessageDialog(const std::string& message, int16_t mousePresent, int16_t& answer, int16_t topRow,
                   int16_t buttonColour, int16_t pressedColour, int16_t windowAttr, int16_t shadow,
                   int16_t frameStyle) {
  int16_t windowFg, windowBg;
  SplitAttribute(windowAttr, windowFg, windowBg);
  if (mousePresent != 0) MouseHide();

  int length = static_cast<int>(message.size());
  // The buttons span columns 26 to 53, so the window is at least 32 wide, from 24 to 55. A
  // 40-character message gives width 44, a window from 18 to 61 and text from 20 to 59.
  int width = length <= 28 ? 32 : length + 4;
  int16_t leftCol = static_cast<int16_t>(40 - width / 2);
  int16_t rightCol = static_cast<int16_t>(39 + width / 2);
  SavedScreen saved;
  SaveScreenRect(saved, topRow, leftCol, topRow + 5, rightCol, shadow);
  DrawWindow("", topRow, leftCol, topRow + 5, rightCol, windowAttr, shadow, frameStyle);

  int focus = 1;
  SetColours(windowFg, windowBg);
  WriteAt(topRow + 1, static_cast<int16_t>(40 - length / 2), message);

  for (bool done = false; !done;) {
    SetColours(buttonColour, windowBg);
    DrawButtons(topRow, focus);
    int keyCode = 0;
    if (WaitForEvent(mousePresent, topRow, focus, keyCode) == Poll::Redraw) continue;
    if (mousePresent != 0) MouseHide();
    switch (keyCode) {
      case 13:
        SetColours(pressedColour, windowBg);
        DrawPressed(topRow, focus);
        // Focus 1 writes nothing, which leaves the caller's preset as the answer.
        if (focus == 2) answer = kAnswerNo;
        if (focus == 3) answer = kAnswerCancel;
        done = true;
        break;
      case 27:
        SetColours(buttonColour, windowBg);
        // Takes the double frame off whichever button had the focus. CANCEL is left out because
        // DrawPressed draws it next in the pressed colour.
        DrawButtons(topRow, 0, 2);
        SetColours(pressedColour, windowBg);
        DrawPressed(topRow, 3);
        answer = kAnswerCancel;
        done = true;
        break;
      case kKeyLeft:
        // The focus wraps round at both ends; the new one shows when the loop draws the buttons
        // again.
        focus = focus == 1 ? 3 : focus - 1;
        break;
      case kKeyRight:
        focus = focus == 3 ? 1 : focus + 1;
        break;
      default:
        Beep();
        break;
    }
  }
  Pause(0.5);
  RestoreScreenRect(saved);
}
