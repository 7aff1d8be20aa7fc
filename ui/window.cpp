/*
 * Draws a framed, blank-filled box through cursor moves and text output, and splits or builds the
 * colour attributes it uses. DrawWindow paints from the top edge down and then recolours the
 * shadow, which lies outside the given rectangle. It does not keep what it covers, so a caller
 * that wants the old screen back must call SaveScreenRect first, with the same rectangle and
 * shadow.
 */
#include "ui/window.h"

#include "ui/console.h"

namespace {
struct FrameChars {
  char topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical, leftOfTitle, rightOfTitle;
};

// Code page 437 frame characters of styles 1 to 4; any other style is blank.
const FrameChars kFrames[] = {
    {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
    {'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3', '\xB4', '\xC3'},
    {'\xC9', '\xBB', '\xC8', '\xBC', '\xCD', '\xBA', '\xB5', '\xC6'},
    {'\xD5', '\xB8', '\xD4', '\xBE', '\xCD', '\xB3', '\xB5', '\xC6'},
    {'\xD6', '\xB7', '\xD3', '\xBD', '\xC4', '\xBA', '\xB4', '\xC3'},
};

const FrameChars& FrameOf(int16_t style) { return kFrames[(style >= 1 && style <= 4) ? style : 0]; }

void At(int16_t row, int16_t col) {
  MoveCursor(row, col);
  ShowCursor(0);
}

// A negative count would convert to a huge string size, so it gives an empty string instead.
std::string Repeat(char ch, int count) { return count > 0 ? std::string(count, ch) : std::string(); }
}  // namespace

// The low four bits are the foreground and the rest the background, so a blink bit stays with the
// background: 159 gives 15 and 9.
void SplitAttribute(int16_t attribute, int16_t& foreground, int16_t& background) {
  foreground = attribute & 15;
  background = ((attribute - foreground) / 16) & 255;
}

// The parts are added, not masked, so foreground must stay below 8 when intensity is 1, or it
// carries into the background. 7, 1, 1, 1 gives 7 + 16 + 8 + 128 = 159.
int16_t MakeAttribute(int16_t foreground, int16_t background, int16_t intensity, int16_t blink) {
  return static_cast<int16_t>(foreground + 16 * background + 8 * intensity + 128 * blink);
}

void DrawWindow(std::string& title, int16_t topRow, int16_t leftCol, int16_t bottomRow,
                int16_t rightCol, int16_t windowAttr, int16_t shadow, int16_t frameStyle) {
  int16_t fg, bg;
  SplitAttribute(windowAttr, fg, bg);
  SetColours(fg, bg);
  const FrameChars& f = FrameOf(frameStyle);
  int inner = rightCol - leftCol - 1;
  std::string h = Repeat(f.horizontal, inner);

  At(topRow, leftCol);
  if (title.empty()) {
    WriteText(std::string(1, f.topLeft) + h + f.topRight);
  } else {
    title = " " + title + " ";
    // The 2 counts the characters on either side of the title. "ABC" in columns 1 to 20 has inner
    // 18 and padded size 5, so d is 11, split 5 and 6; a title fits up to inner - 4 characters
    // before padding.
    int d = inner - (static_cast<int>(title.size()) + 2);
    int leftRun = d / 2;
    int rightRun = d - leftRun;
    WriteText(std::string(1, f.topLeft) + Repeat(f.horizontal, leftRun) + f.leftOfTitle + title +
              f.rightOfTitle + Repeat(f.horizontal, rightRun) + f.topRight);
  }
  std::string side = std::string(1, f.vertical) + Repeat(' ', inner) + f.vertical;
  for (int16_t row = topRow + 1; row <= bottomRow - 1; ++row) {
    At(row, leftCol);
    WriteText(side);
  }
  At(bottomRow, leftCol);
  WriteText(std::string(1, f.bottomLeft) + h + f.bottomRight);

  if (shadow != 1) return;
  // The shadow keeps the characters beneath it and only greys them.
  SetColours(7, 0);
  for (int16_t row = topRow + 1; row <= bottomRow + 1; ++row) {
    std::string two;
    two += static_cast<char>(CellCharacter(row, rightCol + 1));
    two += static_cast<char>(CellCharacter(row, rightCol + 2));
    At(row, rightCol + 1);
    WriteText(two);
  }
  // This strip starts two columns in from the left and meets the side strip at the corner.
  for (int16_t col = leftCol + 2; col <= rightCol + 1; ++col) {
    char ch = static_cast<char>(CellCharacter(bottomRow + 1, col));
    At(bottomRow + 1, col);
    WriteText(std::string(1, ch));
  }
}

void DrawWindow(const char* title, int16_t topRow, int16_t leftCol, int16_t bottomRow,
                int16_t rightCol, int16_t windowAttr, int16_t shadow, int16_t frameStyle) {
  // The other overload pads the title in place, so it needs a string it may change.
  std::string copy = title;
  DrawWindow(copy, topRow, leftCol, bottomRow, rightCol, windowAttr, shadow, frameStyle);
}
