#include <gtest/gtest.h>

#include "tests/fixtures/recording_machine.h"
#include "tests/fixtures/terminal_mouse_machine.h"
#include "ui/message_dialog.h"

namespace {

const std::string kInsertDisk = "Insert disk into DESTINATION drive and hit <Enter>";
const std::string kHasFiles = "This disk has files on it! Do you want to use it anyway?";

// Button rows for each focus, as code page 437 bytes.
const std::string kTop[4] = {
    "",
    "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB \xDA\xC4\xC4\xC4\xC4\xBF \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xC9\xCD\xCD\xCD\xCD\xBB \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xDA\xC4\xC4\xC4\xC4\xBF \xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB",
};
const std::string kMiddle[4] = {
    "",
    "\xBA <\xC4\xC4\xC4\xC4\xD9 \xBA \xB3 No \xB3 \xB3 CANCEL \xB3",
    "\xB3 <\xC4\xC4\xC4\xC4\xD9 \xB3 \xBA No \xBA \xB3 CANCEL \xB3",
    "\xB3 <\xC4\xC4\xC4\xC4\xD9 \xB3 \xB3 No \xB3 \xBA CANCEL \xBA",
};
const std::string kBottom[4] = {
    "",
    "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC \xC0\xC4\xC4\xC4\xC4\xD9 \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9",
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9 \xC8\xCD\xCD\xCD\xCD\xBC \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9",
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9 \xC0\xC4\xC4\xC4\xC4\xD9 \xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC",
};

// The prompt's colours: window 71 (light grey on red), buttons 15, pressed 0.
constexpr int16_t kWindowAttr = 71;
constexpr uint8_t kButtonCell = 0x4F;
constexpr uint8_t kPressedCell = 0x40;

class MessageDialogTest : public RecordingTest {
 protected:
  int16_t Ask(const std::string& message, int16_t mousePresent = 1) {
    int16_t answer = 1;
    MessageDialog(message, mousePresent, answer, 10, 15, 0, kWindowAttr, 1, 2);
    return answer;
  }
  // The picture shown during the half-second pause after the choice.
  ScreenPicture Chosen() {
    auto waits = machine.WaitsOf(500);
    EXPECT_EQ(waits.size(), 1u);
    return waits.empty() ? ScreenPicture{} : waits.back();
  }
  static void ExpectButtons(const ScreenPicture& p, int focus, const std::string& where) {
    EXPECT_EQ(p.Text(12, 26, 28), kTop[focus]) << where;
    EXPECT_EQ(p.Text(13, 26, 28), kMiddle[focus]) << where;
    EXPECT_EQ(p.Text(14, 26, 28), kBottom[focus]) << where;
  }
};

struct Geometry {
  std::string message;
  int left, right, messageCol;
};

TEST_F(MessageDialogTest, WindowIsCentredAndSizedByTheMessage) {
  const Geometry cases[] = {
      {kInsertDisk, 13, 66, 15},
      {kHasFiles, 10, 69, 12},
      {"0123456789", 24, 55, 35},
  };
  for (const Geometry& g : cases) {
    machine.pictures.clear();
    FillScreenWithPattern();
    auto before = machine.VisibleCells();
    machine.Key(13);
    Ask(g.message);
    ASSERT_EQ(machine.KeyReads().size(), 1u);
    ScreenPicture p = machine.KeyReads()[0];
    SCOPED_TRACE(g.message);
    EXPECT_EQ(p.Char(10, g.left), 0xC9);
    EXPECT_EQ(p.Char(10, g.right), 0xBB);
    EXPECT_EQ(p.Char(15, g.left), 0xC8);
    EXPECT_EQ(p.Char(15, g.right), 0xBC);
    EXPECT_EQ(p.Attr(10, g.left), kWindowAttr);
    EXPECT_EQ(p.Text(11, g.messageCol, static_cast<int>(g.message.size())), g.message);
    EXPECT_EQ(p.Char(11, g.messageCol - 1), ' ');
    EXPECT_EQ(p.Attr(11, g.messageCol), kWindowAttr);
    // The shadow greys the cells beside and below the window.
    EXPECT_EQ(p.Attr(11, g.right + 1), 0x07);
    EXPECT_EQ(p.Attr(16, g.left + 2), 0x07);
    ExpectButtons(p, 1, "opening faces");
    for (int col = 26; col <= 53; ++col) EXPECT_EQ(p.Attr(13, col), kButtonCell) << col;
    EXPECT_FALSE(p.cursor_visible);
    EXPECT_EQ(machine.VisibleCells(), before) << "screen put back";
  }
}

struct KeyCase {
  const char* name;
  std::vector<int> keys;  // KeyCodes: negative for extended keys
  int16_t answer;
  int pressedCol, pressedWidth;
  int facesBeforeChoice;  // focus drawn when the last key was read
};

TEST_F(MessageDialogTest, KeysMoveTheFocusAndChoose) {
  const KeyCase cases[] = {
      {"Enter", {13}, 1, 26, 10, 1},
      {"Right Enter", {-77, 13}, 0, 37, 6, 2},
      {"Right Right Enter", {-77, -77, 13}, 2, 44, 10, 3},
      {"Right Right Right Enter", {-77, -77, -77, 13}, 1, 26, 10, 1},
      {"Left Enter", {-75, 13}, 2, 44, 10, 3},
      {"Left Left Enter", {-75, -75, 13}, 0, 37, 6, 2},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    machine.pictures.clear();
    for (int k : c.keys) k < 0 ? machine.ExtendedKey(static_cast<uint8_t>(-k)) : machine.Key(static_cast<uint8_t>(k));
    int64_t start = machine.NowMs();
    EXPECT_EQ(Ask(kInsertDisk), c.answer);
    EXPECT_GE(machine.NowMs() - start, 500);
    ExpectButtons(machine.KeyReads().back(), c.facesBeforeChoice, "before the choice");
    ScreenPicture p = Chosen();
    for (int col = 26; col <= 53; ++col) {
      bool pressed = col >= c.pressedCol && col < c.pressedCol + c.pressedWidth;
      EXPECT_EQ(p.Attr(13, col), pressed ? kPressedCell : kButtonCell) << col;
    }
    // The pressed face is the double-framed one.
    EXPECT_EQ(p.Char(12, c.pressedCol), 0xC9);
    EXPECT_EQ(p.Char(14, c.pressedCol + c.pressedWidth - 1), 0xBC);
    EXPECT_TRUE(machine.Beeps().empty());
  }
}

TEST_F(MessageDialogTest, EscRedrawsSingleFramesAndPressesCancel) {
  const std::vector<std::vector<int>> cases = {{27}, {-77, 27}, {-75, 27}};
  for (const auto& keys : cases) {
    SCOPED_TRACE(keys.size());
    machine.pictures.clear();
    for (int k : keys) k < 0 ? machine.ExtendedKey(static_cast<uint8_t>(-k)) : machine.Key(static_cast<uint8_t>(k));
    EXPECT_EQ(Ask(kInsertDisk), 2);
    ScreenPicture p = Chosen();
    ExpectButtons(p, 3, "after Esc");
    for (int col = 26; col <= 53; ++col)
      EXPECT_EQ(p.Attr(13, col), col >= 44 ? kPressedCell : kButtonCell) << col;
  }
}

TEST_F(MessageDialogTest, KeysWithoutMeaningBeepAndKeepTheFocus) {
  struct Case {
    const char* name;
    uint8_t ascii, scan;
  };
  const Case cases[] = {{"Tab", 9, 0}, {"Y", 'Y', 0}, {"n", 'n', 0}, {"Up", 0, 72}, {"Down", 0, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.pictures.clear();
    size_t beeps = machine.Beeps().size();
    machine.ExtendedKey(77);
    machine.Key(c.ascii, c.scan);
    machine.Key(13);
    EXPECT_EQ(Ask(kInsertDisk), 0);
    EXPECT_EQ(machine.Beeps().size(), beeps + 1);
    ExpectButtons(machine.KeyReads().back(), 2, "after the beep");
  }
}

TEST_F(MessageDialogTest, HoldingOverNoMovesTheFocusAndTheReleaseChoosesIt) {
  // Held from the start; the release comes within the click test of a
  // later pass.
  machine.MouseAt(0, 1, 13, 39);
  machine.MouseAt(100, 0, 13, 39);
  EXPECT_EQ(Ask(kInsertDisk), 0);
  bool sawNoFocused = false;
  for (const ScreenPicture& p : machine.WaitsOf(50))
    if (p.Text(12, 26, 28) == kTop[2]) sawNoFocused = true;
  EXPECT_TRUE(sawNoFocused) << "the focus moved to No while the button was held";
  ScreenPicture p = Chosen();
  EXPECT_EQ(p.Attr(13, 39), kPressedCell);
  EXPECT_EQ(p.Attr(13, 30), kButtonCell);
  EXPECT_FALSE(machine.PointerVisible());
}

// A press held over a column takes the focus to the button whose face covers
// it; over the blank columns between the faces the focus stays. Each case
// starts from a focus that neither neighbouring button has.
TEST_F(MessageDialogTest, AHeldPressFocusesOnlyTheButtonUnderIt) {
  constexpr uint8_t kRight = 77, kLeft = 75;  // focus No, focus CANCEL
  struct Case {
    int col;
    uint8_t startKey;
    int16_t answer;  // 1 accept, 0 No, 2 CANCEL
  } cases[] = {
      {25, kLeft, 2},  {26, kLeft, 1},  {35, kLeft, 1},   {36, kLeft, 2},
      {37, kLeft, 0},  {42, kLeft, 0},  {43, kRight, 0},  {43, kLeft, 2},
      {44, kRight, 2}, {53, kRight, 2}, {54, kRight, 0},  {36, kRight, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.col) + " from focus " +
                 (c.startKey == kRight ? "No" : "CANCEL"));
    machine.pictures.clear();
    machine.ExtendedKey(c.startKey);
    int64_t t = machine.NowMs() + 30;
    machine.MouseAt(t, 1, 14, c.col);
    machine.MouseAt(t + 130, 0, 14, c.col);
    EXPECT_EQ(Ask(kInsertDisk), c.answer);
  }
}

// Off the buttons a quick click acts as Enter on the focused button; on a
// button it chooses that button, whatever has the focus.
TEST_F(MessageDialogTest, QuickClickOnTheButtonRowsChoosesTheButtonOrElseTheFocus) {
  struct Case {
    const char* name;
    bool moveRight;
    int row, col;
    int16_t answer;
  };
  const Case cases[] = {
      {"column 1, accept focused", false, 13, 1, 1},
      {"column 1, No focused", true, 13, 1, 0},
      {"between No and CANCEL, No focused", true, 12, 43, 0},
      {"column 80 of the bottom button row, No focused", true, 14, 80, 0},
      {"on CANCEL, accept focused", false, 12, 48, 2},
      {"on No, accept focused", false, 14, 38, 0},
      {"on the accept button, No focused", true, 13, 27, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.pictures.clear();
    if (c.moveRight) machine.ExtendedKey(77);
    machine.MouseClick(machine.NowMs() + 30, c.row, c.col);
    EXPECT_EQ(Ask(kInsertDisk), c.answer);
    EXPECT_FALSE(machine.PointerVisible());
  }
}

// The dialog on the host's mouse: the terminal's reports rebuilt into the
// status word as on Linux, a tap's press and release arriving in one read.
class MessageDialogTapTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::SetMachine(&machine); }
  void TearDown() override { plat::SetMachine(nullptr); }
  TerminalMouseMachine machine;
};

// A tap on each button from each focus, alone, with the pointer moving off
// the button rows right after it (in the same read or the next), or onto
// the blank column beside the button: the tapped button answers, drawn
// pressed, and the disk's question never takes another button's answer.
TEST_F(MessageDialogTapTest, ATapOnAButtonChoosesItWhateverHasTheFocus) {
  struct Button {
    const char* name;
    int col, first, last;
    int16_t answer;
  } buttons[] = {{"accept", 30, 26, 35, 1}, {"No", 39, 37, 42, 0}, {"CANCEL", 48, 44, 53, 2}};
  const char* afters[] = {"nothing", "a move off the rows in the same read", "a move off the rows 5 ms later",
                          "a move beside the button in the same read"};
  for (const Button& b : buttons)
    for (int rights = 0; rights < 3; ++rights)
      for (int after = 0; after < 4; ++after)
        for (int64_t at : {15, 22, 38}) {
          SCOPED_TRACE(std::string("tap on ") + b.name + ", focus " + std::to_string(rights + 1) + ", then " +
                       afters[after] + ", at " + std::to_string(at) + " ms");
          TerminalMouseMachine fresh;
          plat::SetMachine(&fresh);
          for (int k = 0; k < rights; ++k) fresh.ExtendedKey(77);
          std::string cell = std::to_string(b.col) + ";13";
          std::string tap = "\x1b[<35;" + cell + "M\x1b[<0;" + cell + "M\x1b[<0;" + cell + "m";
          if (after == 1) tap += "\x1b[<35;40;20M";
          if (after == 3) tap += "\x1b[<35;" + std::to_string(b.last + 1) + ";13M";
          fresh.Arrive(at, tap);
          if (after == 2) fresh.MoveTo(at + 5, 20, 40);
          int16_t answer = 1;
          try {
            MessageDialog(kHasFiles, 1, answer, 10, 15, 0, 87, 1, 2);
          } catch (const plat::ScriptExhausted&) {
            ADD_FAILURE() << "the tap was lost: the dialog still waits";
            plat::SetMachine(&machine);
            continue;
          }
          EXPECT_EQ(answer, b.answer);
          auto chosen = fresh.WaitsOf(500);
          ASSERT_EQ(chosen.size(), 1u);
          // Black (0) on magenta (5): the pressed face, on the tapped button alone.
          EXPECT_EQ(chosen[0].Attr(13, b.first), 0x50);
          EXPECT_EQ(chosen[0].Attr(13, b.last), 0x50);
          for (const Button& other : buttons) {
            if (other.col == b.col) continue;
            EXPECT_EQ(chosen[0].Attr(13, other.first), 0x5F) << other.name;
          }
          plat::SetMachine(&machine);
        }
}

TEST_F(MessageDialogTest, RightButtonAnswersCancelAnywhere) {
  machine.MouseClick(30, 3, 3, 2);
  EXPECT_EQ(Ask(kInsertDisk), 2);
  ExpectButtons(Chosen(), 3, "after the right button");
}

TEST_F(MessageDialogTest, PressesOffTheButtonRowsDoNothing) {
  // Left clicks on the message row, on the bottom frame line and outside
  // the window leave the dialog waiting.
  machine.MouseClick(30, 11, 30);
  machine.MouseClick(100, 15, 40);
  machine.MouseClick(200, 3, 40);
  machine.SetIdlePollLimit(50);
  EXPECT_THROW(Ask(kInsertDisk), plat::ScriptExhausted);
  EXPECT_TRUE(machine.WaitsOf(500).empty()) << "nothing was chosen";
  // The dialog is still open on the screen, focus unchanged.
  EXPECT_EQ(machine.Text(12, 26, 28), kTop[1]);
  EXPECT_EQ(machine.Text(13, 26, 28), kMiddle[1]);
}

TEST_F(MessageDialogTest, WithoutAMouseTheMouseIsNeverPolled) {
  // A right click would answer the dialog if the mouse were polled.
  machine.MouseClick(30, 13, 48, 2);
  machine.SetIdlePollLimit(50);
  int16_t answer = 1;
  EXPECT_THROW(MessageDialog(kInsertDisk, 0, answer, 10, 15, 0, kWindowAttr, 1, 2),
               plat::ScriptExhausted);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(machine.MouseReads(), 0);
  EXPECT_FALSE(machine.PointerVisible());

  machine.Key(27);
  EXPECT_EQ(Ask(kInsertDisk, 0), 2);
  EXPECT_EQ(machine.MouseReads(), 0);
  for (const ScreenPicture& p : machine.pictures) EXPECT_FALSE(p.pointer_visible);
}

}  // namespace
