// The pick list on the emulated machine: its window, the keys, the letter
// search, scrolling, the mouse and mark mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/recording_machine.h"
#include "ui/console.h"
#include "ui/pick_list.h"

namespace {

constexpr int kEnter = 13, kEsc = 27, kSpace = 32;
constexpr int kUp = -72, kDown = -80, kPgUp = -73, kPgDn = -81, kHome = -71, kEnd = -79, kF1 = -59;
constexpr uint8_t kHighlight = 0x0E, kWindow = 0x4F, kShadow = 0x07;

// The arguments of a call; the defaults are those of the menu's copy-option list.
struct Args {
  std::string title;
  int16_t mouse = 0, maxRows = 9, markChar = 0, centre = 0, initial = 8;
  int16_t highlight = 14, window = 79, top = 8, left = 40, shadow = 1, frame = 1;
};

std::vector<std::string> List(std::vector<std::string> texts) {
  texts.insert(texts.begin(), "");
  texts.push_back("");
  return texts;
}

const std::vector<std::string> kCopyOptions = List({"DELETE", "NO DELETE"});

// Item k is a letter (A to Z, then A again) and the number: A01 ... D30.
std::vector<std::string> Numbered(int count) {
  std::vector<std::string> texts;
  for (int k = 1; k <= count; ++k) {
    std::string number = std::to_string(k);
    texts.push_back(std::string(1, static_cast<char>('A' + (k - 1) % 26)) +
                    (k < 10 ? "0" : "") + number);
  }
  return List(texts);
}

std::string Describe(const std::vector<int>& keys) {
  std::string out;
  for (int k : keys) out += std::to_string(k) + " ";
  return out;
}

class PickListTest : public RecordingTest {
 protected:
  void Keys(const std::vector<int>& keys) {
    for (int k : keys) {
      if (k < 0) machine.ExtendedKey(static_cast<uint8_t>(-k));
      else machine.Key(static_cast<uint8_t>(k));
    }
  }
  std::string Pick(std::vector<std::string>& items, Args& a) {
    std::string result = "?";
    PickList(items, result, a.title, a.mouse, a.maxRows, a.markChar, a.centre, a.initial, a.highlight,
             a.window, a.top, a.left, a.shadow, a.frame);
    return result;
  }
  std::string Pick(std::vector<std::string>& items) {
    Args a;
    return Pick(items, a);
  }
  // The screen row whose list field (from column 41) has the highlight.
  static int HighlightRow(const ScreenPicture& p, int top, int rows) {
    for (int row = top + 1; row <= top + rows; ++row)
      if (p.Attr(row, 41) == kHighlight) return row;
    return 0;
  }
  // The characters of the scroll bar column from the list's first row.
  static std::string Column(const ScreenPicture& p, int col, int top, int rows) {
    std::string out;
    for (int row = top + 1; row <= top + rows; ++row) out += static_cast<char>(p.Char(row, col));
    return out;
  }
};

TEST_F(PickListTest, TheCopyOptionListOpensBesideTheMenuAndPutsTheScreenBack) {
  FillScreenWithPattern();
  auto before = machine.VisibleCells();
  std::vector<std::string> items = kCopyOptions;
  Keys({kEnter});
  EXPECT_EQ(Pick(items), "DELETE");
  EXPECT_EQ(machine.VisibleCells(), before);
  EXPECT_EQ(items, kCopyOptions);

  const ScreenPicture p = machine.KeyReads().at(0);
  EXPECT_EQ(p.Text(8, 40, 13), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF") << "no close box without a mouse";
  EXPECT_EQ(p.Text(9, 40, 13), "\xB3 DELETE    \xB3");
  EXPECT_EQ(p.Text(10, 40, 13), "\xB3 NO DELETE \xB3");
  EXPECT_EQ(p.Text(11, 40, 13), "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
  for (int col = 41; col <= 51; ++col) {
    EXPECT_EQ(p.Attr(9, col), kHighlight) << col;
    EXPECT_EQ(p.Attr(10, col), kWindow) << col;
  }
  EXPECT_EQ(p.Attr(9, 40), kWindow);
  EXPECT_EQ(p.Attr(11, 52), kWindow);
  // The shadow keeps the characters under it and greys them.
  const uint8_t* under = before.data();
  for (int row = 9; row <= 12; ++row)
    for (int col = 53; col <= 54; ++col) {
      EXPECT_EQ(p.Attr(row, col), kShadow) << row << "," << col;
      EXPECT_EQ(p.Char(row, col), under[(row - 1) * 160 + (col - 1) * 2]);
    }
  for (int col = 42; col <= 52; ++col) EXPECT_EQ(p.Attr(12, col), kShadow) << col;
  EXPECT_EQ(p.Attr(12, 41), under[11 * 160 + 40 * 2 + 1]) << "the shadow starts two columns in";
  EXPECT_FALSE(p.cursor_visible);
}

struct KeyCase {
  std::vector<std::string> items;
  std::vector<int> keys;
  std::string expected;
};

TEST_F(PickListTest, KeysChooseInAFittingList) {
  const std::vector<std::string> fruit = List({"Apple", "banana", "Avocado", "Cherry"});
  const KeyCase cases[] = {
      {kCopyOptions, {kEnter}, "DELETE"},
      {kCopyOptions, {kDown, kEnter}, "NO DELETE"},
      {kCopyOptions, {kEsc}, ""},
      {kCopyOptions, {kDown, kDown, kEnter}, "DELETE"},  // wraps to the top
      {kCopyOptions, {kUp, kEnter}, "NO DELETE"},        // wraps to the bottom
      {kCopyOptions, {kEnd, kEnter}, "NO DELETE"},
      {kCopyOptions, {kDown, kHome, kEnter}, "DELETE"},
      {kCopyOptions, {kPgDn, kEnter}, "NO DELETE"},
      {kCopyOptions, {kDown, kPgUp, kEnter}, "DELETE"},
      {kCopyOptions, {kF1, kSpace, kEnter}, "DELETE"},
      {kCopyOptions, {'n', kEnter}, "NO DELETE"},
      {kCopyOptions, {'N', kEnter}, "NO DELETE"},
      {fruit, {'a', kEnter}, "Avocado"},
      {fruit, {'a', 'A', kEnter}, "Apple"},  // the search wraps round
      {fruit, {'B', kEnter}, "banana"},
      {fruit, {kEnd, 'c', kEnter}, "Cherry"},  // c is the highlighted item: stays
      {List({"  LEAD", "X"}), {kEnter}, "LEAD"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(Describe(c.keys) + "over " + c.items[1]);
    std::vector<std::string> items = c.items;
    Keys(c.keys);
    EXPECT_EQ(Pick(items), c.expected);
    EXPECT_EQ(machine.KeysLeft(), 0u);
    for (size_t k = 1; k + 1 < items.size(); ++k)
      EXPECT_EQ(items[k], c.items[k].substr(c.items[k].find_first_not_of(' '))) << k;
  }
}

TEST_F(PickListTest, FirstLetterSearchBeepsWhenNothingElseMatches) {
  std::vector<std::string> items = kCopyOptions;
  Keys({'n', 'n', 'x', kEsc});
  EXPECT_EQ(Pick(items), "");
  std::string kinds;
  std::vector<int> highlight;
  for (const ScreenPicture& p : machine.pictures) {
    if (p.kind == ScreenPicture::kKeyRead) {
      kinds += 'K';
      highlight.push_back(HighlightRow(p, 8, 2));
    }
    if (p.kind == ScreenPicture::kBeep) kinds += 'B';
  }
  // n moves without a beep; the second n and the x beep.
  EXPECT_EQ(kinds, "KKBKBK");
  EXPECT_EQ(highlight, (std::vector<int>{9, 10, 10, 10}));
}

TEST_F(PickListTest, AListOfExactlyMaxRowsItemsScrolls) {
  std::vector<std::string> items = Numbered(9);
  Keys({kPgDn, kEnter});
  Args a;
  a.initial = 0;
  EXPECT_EQ(Pick(items, a), "I09");
  auto reads = machine.KeyReads();
  // Nine rows at 9-17, frame at rows 8 and 18, right frame line at column 46.
  EXPECT_EQ(reads[0].Char(18, 40), 0xC0);
  EXPECT_EQ(Column(reads[0], 46, 8, 9), "\x18\xDB\xB0\xB0\xB0\xB0\xB0\xB0\x19");
  EXPECT_EQ(Column(reads[1], 46, 8, 9), "\x18\xB0\xB0\xB0\xB0\xB0\xB0\xDB\x19");
  EXPECT_EQ(HighlightRow(reads[1], 8, 9), 17);
  EXPECT_EQ(reads[0].Attr(9, 46), kWindow);
}

TEST_F(PickListTest, AScrollingListMovesItsPageAndDoesNotWrap) {
  const KeyCase cases[] = {
      {Numbered(9), {kUp, kEnter}, "A01"},
      {Numbered(9), {kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kEnter}, "I09"},
      {Numbered(30), {kPgDn, kEnter}, "I09"},
      {Numbered(30), {kPgDn, kPgDn, kPgDn, kPgDn, kEnter}, "D30"},
      {Numbered(30), {kPgDn, kPgUp, kEnter}, "A01"},
      {Numbered(30), {kEnd, kEnter}, "I09"},
      {Numbered(30), {kEnd, kDown, kHome, kEnter}, "B02"},
      // Pages that end exactly on the list's ends still move by whole pages.
      {Numbered(17), {kPgDn, kEnter}, "I09"},
      {Numbered(17), {kPgDn, kDown, kPgUp, kEnter}, "B02"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(Describe(c.keys) + "over " + std::to_string(c.items.size() - 2) + " items");
    std::vector<std::string> items = c.items;
    Keys(c.keys);
    Args a;
    a.initial = 0;
    EXPECT_EQ(Pick(items, a), c.expected);
  }
}

struct PageCase {
  std::vector<int> keys;
  std::string topItem;  // the item on the first list row
  int highlightRow;
  std::string bar;      // the scroll bar column, rows 9-17
};

TEST_F(PickListTest, ThirtyItemsOpenOnTheLastPageAroundTheInitialItem) {
  // Step 30 \ 7 = 4: the thumb stands on list row (Sel \ 4, limited to 1-7) + 1.
  const PageCase cases[] = {
      {{}, "V22", 12, "\x18\xB0\xB0\xB0\xB0\xB0\xDB\xB0\x19"},
      {{kHome}, "V22", 9, "\x18\xB0\xB0\xB0\xB0\xDB\xB0\xB0\x19"},
      {{kEnd}, "V22", 17, "\x18\xB0\xB0\xB0\xB0\xB0\xB0\xDB\x19"},
      {{kPgUp}, "N14", 12, "\x18\xB0\xB0\xB0\xDB\xB0\xB0\xB0\x19"},
      {{kUp, kUp, kUp, kUp}, "U21", 9, "\x18\xB0\xB0\xB0\xB0\xDB\xB0\xB0\x19"},
      {{'c'}, "V22", 16, "\x18\xB0\xB0\xB0\xB0\xB0\xB0\xDB\x19"},  // C29 is on this page
      {{'c', 'c'}, "C03", 9, "\x18\xDB\xB0\xB0\xB0\xB0\xB0\xB0\x19"},  // C03: page from it
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(Describe(c.keys));
    machine.pictures.clear();
    std::vector<std::string> items = Numbered(30);
    Keys(c.keys);
    Keys({kEsc});
    Args a;
    a.initial = 25;
    EXPECT_EQ(Pick(items, a), "");
    const ScreenPicture p = machine.KeyReads().back();
    EXPECT_EQ(p.Text(9, 41, 4), " " + c.topItem);
    EXPECT_EQ(HighlightRow(p, 8, 9), c.highlightRow);
    EXPECT_EQ(Column(p, 46, 8, 9), c.bar);
    EXPECT_EQ(items, Numbered(30));
  }
}

TEST_F(PickListTest, AnInitialItemOfZeroOrBeyondTheListStartsOnTheFirst) {
  // A negative number names no item either: the list must not reach before
  // its first entry.
  const struct {
    int count;
    int16_t initial;
  } cases[] = {{2, 0}, {2, 3}, {30, 0}, {30, 31}, {2, -1}, {30, -1}, {30, -32768}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " items, initial item " + std::to_string(c.initial));
    std::vector<std::string> items = c.count == 2 ? kCopyOptions : Numbered(30);
    Keys({kEnter});
    Args a;
    a.initial = c.initial;
    EXPECT_EQ(Pick(items, a), items[1]);
  }
}

TEST_F(PickListTest, CentringPlacesTheWindowAndTellsTheCaller) {
  std::vector<std::string> items = List({"ONE", "TWO", "THREE"});
  Keys({kEnter});
  Args a;
  a.centre = 1;
  EXPECT_EQ(Pick(items, a), "ONE");
  // Longest 5: left column 40 - 8 \ 2 = 36, top row (25 - 3) \ 2 = 11.
  EXPECT_EQ(a.left, 36);
  EXPECT_EQ(a.top, 11);
  const ScreenPicture p = machine.KeyReads().at(0);
  EXPECT_EQ(p.Char(11, 36), 0xDA);
  EXPECT_EQ(p.Char(15, 44), 0xD9);
  EXPECT_EQ(p.Text(12, 37, 7), " ONE   ");
}

struct CloseBoxCase {
  std::string title;
  std::vector<std::string> items;
  int row;  // where the close box stands
};

// A click on the box's square closes the list, on whichever line it stands.
TEST_F(PickListTest, TheCloseBoxStandsOnTheTopLineWhenTheTitleLeavesRoomAndCloses) {
  const CloseBoxCase cases[] = {
      {"", kCopyOptions, 8},
      {"Opt", kCopyOptions, 11},                    // 12 columns < 5 + 12
      {"Opt", List({"ABCDEFGHIJKLMN", "X"}), 8},    // 17 columns = 5 + 12
      {"Opt", List({"ABCDEFGHIJKLM", "X"}), 11},    // 16 columns
      {"Opt", Numbered(30), 18},                    // below the ninth of 30 items
  };
  for (const CloseBoxCase& c : cases) {
    SCOPED_TRACE(c.title + " over " + c.items[1]);
    machine.pictures.clear();
    std::vector<std::string> items = c.items;
    machine.MouseClick(machine.NowMs() + 100, c.row, 42);
    Args a;
    a.title = c.title;
    a.mouse = 1;
    a.initial = 0;
    EXPECT_EQ(Pick(items, a), "");
    EXPECT_EQ(a.title, c.title.empty() ? "" : " " + c.title + " ");
    const ScreenPicture p = machine.WaitsOf(50).at(0);
    EXPECT_EQ(p.Text(c.row, 41, 3), "[\xFE]");
    EXPECT_EQ(p.Attr(c.row, 42), kWindow);
  }
}

struct ClickCase {
  const char* what;
  std::vector<int> keys;  // typed first
  bool rests;             // the pointer rests on the place before the click
  int row, col;
  std::string expected;
};

TEST_F(PickListTest, TheMouseHighlightsChoosesAndCloses) {
  const ClickCase cases[] = {
      {"on NO DELETE", {}, true, 10, 45, "NO DELETE"},
      {"on DELETE", {}, true, 9, 51, "DELETE"},
      {"on the close box", {}, true, 8, 42, ""},
      {"on the bottom line below the box", {}, true, 11, 42, ""},
      {"outside the window", {}, true, 3, 3, ""},
      {"on the shadow", {}, true, 12, 50, ""},
      // The press comes with the pointer's move, in one read: the item under
      // the pointer is chosen, not the one highlighted before.
      {"on DELETE after Down, arriving with the press", {kDown}, false, 9, 45, "DELETE"},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.what);
    machine.pictures.clear();
    std::vector<std::string> items = kCopyOptions;
    Keys(c.keys);
    if (c.rests) machine.MouseAt(machine.NowMs() + 10, 0, c.row, c.col);
    machine.MouseClick(machine.NowMs() + 200, c.row, c.col);
    Args a;
    a.mouse = 1;
    EXPECT_EQ(Pick(items, a), c.expected);
    EXPECT_EQ(items, kCopyOptions);
    EXPECT_FALSE(machine.PointerVisible());
  }
}

TEST_F(PickListTest, HoveringMovesTheHighlightAndTheRightButtonDoesNotClose) {
  std::vector<std::string> items = kCopyOptions;
  machine.MouseAt(0, 0, 9, 45);
  machine.MouseClick(100, 10, 45, 2);
  machine.MouseClick(400, 3, 3);
  Args a;
  a.mouse = 1;
  EXPECT_EQ(Pick(items, a), "");
  auto waits = machine.WaitsOf(50);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(HighlightRow(waits[0], 8, 2), 9) << "while the right button is down";
  EXPECT_EQ(HighlightRow(waits[1], 8, 2), 10) << "after it, the item under the pointer";
  EXPECT_TRUE(waits[1].pointer_visible);
}

TEST_F(PickListTest, TheScrollBarArrowsPageTheList) {
  struct {
    std::vector<int> arrowRows;  // clicks on the right frame line, column 46
    std::string chosen;          // then a click on the first list row
  } cases[] = {
      {{17}, "I09"},
      {{17, 17}, "Q17"},
      {{17, 17, 9}, "I09"},
      {{9}, "A01"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    std::vector<std::string> items = Numbered(30);
    int64_t t = machine.NowMs() + 100;
    for (int row : c.arrowRows) {
      machine.MouseClick(t, row, 46);
      t += 200;
    }
    machine.MouseAt(t, 0, 9, 45);
    machine.MouseClick(t + 200, 9, 45);
    Args a;
    a.mouse = 1;
    a.initial = 0;
    EXPECT_EQ(Pick(items, a), c.chosen);
  }
}

TEST_F(PickListTest, MarkModeReturnsTheMarkedItemsInMarkingOrder) {
  const std::vector<std::string> greek = List({"ALPHA", "BETA", "GAMMA"});
  const KeyCase cases[] = {
      {greek, {kSpace, kDown, kSpace, kEnter}, "*ALPHA*GAMMA"},
      {greek, {kEnd, kSpace, kSpace, kEnter}, "*GAMMA*ALPHA"},  // Space moves down and wraps
      {greek, {kSpace, kSpace, kUp, kUp, kSpace, kEnter}, "*BETA"},
      {greek, {kSpace, kEsc}, ""},
      {greek, {kEnter}, ""},
      // Texts holding the mark character keep it; unmarking one item leaves
      // the others' texts whole.
      {List({"*.TXT", "A*B"}), {kSpace, kSpace, kEnter}, "**.TXT*A*B"},
      {List({"A", "AB"}), {kDown, kSpace, kSpace, kUp, kSpace, kEnter}, "*AB"},
      {List({"*.TXT", "A*B"}), {kSpace, kUp, kSpace, kEnter}, ""},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(Describe(c.keys) + "over " + c.items[1]);
    std::vector<std::string> items = c.items;
    Keys(c.keys);
    Args a;
    a.markChar = '*';
    EXPECT_EQ(Pick(items, a), c.expected);
    EXPECT_EQ(items, c.items);
  }
}

TEST_F(PickListTest, MarkedItemsShowTheMarkInPlaceOfTheBlank) {
  std::vector<std::string> items = List({"ALPHA", "BETA"});
  Keys({kSpace, kEsc});
  Args a;
  a.markChar = 251;
  Pick(items, a);
  const ScreenPicture p = machine.KeyReads().at(1);
  EXPECT_EQ(p.Text(9, 41, 7), "\xFB" "ALPHA ");
  EXPECT_EQ(p.Attr(9, 41), kWindow);
  EXPECT_EQ(p.Attr(10, 41), kHighlight);
}

TEST_F(PickListTest, ARightClickMarksAndThePointerFollowsTheHighlight) {
  std::vector<std::string> items = List({"ALPHA", "BETA", "GAMMA"});
  machine.MouseAt(0, 0, 9, 45);
  machine.MouseClick(100, 9, 45, 2);
  machine.MouseClick(1000, 3, 3);
  Args a;
  a.mouse = 1;
  a.markChar = '*';
  EXPECT_EQ(Pick(items, a), "");
  const ScreenPicture p = machine.WaitsOf(50).back();
  EXPECT_EQ(p.Text(9, 41, 6), "*ALPHA");
  EXPECT_EQ(HighlightRow(p, 8, 3), 10);
  // Marking moved the highlight to BETA, and the pointer went with it.
  EXPECT_EQ(machine.PointerY(), (10 - 1) * 8);
  EXPECT_EQ(machine.PointerX(), (45 - 1) * 8);
}

TEST_F(PickListTest, DropLeading) {
  const struct {
    std::string s;
    int16_t k;
    std::string expected;
  } cases[] = {{"*ABC", 1, "ABC"}, {"A", 1, "A"}, {"", 1, ""}, {"ABC", 2, "C"}, {"AB", 2, "AB"}};
  for (const auto& c : cases) EXPECT_EQ(DropLeading(c.s, c.k), c.expected) << c.s << " " << c.k;
}

}  // namespace
