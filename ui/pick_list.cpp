#include "ui/pick_list.h"

#include <algorithm>

#include "ui/console.h"
#include "ui/mouse.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace {
constexpr int kEnter = 13, kEsc = 27, kSpace = 32;

const std::string kCloseBox = "[\xFE]";
constexpr char kArrowUp = '\x18', kArrowDown = '\x19', kThumb = '\xDB', kTrack = '\xB0';

// Everything the open list holds between two events.
struct List {
  explicit List(std::vector<std::string>& list) : items(list) {}
  std::vector<std::string>& items;
  int n = 0, longest = 0, maxRows = 3, rows = 0, step = 0;
  bool allFit = true;
  int sel = 1, first = 1, last = 1;
  int16_t top = 0, left = 0, bottom = 0, right = 0;
  int16_t winFg = 0, winBg = 0, hiFg = 0, hiBg = 0;
  int16_t mouse = 0;
  unsigned char markChar = 0;
  bool follow = false;
  int16_t highlightRow = 0;
  int16_t pointerRow = 0, pointerCol = 0;  // of the last MouseRead
  std::vector<int> marked;                 // item numbers in the order they were marked
};

void At(int16_t row, int16_t col) {
  MoveCursor(row, col);
  ShowCursor(0);
}

std::string WithoutLeadingBlanks(const std::string& s) {
  size_t start = s.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : s.substr(start);
}

// An item is marked when its prefix is the mark: looking only at the prefix
// keeps an item whose own text holds the mark character intact.
bool IsMarked(const List& l, int k) {
  return l.markChar != 0 && !l.items[k].empty() &&
         static_cast<unsigned char>(l.items[k][0]) == l.markChar;
}

bool InListArea(const List& l, int16_t row, int16_t col) {
  return row > l.top && row < l.bottom && col > l.left && col < l.right;
}

bool InWindow(const List& l, int16_t row, int16_t col) {
  return row >= l.top && row <= l.bottom && col >= l.left && col <= l.right;
}

char ScrollBarChar(const List& l, int k) {
  if (k == l.first) return kArrowUp;
  if (k == l.last) return kArrowDown;
  int t = std::clamp(l.sel / l.step, 1, l.maxRows - 2);
  return k - l.first + 1 == t + 1 ? kThumb : kTrack;
}

void Draw(List& l) {
  if (l.mouse != 0) MouseHide();
  for (int k = l.first; k <= l.last; ++k) {
    int16_t row = static_cast<int16_t>(l.top + 1 + (k - l.first));
    std::string field = l.items[k];
    field.resize(std::max<size_t>(field.size(), l.longest + 2), ' ');
    if (k == l.sel) {
      SetColours(l.hiFg, l.hiBg);
      l.highlightRow = row;
    } else {
      SetColours(l.winFg, l.winBg);
    }
    At(row, static_cast<int16_t>(l.left + 1));
    WriteText(field);
    if (l.step != 0) {
      SetColours(l.winFg, l.winBg);
      At(row, l.right);
      WriteText(std::string(1, ScrollBarChar(l, k)));
    }
  }
}

// The frame's click zones; the first zone under the pointer decides.
int FrameEvent(const List& l, int16_t row, int16_t col) {
  const struct {
    int16_t row, col;
    int code;
  } zones[] = {
      {l.top, static_cast<int16_t>(l.left + 2), kEsc},
      {static_cast<int16_t>(l.top + 1), l.right, kKeyPgUp},
      {static_cast<int16_t>(l.bottom - 1), l.right, kKeyPgDn},
      {l.bottom, static_cast<int16_t>(l.left + 2), kEsc},
  };
  for (const auto& zone : zones)
    if (zone.row == row && zone.col == col) return MouseLeftClick() != 0 ? zone.code : 0;
  return 0;
}

// Polls the keyboard and the mouse until an event: a key code.
int WaitForEvent(List& l) {
  for (;;) {
    if (KeyWaiting()) return KeyCodeOf(ReadKey());
    if (l.mouse == 0) continue;
    if (l.follow) {
      MouseMoveTo(l.highlightRow, l.pointerCol);
      l.follow = false;
    }
    MouseShow();
    int16_t right = 0, left = 0, row = 0, col = 0;
    MouseRead(right, left, row, col);
    l.pointerRow = row;
    l.pointerCol = col;
    if (InListArea(l, row, col)) {
      MouseHide();
      // The item under the pointer before any click test: a press that came
      // in the same read as the move onto the item (a touchpad tap, a quick
      // move and click) acts on that item, not on the one highlighted before.
      l.sel = l.first + (row - l.top - 1);
      if (MouseRightClick() != 0) {
        if (l.markChar != 0) return kSpace;
      } else if (MouseLeftClick() != 0) {
        return kEnter;
      }
      Draw(l);
    } else if (InWindow(l, row, col)) {
      if (int code = FrameEvent(l, row, col); code != 0) return code;
    } else if (MouseLeftClick() != 0) {
      return kEsc;
    }
  }
}

unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

void SearchLetter(List& l, int letter) {
  auto matches = [&](int k) {
    return l.items[k].size() > 1 && Upper(l.items[k][1]) == Upper(static_cast<unsigned char>(letter));
  };
  int found = 0;
  for (int k = l.sel + 1; k <= l.n && found == 0; ++k)
    if (matches(k)) found = k;
  for (int k = 1; k <= l.sel && found == 0; ++k)
    if (matches(k)) found = k;
  if (found == 0 || found == l.sel) {
    Beep();
    return;
  }
  l.sel = found;
  if (!l.allFit) {
    l.first = std::min(l.sel, l.n - l.maxRows + 1);
    l.last = l.first + l.maxRows - 1;
  }
}

void ShiftPage(List& l, int by) {
  l.sel += by;
  l.first += by;
  l.last += by;
}

void MoveUp(List& l) {
  if (l.sel > l.first) --l.sel;
  else if (l.allFit) l.sel = l.last;
  else if (l.first > 1) ShiftPage(l, -1);
}

void MoveDown(List& l) {
  if (l.sel < l.last) ++l.sel;
  else if (l.allFit) l.sel = l.first;
  else if (l.last < l.n) ShiftPage(l, 1);
}

void PageUp(List& l) {
  if (l.allFit) {
    l.sel = 1;
  } else if (l.first - (l.maxRows - 1) >= 1) {
    ShiftPage(l, -(l.maxRows - 1));
  } else {
    l.sel = 1;
    l.first = 1;
    l.last = l.maxRows;
  }
}

void PageDown(List& l) {
  if (l.allFit) {
    l.sel = l.n;
  } else if (l.last + l.maxRows - 1 <= l.n) {
    ShiftPage(l, l.maxRows - 1);
  } else {
    l.sel = l.n;
    l.last = l.n;
    l.first = l.n - l.maxRows + 1;
  }
}

// The result of mark mode is rebuilt from the marked items in marking order,
// so unmarking one item never cuts into the text of another.
void ToggleMark(List& l, std::string& result) {
  std::string& item = l.items[l.sel];
  if (!IsMarked(l, l.sel)) {
    item = static_cast<char>(l.markChar) + DropLeading(item, 1);
    l.marked.push_back(l.sel);
  } else {
    l.marked.erase(std::remove(l.marked.begin(), l.marked.end(), l.sel), l.marked.end());
    item = " " + DropLeading(item, 1);
  }
  result.clear();
  for (int k : l.marked) result += l.items[k];
}

// Acts on one event; true when the list closes.
bool Handle(List& l, int code, std::string& result) {
  if (l.mouse != 0 && InListArea(l, l.pointerRow, l.pointerCol)) {
    // Out of the way while the keys move the highlight; put back on it at
    // the next poll.
    l.follow = true;
    MouseMoveTo(1, 1);
  }
  if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z')) {
    SearchLetter(l, code);
    return false;
  }
  switch (code) {
    case kEnter:
      if (l.markChar == 0) result = WithoutLeadingBlanks(l.items[l.sel]);
      return true;
    case kEsc:
      result.clear();
      return true;
    case kSpace:
      if (l.markChar != 0) {
        ToggleMark(l, result);
        MoveDown(l);
      }
      break;
    case kKeyUp: MoveUp(l); break;
    case kKeyDown: MoveDown(l); break;
    case kKeyPgUp: PageUp(l); break;
    case kKeyPgDn: PageDown(l); break;
    case kKeyHome: l.sel = l.first; break;
    case kKeyEnd: l.sel = l.last; break;
    default: break;
  }
  return false;
}

void Open(List& l, int16_t initialItem) {
  // A negative number names no item: it starts on item 1 like 0 does.
  if (initialItem >= 1 && initialItem <= l.n) {
    l.sel = initialItem;
    if (l.allFit) {
      l.first = 1;
      l.last = l.n;
    } else if (l.sel + l.maxRows - 1 <= l.n) {
      l.first = l.sel;
      l.last = l.sel + l.maxRows - 1;
    } else {
      l.first = l.n - l.maxRows + 1;
      l.last = l.n;
    }
  } else {
    l.sel = 1;
    l.first = 1;
    l.last = l.rows;
  }
}

void Close(List& l) {
  for (int k = 1; k <= l.n; ++k)
    l.items[k] = IsMarked(l, k) ? DropLeading(l.items[k], 1) : WithoutLeadingBlanks(l.items[k]);
  if (l.follow) MouseMoveTo(l.highlightRow, l.pointerCol);
  if (l.mouse != 0) MouseHide();
}
}  // namespace

std::string DropLeading(const std::string& s, int16_t k) {
  if (k >= 0 && s.size() > static_cast<size_t>(k)) return s.substr(k);
  return s;
}

void PickList(std::vector<std::string>& items, std::string& result, std::string& title,
              const int16_t& mousePresent, const int16_t& maxRows, const int16_t& markChar,
              const int16_t& centre, const int16_t& initialItem, const int16_t& highlightAttr,
              const int16_t& windowAttr, int16_t& topRow, int16_t& leftCol, const int16_t& shadow,
              const int16_t& frameStyle) {
  List l(items);
  SplitAttribute(windowAttr, l.winFg, l.winBg);
  SplitAttribute(highlightAttr, l.hiFg, l.hiBg);
  l.mouse = mousePresent;
  l.markChar = static_cast<unsigned char>(markChar);
  if (mousePresent != 0) MouseHide();

  while (l.n + 1 < static_cast<int>(items.size()) && !items[l.n + 1].empty()) ++l.n;
  for (int k = 1; k <= l.n; ++k) l.longest = std::max(l.longest, static_cast<int>(items[k].size()));
  result.clear();
  // Nothing to choose from: there is no item a highlight could stand on.
  if (l.n == 0) return;
  for (int k = 1; k <= l.n; ++k) items[k] = " " + items[k];

  // A scrolling list needs its two arrow rows and one more; fewer would
  // leave the scroll bar without a track (and its step undefined).
  l.maxRows = std::max<int>(maxRows, 3);
  l.allFit = l.n <= l.maxRows - 1;
  l.rows = l.allFit ? l.n : l.maxRows;
  l.step = l.allFit ? 0 : l.n / (l.maxRows - 2);

  if (centre != 0) {
    leftCol = static_cast<int16_t>(40 - (l.longest + 3) / 2);
    topRow = static_cast<int16_t>((25 - l.rows) / 2);
  }
  l.top = topRow;
  l.left = leftCol;
  l.right = static_cast<int16_t>(leftCol + l.longest + 3);
  l.bottom = static_cast<int16_t>(topRow + l.rows + 1);

  SavedScreen saved;
  SaveScreenRect(saved, l.top, l.left, l.bottom, l.right, shadow);
  DrawWindow(title, l.top, l.left, l.bottom, l.right, windowAttr, shadow, frameStyle);
  if (mousePresent != 0) {
    bool room = title.empty() || l.right - l.left >= static_cast<int>(title.size()) + 12;
    SetColours(l.winFg, l.winBg);
    At(room ? l.top : l.bottom, static_cast<int16_t>(l.left + 1));
    WriteText(kCloseBox);
  }
  Open(l, initialItem);

  Draw(l);
  while (!Handle(l, WaitForEvent(l), result)) Draw(l);
  Close(l);
  RestoreScreenRect(saved);
}
