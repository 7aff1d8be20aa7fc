/*
 * Edits a fixed-width line of text in place on the screen. EditField works on a padded copy held
 * in a Field, takes one key code at a time from NextKey, changes the copy and redraws it, and
 * writes the caller's text only on an ending other than Esc. The copy keeps its length throughout,
 * so a cell's index plus the left column is its screen column.
 */
#include "ui/field_editor.h"

#include "platform/machine/machine.h"
#include "ui/console.h"
#include "ui/mouse.h"
#include "ui/window.h"

namespace {
// Small and capital code page 437 letters: ä ö ü é ñ å ç and their capitals.
const unsigned char kSmall437[] = {0x84, 0x94, 0x81, 0x82, 0xA4, 0x86, 0x87};
// Each capital stands at the index of its small letter, because the conversions search one table
// and answer from the other; both loops count on seven entries.
const unsigned char kCapital437[] = {0x8E, 0x99, 0x9A, 0x90, 0xA5, 0x8F, 0x80};

struct Field {
  std::string work;  // exactly W cells, the used text then fill characters
  char fill;
  int16_t row, col, fg, bg;
  int16_t mousePresent;

  int Width() const { return static_cast<int>(work.size()); }
  // Counts up to the last cell that differs from the fill, so a fill character between others
  // counts: with '_' as fill, "A_B__" gives 3.
  int Used() const {
    size_t end = work.find_last_not_of(fill);
    return end == std::string::npos ? 0 : static_cast<int>(end) + 1;
  }
  void Draw() const {
    if (mousePresent != 0) MouseHide();
    SetColours(fg, bg);
    MoveCursor(row, col);
    WriteText(work);
  }
  // Removes the cell at index and lets a fill character in at the end.
  void RemoveAt(int index) {
    // Erasing and appending together keep the width: "ABC_" without index 1 becomes "AC__". The
    // index must lie inside the field, which both callers check first.
    work.erase(static_cast<size_t>(index), 1);
    work.push_back(fill);
  }
};

std::string WithoutTrailingSpaces(const std::string& text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Only trailing spaces turn into fill: "A B  " with '_' becomes "A B__".
std::string WorkingCopyOf(const std::string& text, char fill) {
  std::string used = WithoutTrailingSpaces(text);
  return used + std::string(text.size() - used.size(), fill);
}

// Drops the trailing fill, then the leading spaces, and pads back to the old width: " AB__" with
// '_' as fill becomes "AB   ".
std::string Committed(const std::string& work, char fill) {
  size_t end = work.find_last_not_of(fill);
  std::string used = end == std::string::npos ? std::string() : work.substr(0, end + 1);
  size_t start = used.find_first_not_of(' ');
  used = start == std::string::npos ? std::string() : used.substr(start);
  return used + std::string(work.size() - used.size(), ' ');
}

unsigned char ByMarker(char marker, unsigned char ch) {
  if (marker == kUpperCaseMarker) return UpperCase437(ch);
  if (marker == kLowerCaseMarker) return LowerCase437(ch);
  return ch;
}

void ShowCursorOfMode(int16_t visible) {
  // Overwrite typing gets the tall cursor, insert typing the thin one.
  if (InsertToggleOn() == 1)
    ShowCursor(visible, 0, 13);
  else
    ShowCursor(visible, 11, 12);
}

// Polls the keyboard and, with a mouse, the left button, until one of them
// gives a key code.
int NextKey(int16_t mousePresent, int16_t& clickRow, int16_t& clickCol) {
  for (;;) {
    if (KeyWaiting()) return KeyCodeOf(ReadKey());
    if (mousePresent == 0) continue;
    MouseShow();
    int16_t right = 0, left = 0, pointerRow = 0, pointerCol = 0;
    MouseRead(right, left, pointerRow, pointerCol);
    if (MouseLeftClick() == 1) {
      // The cell comes from the read before the click test, so pointer movement during that test's
      // pause does not change it.
      clickRow = pointerRow;
      clickCol = pointerCol;
      return kKeyMouseClick;
    }
  }
}
}  // namespace

unsigned char UpperCase437(unsigned char ch) {
  if (ch >= 'a' && ch <= 'z') return static_cast<unsigned char>(ch - 'a' + 'A');
  for (int i = 0; i < 7; ++i)
    if (ch == kSmall437[i]) return kCapital437[i];
  return ch;
}

unsigned char LowerCase437(unsigned char ch) {
  if (ch >= 'A' && ch <= 'Z') return static_cast<unsigned char>(ch - 'A' + 'a');
  for (int i = 0; i < 7; ++i)
    if (ch == kCapital437[i]) return kSmall437[i];
  return ch;
}

int16_t InsertToggleOn() { return plat::M().InsertToggle() ? 1 : 0; }

void EditField(const std::string& allowedSet, std::string& text, int16_t mousePresent,
               int16_t& clickRow, int16_t& clickCol, int16_t fillChar, int16_t row, int16_t col,
               int16_t& endKey, int16_t fieldAttr) {
  Field f;
  SplitAttribute(fieldAttr, f.fg, f.bg);
  f.fill = static_cast<char>(fillChar);
  f.row = row;
  f.col = col;
  f.mousePresent = mousePresent;
  f.work = WorkingCopyOf(text, f.fill);
  f.Draw();
  const int width = f.Width();
  // The cursor starts after the text and stays between col and col + width. The upper end is one
  // cell past the field, where nothing can be typed and the cursor is hidden.
  int cursor = col + static_cast<int>(WithoutTrailingSpaces(text).size());
  const char marker = allowedSet.empty() ? '\0' : allowedSet[0];

  for (;;) {
    MoveCursor(row, static_cast<int16_t>(cursor));
    if (cursor == col + width)
      ShowCursor(0);
    else
      ShowCursorOfMode(1);

    int key = NextKey(mousePresent, clickRow, clickCol);
    switch (key) {
      case 8:
        if (cursor > col) {
          f.RemoveAt(cursor - 1 - col);
          --cursor;
          f.Draw();
        }
        break;
      case 13:
      case 9:
      case kKeyUp:
      case kKeyDown:
      case kKeyMouseClick:
        text = Committed(f.work, f.fill);
        endKey = static_cast<int16_t>(key);
        return;
      case 27:
        // The caller's text has not been touched yet, so it serves to undo this call's edits on
        // the screen.
        f.work = WorkingCopyOf(text, f.fill);
        f.Draw();
        endKey = 27;
        return;
      case kKeyHome:
        cursor = col;
        break;
      case kKeyLeft:
        if (cursor > col) --cursor;
        break;
      case kKeyRight:
        if (cursor < col + f.Used()) ++cursor;
        break;
      case kKeyEnd:
        cursor = col + f.Used();
        break;
      case kKeyIns:
        // The keyboard has flipped the toggle already; the cursor follows it
        // at once, and stays hidden past the field.
        ShowCursorOfMode(cursor < col + width ? 1 : 0);
        break;
      case kKeyDel:
        if (cursor < col + width) {
          f.RemoveAt(cursor - col);
          f.Draw();
        }
        break;
      default:
        if (key >= 32 && key <= 254) {
          if (cursor >= col + width) break;
          char typed = static_cast<char>(ByMarker(marker, static_cast<unsigned char>(key)));
          // The search comes after the case conversion, so with the capitals marker the set needs
          // only capitals: a typed 'a' is looked up as 'A'.
          if (allowedSet.find(typed) == std::string::npos) break;
          size_t at = static_cast<size_t>(cursor - col);
          // The toggle is read afresh for each character. Typing X at index 1 of "ABCD" gives
          // "AXCD" with the toggle on and "AXBC" with it off.
          if (InsertToggleOn() == 1) {
            f.work[at] = typed;
          } else {
            // Insert: the last cell's character drops out of the field.
            f.work.insert(at, 1, typed);
            f.work.pop_back();
          }
          ++cursor;
          f.Draw();
        } else {
          Beep();
        }
        break;
    }
  }
}
