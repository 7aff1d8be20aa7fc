/*
 * Runs the modal text dialog and its buttons on a recording machine and checks screen cells,
 * resulting text and timing. Keys and clicks are queued first, because the dialog call returns
 * only when an input ends it. The test then reads the pictures the machine kept at key reads and
 * waits, since by that time the screen has been put back. One machine serves every case of a loop,
 * so the pictures are cleared before each case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/recording_machine.h"
#include "ui/input_dialog.h"

namespace {

// The literal is split after \x18 because a hex escape takes in every hex digit that follows, so
// an "a" or "A" directly behind it would become part of the number.
const std::string kDirectorySet =
    "\x18" "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\\~";
const std::string kPatternSet =
    "\x18" "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*.?";
const std::string kDirectoryPrompt = "Enter SOURCE Directory:";
// What an unused field position shows: the same 176 (0xB0) that Ask passes to the dialog.
const char kF = '\xB0';

// The main menu's colours: buttons 79, field 14, window 112.
constexpr uint8_t kButtonCell = 0x4F, kFieldCell = 0x0E, kWindowCell = 0x70;
// Black on the window's light grey: the button shadows and a press's gap.
constexpr uint8_t kButtonShadowCell = 0x70;

class InputDialogTest : public RecordingTest {
 protected:
  void Ask(const std::string& prompt, std::string& text, const std::string& allowedSet,
           int16_t mousePresent = 1) {
    // Row 6 is the window's top border, which puts the prompt on row 7, the buttons on row 9 and
    // the bottom border on row 11. 79, 14 and 112 are kButtonCell, kFieldCell and kWindowCell in
    // decimal.
    InputDialog(prompt, text, allowedSet, mousePresent, 176, 6, 79, 14, 112, 1, 1);
  }
  void Type(const std::string& s) { machine.Type(s); }
};

// Screen columns, counted from 1. They follow from the prompt and field lengths: with left 27, the
// 20 characters of "Select Source Drive:" fill 29 to 48, a blank follows, the one-cell field is at
// 50, and another blank comes before the border at 52.
struct MenuWindow {
  std::string prompt;
  int fieldWidth;
  int left, right;
  int fieldFirst, fieldLast;
  int okFirst, escFirst;
  int closeBox;
  std::string allowedSet;
};

TEST_F(InputDialogTest, TheMenuWindowsAreLaidOutCellByCell) {
  const MenuWindow cases[] = {
      {"Select Source Drive:", 1, 27, 52, 50, 50, 30, 39, 29, "\x18" "ACD"},
      {kDirectoryPrompt, 30, 11, 68, 37, 66, 14, 23, 13, kDirectorySet},
      {"Select Destination Drive:", 1, 25, 55, 53, 53, 28, 37, 27, "\x18" "AB"},
      {"Select File Pattern:", 5, 25, 54, 48, 52, 28, 37, 27, kPatternSet},
  };
  for (const MenuWindow& w : cases) {
    SCOPED_TRACE(w.prompt);
    machine.pictures.clear();
    FillScreenWithPattern();
    auto before = machine.VisibleCells();
    machine.Key(13);
    // The dialog is given no width of its own: the length of the text sets how many field cells it
    // draws, so the string must come in padded to the full field.
    std::string text(w.fieldWidth, ' ');
    Ask(w.prompt, text, w.allowedSet);
    EXPECT_EQ(text, std::string(w.fieldWidth, ' '));
    EXPECT_EQ(machine.VisibleCells(), before) << "screen put back";

    // The picture at the first key read shows the finished window before the Enter has any effect.
    ScreenPicture p = machine.KeyReads().at(0);
    EXPECT_EQ(p.Char(6, w.left), 0xDA);
    EXPECT_EQ(p.Char(6, w.right), 0xBF);
    EXPECT_EQ(p.Char(11, w.left), 0xC0);
    EXPECT_EQ(p.Char(11, w.right), 0xD9);
    EXPECT_EQ(p.Text(6, w.closeBox - 1, 3), "[\xFE]");
    EXPECT_EQ(p.Attr(6, w.closeBox), kWindowCell);
    EXPECT_EQ(p.Char(6, w.closeBox + 2), 0xC4);
    EXPECT_EQ(p.Text(7, w.left + 2, static_cast<int>(w.prompt.size())), w.prompt);
    EXPECT_EQ(p.Attr(7, w.left + 2), kWindowCell);
    EXPECT_EQ(p.Char(7, w.fieldFirst - 1), ' ');
    for (int col = w.fieldFirst; col <= w.fieldLast; ++col) {
      EXPECT_EQ(p.Char(7, col), 0xB0) << col;
      EXPECT_EQ(p.Attr(7, col), kFieldCell) << col;
    }
    EXPECT_EQ(p.Char(7, w.fieldLast + 1), ' ');
    EXPECT_EQ(p.Attr(7, w.fieldLast + 1), kWindowCell);
    EXPECT_EQ(p.cursor_row, 7);
    EXPECT_EQ(p.cursor_col, w.fieldFirst);
    EXPECT_TRUE(p.cursor_visible);

    // Buttons: label, a lower half block after it, upper half blocks below.
    EXPECT_EQ(p.Text(9, w.okFirst, 5), " Ok \xDC");
    EXPECT_EQ(p.Text(10, w.okFirst, 5), " \xDF\xDF\xDF\xDF");
    EXPECT_EQ(p.Text(9, w.escFirst, 6), " Esc \xDC");
    EXPECT_EQ(p.Text(10, w.escFirst, 6), " \xDF\xDF\xDF\xDF\xDF");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.Attr(9, w.okFirst + i), kButtonCell);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.Attr(9, w.escFirst + i), kButtonCell);
    EXPECT_EQ(p.Attr(9, w.okFirst + 4), kButtonShadowCell);
    EXPECT_EQ(p.Attr(10, w.escFirst + 5), kButtonShadowCell);
    // The window's own shadow.
    EXPECT_EQ(p.Attr(7, w.right + 1), 0x07);
    EXPECT_EQ(p.Attr(12, w.left + 2), 0x07);
    // The shadow below starts two columns in from the left border, so the cell before it keeps its
    // old attribute. Cells are stored as character then attribute, 160 bytes a row: for left 27
    // the index is 11 * 160 + 27 * 2 + 1 = 1815.
    EXPECT_EQ(p.Attr(12, w.left + 1), before[(12 - 1) * 160 + (w.left + 1 - 1) * 2 + 1]);
  }
}

// One way through the dialog. The two ways of cancelling differ: the Esc key gives back the text
// as it was at the call, even after a Tab has committed an edit, while a click on Esc or on the
// close box leaves the typed text in place.
struct Ending {
  const char* name;
  std::string typed;
  std::vector<int> keys;  // after the typing; negative = extended
  std::vector<std::pair<int, int>> clicks;
  std::string result;
  // False means that the Esc button is the one pressed, for the close box as well.
  bool okAnimated;
};

TEST_F(InputDialogTest, EndingsAndWhatTheyLeaveInTheText) {
  const std::string abc = "ABC" + std::string(27, ' ');
  const std::string blank(30, ' ');
  const Ending cases[] = {
      {"Enter", "abc", {13}, {}, abc, true},
      {"Esc key", "abc", {27}, {}, blank, false},
      {"click on Ok", "abc", {}, {{9, 15}}, abc, true},
      {"click on Esc", "abc", {}, {{9, 23}}, abc, false},
      {"click on the last cell of Esc", "abc", {}, {{9, 27}}, abc, false},
      {"click on the close box", "abc", {}, {{6, 13}}, abc, false},
      {"Tab resumes, then Enter", "abc", {9, 13}, {}, abc, true},
      {"Up and Down resume, then more typing", "abc", {-72, 'd', -80, 13}, {}, "ABCD" + std::string(26, ' '), true},
      {"Tab, then Esc gives back the entry value", "abc", {9, 27}, {}, blank, false},
      {"click on the prompt resumes", "abc", {}, {{7, 14}, {9, 14}}, abc, true},
      {"click on a button shadow resumes", "abc", {}, {{10, 16}, {9, 18}, {9, 23}}, abc, false},
      {"click beside the close box resumes", "abc", {}, {{6, 12}, {6, 14}, {9, 17}}, abc, true},
      {"click outside the window resumes", "abc", {}, {{20, 5}, {9, 16}}, abc, true},
  };
  for (const Ending& c : cases) {
    SCOPED_TRACE(c.name);
    machine.pictures.clear();
    FillScreenWithPattern();
    auto before = machine.VisibleCells();
    Type(c.typed);
    for (int k : c.keys) k < 0 ? machine.ExtendedKey(static_cast<uint8_t>(-k)) : machine.Key(static_cast<uint8_t>(k));
    // Clicks are due at set times on the machine's clock, the first 30 ms from now and the others
    // 100 ms apart, so they come in the order listed.
    int64_t at = machine.NowMs() + 30;
    for (auto [row, col] : c.clicks) {
      machine.MouseClick(at, row, col);
      at += 100;
    }
    std::string text = blank;
    int64_t start = machine.NowMs();
    Ask(kDirectoryPrompt, text, kDirectorySet);
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(machine.VisibleCells(), before) << "screen put back";
    EXPECT_FALSE(machine.PointerVisible());
    EXPECT_TRUE(machine.Beeps().empty());
    // An ending that came too early, say at the Tab, would leave the later keys unread.
    EXPECT_EQ(machine.KeysLeft(), 0u);
    // 200 ms of press and 500 ms of hold.
    EXPECT_GE(machine.NowMs() - start, 700);

    // The press: the label one cell to the right, a gap where it stood and
    // no shadow under it, for 0.2 seconds.
    auto presses = machine.WaitsOf(200);
    ASSERT_EQ(presses.size(), 1u);
    const ScreenPicture& press = presses[0];
    // The first columns of Ok and Esc in the directory window, whose left border is at 11.
    int col = c.okAnimated ? 14 : 23;
    std::string label = c.okAnimated ? " Ok " : " Esc ";
    int n = static_cast<int>(label.size());
    EXPECT_EQ(press.Text(9, col, n + 1), " " + label);
    EXPECT_EQ(press.Attr(9, col), kButtonShadowCell);
    for (int i = 1; i <= n; ++i) EXPECT_EQ(press.Attr(9, col + i), kButtonCell) << i;
    EXPECT_EQ(press.Text(10, col + 1, n), std::string(n, ' '));
    EXPECT_EQ(press.Attr(10, col + 1), kButtonShadowCell);
    // The other button stands still.
    int other = c.okAnimated ? 23 : 14;
    EXPECT_EQ(press.Char(9, other), ' ');
    EXPECT_EQ(press.Attr(9, other), kButtonCell);

    // Then the normal look again for half a second before the restore.
    auto holds = machine.WaitsOf(500);
    ASSERT_EQ(holds.size(), 1u);
    const ScreenPicture& hold = holds[0];
    EXPECT_EQ(hold.Text(9, col, n + 1), label + "\xDC");
    EXPECT_EQ(hold.Text(10, col + 1, n), std::string(n, '\xDF'));
    EXPECT_EQ(hold.Attr(9, col), kButtonCell);
    EXPECT_TRUE(hold.pointer_visible) << "pointer shown during the hold";
    EXPECT_EQ(hold.at_ms - press.at_ms, 200);
  }
}

TEST_F(InputDialogTest, ResumedEditingStartsFromTheCommittedText) {
  // Leading spaces typed before a Tab are dropped by the commit; the next
  // pass starts with the cursor after the text.
  machine.Type("ab");
  machine.Key(9);
  machine.Key(13);
  // The field starts at column 37, so the blank is at 37, X at 38 and the cursor at 39. Once the
  // Tab has committed "XAB" without the blank, the text fills 37 to 39 and the cursor stands at
  // 40.
  std::string text = " X" + std::string(28, ' ');
  Ask(kDirectoryPrompt, text, kDirectorySet);
  EXPECT_EQ(text, "XAB" + std::string(27, ' '));
  auto keys = machine.KeyReads();
  // One read each for a, b, Tab and Enter; the last shows the field as the second pass drew it.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].cursor_col, 39) << "after the leading blank and X";
  EXPECT_EQ(keys[3].Text(7, 37, 4), std::string("XAB") + kF);
  EXPECT_EQ(keys[3].cursor_col, 40);
}

TEST_F(InputDialogTest, WithoutAMouseNoCloseBoxAndOnlyKeysEnd) {
  machine.MouseClick(30, 9, 15);
  machine.MouseClick(130, 6, 13);
  // No key here ends the dialog, so the limit on idle polls makes the machine throw instead of
  // letting it wait on.
  machine.SetIdlePollLimit(60);
  machine.Type("ab");
  std::string text(5, ' ');
  EXPECT_THROW(Ask("Select File Pattern:", text, kPatternSet, 0), plat::ScriptExhausted);
  // Plain border where the close box would otherwise be, at columns 26 to 28. The exception left
  // the window on the screen, so it can be read directly.
  EXPECT_EQ(machine.Text(6, 25, 5), "\xDA\xC4\xC4\xC4\xC4");
  EXPECT_EQ(machine.MouseReads(), 0);
  // The typed "ab" reaches the caller's string only when the dialog ends or commits, so the
  // cut-off run leaves it blank for the next call.
  EXPECT_EQ(text, std::string(5, ' '));

  machine.pictures.clear();
  FillScreenWithPattern();
  auto before = machine.VisibleCells();
  machine.Type("*.txt");
  machine.Key(13);
  Ask("Select File Pattern:", text, kPatternSet, 0);
  EXPECT_EQ(text, "*.TXT");
  EXPECT_EQ(machine.VisibleCells(), before);
  for (const ScreenPicture& p : machine.pictures) EXPECT_FALSE(p.pointer_visible);
}

TEST_F(InputDialogTest, DrawButtonAloneInBothLooks) {
  FillScreenWithPattern();
  // The second argument picks the look: 0 draws the button at rest and returns, 1 shows it pressed
  // for 200 ms and then draws it at rest again.
  DrawButton(" Ok ", 0, 15, 40, 79, 112);
  EXPECT_EQ(machine.Text(15, 40, 5), " Ok \xDC");
  EXPECT_EQ(machine.Text(16, 41, 4), "\xDF\xDF\xDF\xDF");
  EXPECT_EQ(machine.AttrAt(15, 44), kButtonShadowCell);
  EXPECT_EQ(machine.AttrAt(16, 41), kButtonShadowCell);
  EXPECT_FALSE(machine.CursorVisible());
  int64_t start = machine.NowMs();
  DrawButton(" Esc ", 1, 18, 10, 30, 0x20);
  EXPECT_EQ(machine.NowMs() - start, 200);
  auto press = machine.WaitsOf(200).at(0);
  // Pressed, the five-cell label moves from column 10 to 11, and the gap it leaves takes the
  // window's background. 30 is 0x1E, the label's own colour.
  EXPECT_EQ(press.Text(18, 10, 6), "  Esc ");
  EXPECT_EQ(press.Attr(18, 10), 0x20) << "black on the window's green";
  EXPECT_EQ(press.Attr(18, 11), 0x1E);
  EXPECT_EQ(machine.Text(18, 10, 6), " Esc \xDC");
  EXPECT_EQ(machine.AttrAt(18, 15), 0x20);
}

}  // namespace
