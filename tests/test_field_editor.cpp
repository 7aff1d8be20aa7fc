/*
 * Drives EditField with scripted keys and clicks on a recording machine and checks what it leaves
 * on the screen, in the text and in its output arguments. Keys are queued before the editor
 * starts, so one of them has to end editing unless a click or an exception does. The machine keeps
 * a picture of the screen for each key read, so a key's effect is looked up in the picture of the
 * key after it. Cases in a table share one machine, hence the cleared pictures and the beep counts
 * taken beforehand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/recording_machine.h"
#include "ui/field_editor.h"

namespace {

// Rows and columns count from 1 here; the direct write to screen memory further down subtracts 1
// from both.
constexpr int16_t kRow = 7, kCol = 37;
constexpr int16_t kFill = 176;
const char kF = '\xB0';  // the fill character as it shows
// The first byte is the case marker 24, not a character one may type. The literal is split after
// it because a hex escape would otherwise swallow the a to f that follow.
const std::string kDirectorySet =
    "\x18" "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\\~";

// KeyCodes to script: negative values are extended keys.
constexpr int kEnter = 13, kEsc = 27, kTab = 9, kBackspace = 8;
constexpr int kHome = -71, kUp = -72, kPgUp = -73, kLeft = -75, kRight = -77, kEnd = -79,
              kDown = -80, kIns = -82, kDel = -83, kF1 = -59;

// The click cell starts at -1, which is no screen position, so a test can tell that the editor
// left it alone.
struct Outcome {
  std::string text;
  int16_t endKey = 0, clickRow = -1, clickCol = -1;
};

class FieldEditorTest : public RecordingTest {
 protected:
  void Script(const std::vector<int>& keys) {
    for (int k : keys) {
      // The sign only picks the kind of key and is dropped: -71 is sent as extended key 71, while
      // 255 is sent as an ordinary character.
      if (k < 0)
        machine.ExtendedKey(static_cast<uint8_t>(-k));
      else
        machine.Key(static_cast<uint8_t>(k));
    }
  }
  // Returns only when EditField does, so the keys must finish with one that ends editing. The text
  // is edited in place, and its length sets the width of the field. The 14 passed last equals the
  // attribute 0x0E that the opening test expects in the cells.
  Outcome Edit(const std::string& text, const std::vector<int>& keys,
               const std::string& allowedSet = kDirectorySet, int16_t mousePresent = 0) {
    Script(keys);
    Outcome out;
    out.text = text;
    EditField(allowedSet, out.text, mousePresent, out.clickRow, out.clickCol, kFill, kRow, kCol,
              out.endKey, 14);
    return out;
  }
  std::string Shown(int width) const { return machine.Text(kRow, kCol, width); }
  // The picture when the n-th key (from 0) was read.
  ScreenPicture AtKey(size_t n) const { return machine.KeyReads().at(n); }
};

std::vector<int> Keys(const std::string& typed, std::vector<int> after = {kEnter}) {
  std::vector<int> keys;
  // The unsigned type matters: a typed \x84 must arrive as 132. As a negative char it would look
  // like an extended key to Script.
  for (unsigned char c : typed) keys.push_back(c);
  keys.insert(keys.end(), after.begin(), after.end());
  return keys;
}

struct StartCase {
  std::string text, shown;
  int cursorCol;
  bool cursorVisible;
};

TEST_F(FieldEditorTest, OpensWithTheTextAndFillCharactersAndTheCursorAfterTheText) {
  // Trailing spaces count as empty and show as fill, leading ones stay spaces. "  AB  " therefore
  // puts the cursor at column 37 + 4 = 41, while the full field "C" puts it at 38, one past its
  // only cell, where it is hidden.
  const StartCase cases[] = {
      {std::string(30, ' '), std::string(30, kF), kCol, true},
      {"ABC  ", std::string("ABC") + kF + kF, kCol + 3, true},
      {"  AB  ", std::string("  AB") + kF + kF, kCol + 4, true},
      {"C", "C", kCol + 1, false},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    // Without this, AtKey(0) would give the opening picture of the first case again.
    machine.pictures.clear();
    Edit(c.text, {kEnter});
    ScreenPicture p = AtKey(0);
    int width = static_cast<int>(c.text.size());
    EXPECT_EQ(p.Text(kRow, kCol, width), c.shown);
    for (int i = 0; i < width; ++i) EXPECT_EQ(p.Attr(kRow, kCol + i), 0x0E) << i;
    EXPECT_EQ(p.cursor_row, kRow);
    EXPECT_EQ(p.cursor_col, c.cursorCol);
    EXPECT_EQ(p.cursor_visible, c.cursorVisible);
    if (c.cursorVisible) {
      EXPECT_EQ(p.cursor_first, 11) << "underline while the Insert toggle is off";
      EXPECT_EQ(p.cursor_last, 12);
    }
  }
}

struct EditCase {
  const char* name;
  std::string text;
  std::vector<int> keys;  // ending with the key that ends editing
  std::string shown;      // the field when editing ended
  std::string result;     // `text` afterwards
  int16_t endKey;
};

TEST_F(FieldEditorTest, KeysEditTheWorkingCopy) {
  const std::string blank5(5, ' ');
  // The cursor starts after the text. From "AB " a typed c fills the field and leaves the cursor
  // past it, so two backspaces take C and then B and leave "A  ". Committing drops leading spaces
  // from the result and pads it back to full width, but the screen still shows them; Esc keeps
  // them in both.
  const EditCase cases[] = {
      {"typing over fill", blank5, Keys("ab"), std::string("AB") + kF + kF + kF, "AB   ", 13},
      {"insert in the middle of a full field pushes the last out", "ABCDE",
       {kHome, kRight, kRight, 'x', kEnter}, "ABXCD", "ABXCD", 13},
      {"insert in the middle", "ABC  ", {kHome, 'z', kEnter}, std::string("ZABC") + kF, "ZABC ", 13},
      {"backspace removes left of the cursor", "ABCD ", {kLeft, kBackspace, kEnter},
       std::string("ABD") + kF + kF, "ABD  ", 13},
      {"backspace at the first cell does nothing", "AB   ", {kHome, kBackspace, kEnter},
       std::string("AB") + kF + kF + kF, "AB   ", 13},
      {"del removes under the cursor and keeps it", "ABCDE", {kHome, kDel, 'q', kEnter},
       std::string("QBCDE"), "QBCDE", 13},
      {"del past the text removes a fill", "AB   ", {kDel, kEnter}, std::string("AB") + kF + kF + kF,
       "AB   ", 13},
      {"typing into the last cell, then more is ignored", "AB ", Keys("cd"), "ABC", "ABC", 13},
      {"del past a full field does nothing", "AB ", Keys("c", {kDel, kEnter}), "ABC", "ABC", 13},
      {"backspace works from past the field", "AB ", Keys("c", {kBackspace, kBackspace, kEnter}),
       std::string("A") + kF + kF, "A  ", 13},
      {"characters outside the set are ignored", blank5, Keys("a.b*"), std::string("AB") + kF + kF + kF,
       "AB   ", 13},
      {"Enter drops leading spaces", "  AB  ", {kEnter}, std::string("  AB") + kF + kF, "AB    ", 13},
      {"Tab commits", "  AB  ", Keys("c", {kTab}), std::string("  ABC") + kF, "ABC   ", 9},
      {"Up commits", " A ", {kUp}, std::string(" A") + kF, "A  ", -72},
      {"Down commits", " A ", {kDown}, std::string(" A") + kF, "A  ", -80},
      {"Esc shows and keeps the text it started with", "HELLO     ", Keys("xy", {kBackspace, kHome, kDel, kEsc}),
       std::string("HELLO") + std::string(5, kF), "HELLO     ", 27},
      {"Esc on leading spaces keeps them", "  AB ", Keys("c", {kEsc}), std::string("  AB") + kF, "  AB ", 27},
      {"all spaces commit to all spaces", std::string(4, ' '), {kEnter}, std::string(4, kF), "    ", 13},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t beeps = machine.Beeps().size();
    int width = static_cast<int>(c.text.size());
    // A row is 80 cells of two bytes, character first. For a field of five this is 6 * 160 + 41 *
    // 2 = 1042, the cell just right of the field.
    machine.ScreenMemory()[(kRow - 1) * 160 + (kCol + width - 1) * 2] = '|';  // the frame, say
    Outcome out = Edit(c.text, c.keys);
    EXPECT_EQ(Shown(width), c.shown);
    EXPECT_EQ(machine.CharAt(kRow, kCol + width), '|') << "nothing drawn past the field";
    EXPECT_EQ(out.text, c.result);
    EXPECT_EQ(out.endKey, c.endKey);
    EXPECT_EQ(out.clickRow, -1) << "click cell untouched";
    EXPECT_EQ(machine.Beeps().size(), beeps) << "no sound";
    // An editor that stopped early would leave keys behind, and the next case would read them as
    // its own.
    EXPECT_EQ(machine.KeysLeft(), 0u);
  }
}

struct CursorCase {
  const char* name;
  std::string text;
  std::vector<int> moves;
  int cursorCol;
  bool visible;
};

TEST_F(FieldEditorTest, CursorMovesStopAtTheTextAndTheField) {
  // In the first case the columns go 37, 38, 39, 40 and then stay at 40 for the last two presses
  // of Right.
  const CursorCase cases[] = {
      {"Right stops one after the text", "ABC  ", {kHome, kRight, kRight, kRight, kRight, kRight}, kCol + 3, true},
      {"End goes after the text", "ABC  ", {kHome, kEnd}, kCol + 3, true},
      {"Home goes to the first cell", "ABC  ", {kHome}, kCol, true},
      {"Left stops at the first cell", "AB   ", {kLeft, kLeft, kLeft, kLeft}, kCol, true},
      {"End of a full field is past it, hidden", "ABCDE", {kHome, kEnd}, kCol + 5, false},
      {"Left from past the field shows it again", "ABCDE", {kLeft}, kCol + 4, true},
      {"Right on an empty field stays", "     ", {kRight}, kCol, true},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.name);
    machine.pictures.clear();
    std::vector<int> keys = c.moves;
    keys.push_back(kEnter);
    Outcome out = Edit(c.text, keys);
    // The last key read is the added Enter, so this picture shows the cursor after the moves and
    // before the commit.
    ScreenPicture p = machine.KeyReads().back();
    EXPECT_EQ(p.cursor_col, c.cursorCol);
    EXPECT_EQ(p.cursor_visible, c.visible);
    EXPECT_TRUE(machine.Beeps().empty());
  }
}

TEST_F(FieldEditorTest, CaseMarkersConvertBeforeTheTest) {
  struct Case {
    const char* name;
    std::string allowedSet;
    std::string typed;
    std::string shown;
  };
  // A set led by 24 turns typed letters into capitals, one led by 25 into small letters, and only
  // the converted character is looked up. So \x84 passes a set that lists just \x8E, while D
  // becomes d and fails against "abc".
  const Case cases[] = {
      {"marker 24, small letters", kDirectorySet, "abz", "ABZ"},
      {"marker 24, backslash and tilde", kDirectorySet, "\\~.", "\\~"},
      {"marker 24, code page 437 letters", "\x18\x8E\x99\x9A\x90\xA5\x8F\x80",
       "\x84\x94\x81\x82\xA4\x86\x87", "\x8E\x99\x9A\x90\xA5\x8F\x80"},
      {"marker 25, capitals", "\x19" "abc\x84\x87", "ABC\x8E\x80", "abc\x84\x87"},
      {"marker 25 rejects what it cannot make", "\x19" "abc", "D", ""},
      {"no marker, no conversion", "Xabc", "aAbB", "ab"},
      {"the marker itself cannot be typed", "\x18" "AB", "\x18" "A", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t beeps = machine.Beeps().size();
    // Eight cells are one more than the longest expected text, so no character is lost for want of
    // room.
    std::string blank(8, ' ');
    Outcome out = Edit(blank, Keys(c.typed), c.allowedSet);
    std::string expected = c.shown + std::string(8 - c.shown.size(), ' ');
    EXPECT_EQ(out.text, expected);
    // Ctrl+X (the upper-case marker) beeps as a control key; nothing else makes a sound.
    size_t controlKeys = c.typed.find('\x18') == std::string::npos ? 0 : 1;
    EXPECT_EQ(machine.Beeps().size(), beeps + controlKeys);
  }
}

TEST_F(FieldEditorTest, UnknownKeysBeepAndChangeNothing) {
  struct Case {
    const char* name;
    int key;
  };
  // These keys differ from characters outside the allowed set, which are dropped without a sound.
  const Case cases[] = {{"F1", kF1},        {"Page Up", kPgUp}, {"Page Down", -81},
                        {"Ctrl+A", 1},      {"Ctrl+X", 24},     {"character 255", 255},
                        {"Ctrl+Z", 26}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.pictures.clear();
    size_t beeps = machine.Beeps().size();
    int64_t start = machine.NowMs();
    // Left first moves the cursor onto the B, so a key that wrongly moved it or changed the text
    // would show.
    Outcome out = Edit("AB   ", {kLeft, c.key, kEnter});
    EXPECT_EQ(machine.Beeps().size(), beeps + 1);
    EXPECT_GE(machine.NowMs() - start, 440) << "the beep holds the editor";
    EXPECT_EQ(out.text, "AB   ");
    ScreenPicture p = machine.KeyReads().back();
    EXPECT_EQ(p.Text(kRow, kCol, 5), std::string("AB") + kF + kF + kF);
    EXPECT_EQ(p.cursor_col, kCol + 1) << "cursor kept";
  }
}

TEST_F(FieldEditorTest, InsFlipsTheCursorShapeAtOnceAndTypingFollows) {
  // Toggle off: insert with an underline; Ins: overwrite with a block.
  Outcome out = Edit("ABC  ", {kHome, kIns, 'x', kIns, 'y', kEnd, kIns, 'z', kEnter});
  auto keys = machine.KeyReads();
  ASSERT_EQ(keys.size(), 9u);
  EXPECT_EQ(keys[1].cursor_first, 11);  // before the first Ins
  EXPECT_EQ(keys[2].cursor_first, 0);   // after it: block
  EXPECT_EQ(keys[2].cursor_last, 13);
  EXPECT_EQ(keys[3].Text(kRow, kCol, 5), std::string("XBC") + kF + kF) << "overwrite";
  EXPECT_EQ(keys[4].cursor_first, 11);
  EXPECT_EQ(keys[4].cursor_last, 12);
  EXPECT_EQ(keys[5].Text(kRow, kCol, 5), std::string("XYBC") + kF) << "insert";
  EXPECT_EQ(out.text, "XYBCZ") << "overwrite over a fill lengthens the text";
  EXPECT_EQ(InsertToggleOn(), 1);
}

TEST_F(FieldEditorTest, InsPastTheFieldKeepsTheCursorHidden) {
  Edit("ABC", {kIns, kEnter});
  EXPECT_FALSE(machine.KeyReads().back().cursor_visible);
  // The block shape is already set although the cursor is hidden, so Ins takes effect here too.
  EXPECT_EQ(machine.KeyReads().back().cursor_first, 0);
}

TEST_F(FieldEditorTest, ALeftClickAnywhereCommitsAndReportsTheCell) {
  struct Case {
    int row, col;
  };
  // One cell lies in the field, the others outside it, two of them at opposite corners of the
  // screen.
  const Case cases[] = {{3, 70}, {kRow, kCol + 1}, {25, 80}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
    machine.pictures.clear();
    // No ending key is queued, so only the click can finish the edit.
    Script(Keys("  ab", {}));
    machine.MouseClick(machine.NowMs() + 30, c.row, c.col);
    Outcome out;
    out.text = std::string(6, ' ');
    EditField(kDirectorySet, out.text, 1, out.clickRow, out.clickCol, kFill, kRow, kCol, out.endKey, 14);
    EXPECT_EQ(out.endKey, -255);
    EXPECT_EQ(out.clickRow, c.row);
    EXPECT_EQ(out.clickCol, c.col);
    EXPECT_EQ(out.text, "AB    ");
    EXPECT_TRUE(machine.PointerVisible()) << "shown while waiting; the field was not redrawn";
    EXPECT_TRUE(machine.WaitsOf(50).size() >= 1u) << "the click test waited for the release";
  }
}

TEST_F(FieldEditorTest, WithoutAMouseClicksAreNotSeen) {
  machine.MouseClick(30, kRow, kCol);
  // Nothing scripted can end this edit, so the limit on idle polls turns endless waiting into the
  // exception expected below.
  machine.SetIdlePollLimit(50);
  Outcome out;
  out.text = "AB ";
  EXPECT_THROW(EditField(kDirectorySet, out.text, 0, out.clickRow, out.clickCol, kFill, kRow, kCol,
                         out.endKey, 14),
               plat::ScriptExhausted);
  EXPECT_EQ(machine.MouseReads(), 0);
  EXPECT_EQ(out.text, "AB ");
}

}  // namespace
