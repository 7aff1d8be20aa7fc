/*
 * Loads a file into one string and shows a window-sized part of it, kept as the position of the
 * top line and a count of columns hidden at the left. ViewTextFile repeats one cycle: WaitForEvent
 * turns a key or mouse action into a key code, Handle moves the position, and Draw repaints and
 * records where the text below the window starts. Handle uses that record to stop scrolling down,
 * so a Draw must come between two events. Line starts are found by searching for CR when needed,
 * and a CR is taken to be followed by LF.
 */
#include "ui/text_viewer.h"

#include <algorithm>

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "ui/console.h"
#include "ui/mouse.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace {
constexpr int kEsc = 27;
constexpr uint32_t kMaxTextBytes = 32000;

// The arrow boxes "[◄ ▲ ▼ ►]" and the close box "[■]".
const std::string kArrowBoxes = "[\x11 \x1E \x1F \x10]";
const std::string kCloseBox = "[\xFE]";

// Positions in the text are 1-based, as the movements are worked out.
struct View {
  std::string text;
  // topPos is where the top line starts and shift the number of columns hidden at the left. endPos
  // is where the first line below the window starts, or Length() once the text has run out.
  int topPos = 1, shift = 0, endPos = 1;
  int16_t top = 0, left = 0, bottom = 0, right = 0;
  int rows = 0, width = 0;
  int16_t mouse = 0, textColour = 15, background = 0;

  int Length() const { return static_cast<int>(text.size()); }
  // The position of the next CR at or after pos, or 0 when there is none.
  int NextCr(int pos) const {
    if (pos < 1) pos = 1;
    if (pos > Length()) return 0;
    size_t c = text.find('\r', pos - 1);
    return c == std::string::npos ? 0 : static_cast<int>(c) + 1;
  }
  // The line from pos up to the next CR, or to the end of the text.
  std::string LineAt(int pos) const {
    if (pos < 1 || pos > Length()) return std::string();
    // cr - pos leaves out the CR itself: in "ab\r\ncd" position 1 gives cr 3 and a line of 2
    // characters.
    int cr = NextCr(pos);
    return cr == 0 ? text.substr(pos - 1) : text.substr(pos - 1, cr - pos);
  }
};

void At(int16_t row, int16_t col) {
  MoveCursor(row, col);
  ShowCursor(0);
}

// One read of up to 32000 bytes; false when the file cannot be opened or read.
bool ReadText(const std::string& fileName, std::string& text) {
  dos::Services& dos = plat::M().Dos();
  int handle = 0;
  if (dos.Open(fileName, dos::kReadOnly, handle) != dos::kOk) return false;
  uint32_t length = 0, start = 0;
  // Seeking to the end yields the length; the second seek goes back to the start for reading.
  bool ok = dos.Seek(handle, 0, 2, length) == dos::kOk && dos.Seek(handle, 0, 0, start) == dos::kOk;
  uint16_t count = static_cast<uint16_t>(std::min(length, kMaxTextBytes));
  text.assign(count, '\0');
  uint16_t done = 0;
  while (ok && done < count) {
    uint16_t got = 0;
    ok = dos.Read(handle, text.data() + done, static_cast<uint16_t>(count - done), got) == dos::kOk;
    // A read of nothing ends the loop, and the resize below drops the part that was not filled.
    if (got == 0) break;
    done = static_cast<uint16_t>(done + got);
  }
  text.resize(done);
  dos.Close(handle);
  return ok;
}

// A tab becomes a single blank. Line breaks at the end go and one blank is added, so even an empty
// file gives a text of one character, and Draw has a blank at Length() to show on rows past the
// end.
void Prepare(std::string& text) {
  std::replace(text.begin(), text.end(), '\t', ' ');
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  text += ' ';
}

void Draw(View& v) {
  if (v.mouse != 0) MouseHide();
  SetColours(v.textColour, v.background);
  int p = v.topPos;
  for (int16_t row = v.top + 1; row <= v.bottom - 1; ++row) {
    // The padding keeps substr in range and wipes old text: "abc" with shift 5 and width 10
    // becomes 18 characters, of which ten blanks are written.
    std::string line = v.LineAt(p) + std::string(v.width + v.shift, ' ');
    At(row, static_cast<int16_t>(v.left + 2));
    WriteText(line.substr(v.shift, v.width));
    int cr = v.NextCr(p);
    p = cr != 0 ? cr + 2 : v.Length();
  }
  v.endPos = p;
}

// From the start of a line to the start of the line above it.
void LineBack(View& v) {
  // The line break above takes up topPos - 2 and topPos - 1, so the search starts before it: in
  // "ab\r\ncd\r\nef" from 9 it starts at 6, finds the CR at 3 and moves to 5.
  for (int c = v.topPos - 3; c >= 1; --c) {
    if (v.text[c - 1] == '\r') {
      v.topPos = c > 1 ? c + 2 : 1;
      return;
    }
  }
  v.topPos = 1;
}

bool LineForward(View& v) {
  int cr = v.NextCr(v.topPos);
  if (cr == 0) return false;
  v.topPos = cr + 2;
  return true;
}

// Polls the keyboard and the mouse until an event: a key code.
int WaitForEvent(const View& v) {
  for (;;) {
    if (KeyWaiting()) return KeyCodeOf(ReadKey());
    if (v.mouse == 0) continue;
    MouseShow();
    int16_t rightFlag = 0, leftFlag = 0, row = 0, col = 0;
    MouseRead(rightFlag, leftFlag, row, col);
    bool inside = row >= v.top && row <= v.bottom && col >= v.left && col <= v.right;
    if (row == v.top && col == v.left + 2) {
      if (MouseLeftClick() != 0) return kEsc;
    } else if (row == v.bottom && leftFlag != 0) {
      // The arrows act while the button is down, so holding one repeats.
      if (col == v.right - 3) return kKeyRight;
      if (col == v.right - 5) return kKeyDown;
      if (col == v.right - 7) return kKeyUp;
      if (col == v.right - 9) return kKeyLeft;
    } else if (!inside) {
      if (MouseLeftClick() != 0) return kEsc;
    }
  }
}

// Acts on one key; false for Esc.
bool Handle(View& v, int code) {
  switch (code) {
    case kEsc: return false;
    case kKeyDown:
      // Once the last line is in view endPos equals Length(), and Down stops there.
      if (v.endPos < v.Length()) LineForward(v);
      break;
    case kKeyUp:
      if (v.topPos > 1) LineBack(v);
      break;
    case kKeyPgDn:
      // One line less than a page, so the old bottom line becomes the top one. Without the endPos
      // test of Down, this can bring the last line to the top.
      for (int i = 0; i < v.rows - 1 && LineForward(v); ++i) {
      }
      break;
    case kKeyPgUp:
      for (int i = 0; i < v.rows - 1 && v.topPos > 1; ++i) LineBack(v);
      break;
    case kKeyHome:
      // The first Home only undoes the sideways shift; the next one goes to the start of the text.
      if (v.shift != 0) v.shift = 0;
      else v.topPos = 1;
      break;
    case kKeyEnd:
      // The first step back reaches the start of the last line, so with 10 rows it lands on the
      // ninth.
      v.topPos = v.Length();
      for (int i = 0; i < v.rows - 1 && v.topPos > 1; ++i) LineBack(v);
      break;
    case kKeyRight: ++v.shift; break;
    case kKeyLeft:
      if (v.shift > 0) --v.shift;
      break;
    default: Beep(); break;
  }
  return true;
}
}  // namespace

void SplitPath(const std::string& path, std::string& directory, std::string& name) {
  size_t last = path.find_last_of("\\:");
  if (last == std::string::npos) {
    directory.clear();
    name = path;
  } else {
    directory = path.substr(0, last + 1);
    name = path.substr(last + 1);
  }
}

void ViewTextFile(std::string fileName, int16_t mousePresent, int16_t textColour, int16_t topRow,
                  int16_t leftCol, int16_t bottomRow, int16_t rightCol, int16_t windowAttr,
                  int16_t shadow, int16_t frameStyle) {
  int16_t windowFg, windowBg;
  SplitAttribute(windowAttr, windowFg, windowBg);
  bool found = plat::M().Dos().FindFirst(fileName, 0) == dos::kOk;
  if (mousePresent != 0) MouseHide();
  if (!found) return;

  View v;
  std::string directory, name;
  SplitPath(fileName, directory, name);
  if (!ReadText(fileName, v.text)) return;
  Prepare(v.text);
  v.top = topRow;
  v.left = leftCol;
  v.bottom = bottomRow;
  v.right = rightCol;
  v.rows = bottomRow - topRow - 1;
  // Text runs from left + 2 to right - 2, leaving a blank column inside either side: columns 1 to
  // 80 give 76.
  v.width = std::max(0, rightCol - leftCol - 3);
  v.mouse = mousePresent;
  v.textColour = textColour;
  v.background = windowBg;

  std::string title = static_cast<int>(name.size()) >= v.width - 6 ? std::string() : name;
  SavedScreen saved;
  SaveScreenRect(saved, topRow, leftCol, bottomRow, rightCol, shadow);
  DrawWindow(title, topRow, leftCol, bottomRow, rightCol, windowAttr, shadow, frameStyle);
  if (mousePresent != 0) {
    SetColours(windowFg, windowBg);
    // The nine characters start at right - 10, which puts the arrows at right - 9, - 7, - 5 and -
    // 3, the columns WaitForEvent tests.
    At(bottomRow, static_cast<int16_t>(rightCol - 10));
    WriteText(kArrowBoxes);
    At(topRow, static_cast<int16_t>(leftCol + 1));
    WriteText(kCloseBox);
  }

  Draw(v);
  while (Handle(v, WaitForEvent(v))) Draw(v);
  // WaitForEvent may have left the pointer showing, so it is hidden before the cells are put back.
  if (mousePresent != 0) MouseHide();
  RestoreScreenRect(saved);
}
