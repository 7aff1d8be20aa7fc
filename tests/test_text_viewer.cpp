// The text file viewer on the emulated machine with a fixed disk C: the
// window, the scrolling keys, the text preparation, the mouse boxes and the
// files it cannot show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/doubles/mem_drive.h"
#include "tests/fixtures/recording_machine.h"
#include "ui/mouse.h"
#include "ui/text_viewer.h"

namespace {

constexpr int kEsc = 27;
// Negative values stand for extended keys. Keys() turns the sign round and queues the scan code,
// so kUp becomes ExtendedKey(72), while kEsc goes in as a plain character.
constexpr int kUp = -72, kDown = -80, kPgUp = -73, kPgDn = -81, kHome = -71, kEnd = -79,
              kLeft = -75, kRight = -77, kF1 = -59;
// View() passes 48, which is 0x30: black on background 3. The text colour 15 on that same
// background gives 0x3F.
constexpr uint8_t kFrameCell = 0x30, kTextCell = 0x3F;
constexpr int kWidth = 75;  // columns 3 to 77

// "Line 1" ... "Line n", each ending in CR LF.
std::string Lines(int count) {
  std::string text;
  for (int k = 1; k <= count; ++k) text += "Line " + std::to_string(k) + "\r\n";
  return text;
}

// The result is exactly kWidth characters for any input. Blanks are added first and the cut comes
// after, so "ab" grows to 77 and is cut to 75, and a 100 character line loses its last 25.
std::string Padded(const std::string& s) { return (s + std::string(kWidth, ' ')).substr(0, kWidth); }

std::string Describe(const std::vector<int>& keys) {
  std::string out;
  for (int k : keys) out += std::to_string(k) + " ";
  return out;
}

// Fixture for the viewer tests. A test puts files on the memory drive, queues its keys or mouse
// events, then calls View(), which comes back only when the viewer has closed. The window is gone
// by then, so its contents are checked on the pictures the machine recorded meanwhile.
class TextViewerTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    auto disk = std::make_unique<plat::MemDrive>();
    // The plain pointer has to be taken before the move, which leaves the unique_ptr empty.
    c = disk.get();
    machine.Dos().Mount(2, std::move(disk));
    // Drive numbers count from 0 for A:, so 2 is C:. With it selected, names without a drive
    // letter are looked up on the memory drive.
    machine.Dos().SelectDrive(2);
  }
  // Call this before View(), and let the last key be Esc where the viewer is expected to open
  // without a mouse, since nothing can add keys while View() runs.
  void Keys(const std::vector<int>& keys) {
    for (int k : keys) {
      if (k < 0) machine.ExtendedKey(static_cast<uint8_t>(-k));
      else machine.Key(static_cast<uint8_t>(k));
    }
  }
  // The program's window: rows 1-23, columns 1-79, black on cyan, text in
  // bright white, no shadow, double horizontal lines.
  void View(const std::string& name, int16_t mouse = 0, int16_t rightCol = 79) {
    // 15 is the text colour, then come top, left, bottom and right, the window attribute 48, no
    // shadow, and frame style 3.
    ViewTextFile(name, mouse, 15, 1, 1, 23, rightCol, 48, 0, 3);
  }
  // The text rows 2-22 of a picture.
  static std::vector<std::string> TextRows(const ScreenPicture& p) {
    std::vector<std::string> rows;
    for (int row = 2; row <= 22; ++row) rows.push_back(p.Text(row, 3, kWidth));
    return rows;
  }
  // Rows 2-22 showing "Line first" onwards up to "Line last", blank after.
  static std::vector<std::string> Showing(int first, int last) {
    std::vector<std::string> rows;
    // The loop ends on the row count and not on last, so rows past the last line come out blank:
    // Showing(41, 50) gives ten lines and eleven blank rows.
    for (int k = first; rows.size() < 21; ++k)
      rows.push_back(Padded(k <= last ? "Line " + std::to_string(k) : ""));
    return rows;
  }
  // Not owned: the drive belongs to the machine once SetUp has mounted it.
  plat::MemDrive* c = nullptr;
};

TEST_F(TextViewerTest, TheHelpWindowAndItsFirstPage) {
  c->AddFile("SPANLET.HLP", Lines(50));
  // A distinct pattern under the window lets the comparison after View() prove that every covered
  // cell was put back.
  FillScreenWithPattern();
  auto before = machine.VisibleCells();
  Keys({kEsc});
  View("SPANLET.HLP");
  EXPECT_EQ(machine.VisibleCells(), before);
  EXPECT_EQ(machine.KeysLeft(), 0u);

  // The picture of the first key read shows the first page, as Esc is the only key queued.
  const ScreenPicture p = machine.KeyReads().at(0);
  // 77 inner columns, the padded title of 13 and its joints: 31 lines each side.
  const std::string line31(31, '\xCD');
  EXPECT_EQ(p.Text(1, 1, 79), "\xD5" + line31 + "\xB5 SPANLET.HLP \xC6" + line31 + "\xB8");
  EXPECT_EQ(p.Text(23, 1, 79), "\xD4" + std::string(77, '\xCD') + "\xBE") << "no boxes without a mouse";
  EXPECT_EQ(TextRows(p), Showing(1, 21));
  for (int row = 2; row <= 22; ++row) {
    EXPECT_EQ(p.Char(row, 1), 0xB3);
    EXPECT_EQ(p.Attr(row, 1), kFrameCell);
    // Columns 2 and 78 are a margin between the frame line and the text, and they keep the frame
    // colour.
    EXPECT_EQ(p.Attr(row, 2), kFrameCell);
    EXPECT_EQ(p.Attr(row, 3), kTextCell);
    EXPECT_EQ(p.Attr(row, 77), kTextCell);
    EXPECT_EQ(p.Attr(row, 78), kFrameCell);
  }
  EXPECT_EQ(p.Attr(1, 40), kFrameCell);
  EXPECT_EQ(p.Char(24, 3), before[23 * 160 + 2 * 2]) << "no shadow";
  EXPECT_FALSE(p.cursor_visible);
}

// The keys leave out the closing Esc, which the test adds itself.
struct ScrollCase {
  std::vector<int> keys;
  int firstLine;  // the line on row 2; 0 for an empty window
};

TEST_F(TextViewerTest, KeysScrollTheFiftyLineHelpFile) {
  c->AddFile("SPANLET.HLP", Lines(50));
  const ScrollCase cases[] = {
      {{kDown}, 2},
      {std::vector<int>(40, kDown), 30},  // line 50 reached row 22
      {{kPgDn}, 21},
      {{kPgDn, kPgDn}, 41},
      {{kPgDn, kPgDn, kPgDn}, 50},
      {{kPgDn, kPgDn, kPgDn, kPgDn}, 50},
      {{kEnd}, 31},
      {{kEnd, kPgUp}, 11},
      {{kEnd, kPgUp, kPgUp}, 1},
      {{kPgDn, kUp}, 20},
      {{kPgDn, kHome}, 1},
      {{kUp}, 1},
      {{kPgUp}, 1},
      {{kPgDn, kPgDn, kPgDn, kDown}, 50},
      {{kPgDn, kPgDn, kPgDn, kUp}, 49},
  };
  for (const ScrollCase& sc : cases) {
    SCOPED_TRACE(Describe(sc.keys));
    // Pictures of earlier cases are dropped, so back() below belongs to this case.
    machine.pictures.clear();
    Keys(sc.keys);
    Keys({kEsc});
    View("SPANLET.HLP");
    // The last key read is the one that takes Esc, so its picture shows the effect of all the keys
    // before it.
    EXPECT_EQ(TextRows(machine.KeyReads().back()), Showing(sc.firstLine, 50));
    // A key that has a meaning stays silent even when it can't move, such as Up on the first line.
    EXPECT_TRUE(machine.Beeps().empty());
  }
}

TEST_F(TextViewerTest, KeysWithoutAMeaningBeep) {
  c->AddFile("SPANLET.HLP", Lines(50));
  Keys({'x', kF1, 13, kEsc});
  View("SPANLET.HLP");
  // One beep each for the letter, F1 and Enter. Esc closes without one.
  EXPECT_EQ(machine.Beeps().size(), 3u);
  EXPECT_EQ(TextRows(machine.KeyReads().back()), Showing(1, 50));
}

TEST_F(TextViewerTest, FilesItDoesNotShowLeaveTheScreenAlone) {
  c->AddFile("HIDDEN.TXT", "secret\r\n", dos::kAttrHidden);
  c->AddFile("UNREAD.TXT", "text\r\n");
  c->SetReadError("UNREAD.TXT");
  c->AddFile("GONE.TXT", "text\r\n");
  c->SetVanishOnOpen("GONE.TXT");
  c->AddDirectory("DOCS");
  // The wildcard is refused although it matches files on the disk, and so is the name of a
  // directory.
  for (const char* name : {"MISSING.TXT", "HIDDEN.TXT", "UNREAD.TXT", "GONE.TXT", "DOCS", "*.TXT"}) {
    SCOPED_TRACE(name);
    FillScreenWithPattern();
    auto before = machine.VisibleCells();
    // The pointer is switched on first, so the check below shows that it ends up hidden even when
    // no window opens.
    MouseShow();
    machine.Key('z');  // a viewer that opened would take it
    View(name, 1);
    EXPECT_EQ(machine.VisibleCells(), before);
    EXPECT_EQ(machine.KeysLeft(), 1u);
    EXPECT_FALSE(machine.PointerVisible());
    // This matters for the read error, where a file may already be open when the failure comes.
    EXPECT_EQ(c->OpenFiles(), 0);
    // Takes the unused 'z' out again, otherwise the next name would find two keys left.
    machine.ReadKey();
  }
}

// One text, the keys pressed on it and the rows expected at the end. A linesFrom of 0 means that
// nothing but blank rows follows.
struct TextCase {
  const char* what;
  std::string content;
  std::vector<int> keys;
  std::vector<std::string> rows;  // rows 2 onwards; then "Line linesFrom" ... or blank
  int linesFrom = 0;
};

TEST_F(TextViewerTest, TheTextIsPreparedAndScrolledByItsCarriageReturns) {
  const std::string digits = "0123456789";
  std::string longLine;
  for (int i = 0; i < 10; ++i) longLine += digits;  // 100 characters
  const std::string longText = "short\r\n" + longLine + "\r\nthird\r\n";
  // Texts longer than the window, so that Down moves.
  const std::string longerText = longText + Lines(25);
  const std::string emptyFirst = "\r\nsecond\r\n" + Lines(25);
  // A sideways shift applies to all rows alike, so a row shorter than the shift turns blank: after
  // 98 steps only the last two of the 100 characters remain. Home first undoes the shift and keeps
  // the top line, and goes to the top of the text only when column 1 is already showing.
  const TextCase cases[] = {
      {"empty file", "", {}, {}},
      {"empty file, End", "", {kEnd, kDown, kPgDn}, {}},
      {"tabs are one blank", "a\tb\t\tc\r\n", {}, {"a b  c"}},
      {"control codes as they are", "\x01\x1B\x7F\r\n", {}, {"\x01\x1B\x7F"}},
      {"trailing empty lines are not shown", "x\r\n\r\n\r\n", {kDown}, {"x"}},
      {"one character, End", "a", {kEnd}, {"a"}},
      {"two characters, End", "ab", {kEnd, kPgDn, kDown}, {"ab"}},
      {"all of it in the window: Down stays", "one\r\ntwo", {kDown}, {"one", "two"}},
      {"a lone CR at the end", "one\r", {kPgDn}, {""}},
      {"an empty first line, Down", emptyFirst, {kDown}, {"second"}, 1},
      {"an empty first line, Up from the second", emptyFirst, {kDown, kUp}, {"", "second"}, 1},
      // The step back starts three characters before the line, so the
      // empty first line's CR is the one found: the top of the text.
      {"an empty first line, Up from the third", emptyFirst, {kDown, kDown, kUp}, {"", "second"}, 1},
      {"a long line is cut", longText, {}, {"short", longLine.substr(0, 75), "third"}},
      {"Right shifts one column", longText, {kRight}, {"hort", longLine.substr(1, 75), "hird"}},
      {"Right beyond the end", longText, std::vector<int>(98, kRight), {"", longLine.substr(98), ""}},
      {"Left goes back", longText, {kRight, kRight, kRight, kLeft}, {"ort", longLine.substr(2, 75), "ird"}},
      {"Left stops at column 1", longText, {kRight, kLeft, kLeft}, {"short", longLine.substr(0, 75), "third"}},
      {"Home returns to column 1 first", longerText, {kDown, kRight, kRight, kHome},
       {longLine.substr(0, 75), "third"}, 1},
      {"a second Home goes to the top", longerText, {kDown, kRight, kHome, kHome},
       {"short", longLine.substr(0, 75), "third"}, 1},
  };
  for (const TextCase& tc : cases) {
    SCOPED_TRACE(tc.what);
    machine.pictures.clear();
    c->AddFile("README.TXT", tc.content);
    Keys(tc.keys);
    Keys({kEsc});
    View("README.TXT");
    std::vector<std::string> expected;
    for (const std::string& row : tc.rows) expected.push_back(Padded(row));
    for (int k = tc.linesFrom; k > 0 && expected.size() < 21; ++k)
      expected.push_back(Padded("Line " + std::to_string(k)));
    expected.resize(21, std::string(kWidth, ' '));
    EXPECT_EQ(TextRows(machine.KeyReads().back()), expected);
  }
}

TEST_F(TextViewerTest, OnlyTheFirst32000BytesAreShown) {
  // 400 lines of 100 bytes: the first 32000 bytes hold lines 1 to 320.
  std::string text;
  for (int k = 1; k <= 400; ++k) {
    std::string line = "Line " + std::to_string(k);
    // Dots fill each line to 98 characters and CR LF makes it 100, so the limit falls exactly
    // between two lines.
    text += line + std::string(98 - line.size(), '.') + "\r\n";
  }
  c->AddFile("BIG.TXT", text);
  Keys({kEnd, kEsc});
  View("BIG.TXT");
  std::vector<std::string> rows = TextRows(machine.KeyReads().back());
  EXPECT_EQ(rows[0].substr(0, 9), "Line 301.");
  EXPECT_EQ(rows[19].substr(0, 9), "Line 320.");
  EXPECT_EQ(rows[20], std::string(kWidth, ' '));
}

TEST_F(TextViewerTest, SplitPathAndTheTitle) {
  // The directory part keeps its closing backslash or colon, so directory and name joined give the
  // path again. Either part may be empty.
  const struct {
    std::string path, directory, name;
  } cases[] = {
      {"C:\\DOCS\\READ.ME", "C:\\DOCS\\", "READ.ME"},
      {"A:X.TXT", "A:", "X.TXT"},
      {"PLAIN.TXT", "", "PLAIN.TXT"},
      {"\\ROOT.TXT", "\\", "ROOT.TXT"},
      {"C:\\", "C:\\", ""},
  };
  for (const auto& sc : cases) {
    // The "?" shows that both outputs are written, even when the right answer is an empty string.
    std::string directory = "?", name = "?";
    SplitPath(sc.path, directory, name);
    EXPECT_EQ(directory, sc.directory) << sc.path;
    EXPECT_EQ(name, sc.name) << sc.path;
  }

  c->AddFile("DOCS\\READ.ME", "x\r\n");
  Keys({kEsc});
  View("C:\\DOCS\\READ.ME");
  // Only the name goes into the title. With blanks and joints it takes 11 of the 77 inner columns,
  // leaving 33 on each side, so the left joint is in column 35.
  EXPECT_EQ(machine.KeyReads().back().Text(1, 35, 11), "\xB5 READ.ME \xC6");
}

TEST_F(TextViewerTest, ANameTooLongForTheWindowLeavesTheTitleOut) {
  c->AddFile("SPANLET.HLP", "x\r\n");
  // Width = rightCol - 4; the title needs a name shorter than Width - 6.
  const struct {
    int16_t rightCol;
    bool title;
  } cases[] = {{79, true}, {22, true}, {21, false}, {20, false}};
  for (const auto& sc : cases) {
    SCOPED_TRACE(sc.rightCol);
    machine.pictures.clear();
    Keys({kEsc});
    View("SPANLET.HLP", 0, sc.rightCol);
    std::string top = machine.KeyReads().back().Text(1, 1, sc.rightCol);
    EXPECT_EQ(top.find("SPANLET.HLP") != std::string::npos, sc.title) << top;
  }
}

TEST_F(TextViewerTest, WithAMouseTheFrameCarriesTheBoxes) {
  c->AddFile("SPANLET.HLP", Lines(50));
  // The click is queued ahead for 100 ms and lands on the close box, which ends View().
  machine.MouseClick(100, 1, 3);
  View("SPANLET.HLP", 1);
  const ScreenPicture p = machine.WaitsOf(50).at(0);
  // The text starts in column 69, so the arrows are in columns 70 (left), 72 (up), 74 (down) and
  // 76 (right). The mouse tests below aim at these columns.
  EXPECT_EQ(p.Text(23, 69, 9), "[\x11 \x1E \x1F \x10]");
  EXPECT_EQ(p.Text(1, 2, 3), "[\xFE]");
  EXPECT_EQ(p.Attr(23, 74), kFrameCell);
  EXPECT_EQ(p.Attr(1, 3), kFrameCell);
  EXPECT_TRUE(p.pointer_visible);
  EXPECT_FALSE(machine.PointerVisible());
}

struct Hold {
  int row, col;
  int64_t ms;  // how long the left button stays down there
};

struct MouseCase {
  const char* what;
  std::vector<Hold> holds;
  std::vector<std::string> rows;  // rows 2 and 3 when the close box is clicked
};

TEST_F(TextViewerTest, HoldingAnArrowBoxRepeatsItsMove) {
  std::string text = "Line 1 " + std::string(80, '=') + "\r\n" + Lines(50).substr(8);
  c->AddFile("SPANLET.HLP", text);
  const MouseCase cases[] = {
      {"down to the end", {{23, 74, 1000}}, {"Line 30", "Line 31"}},
      {"down, then up to the top", {{23, 74, 1000}, {23, 72, 1000}}, {"Line 1 " + std::string(68, '='), "Line 2"}},
      {"right, then left back to column 1", {{23, 76, 300}, {23, 70, 1000}},
       {"Line 1 " + std::string(68, '='), "Line 2"}},
      {"right past the text", {{23, 76, 1000}}, {"", ""}},
      {"a click on the text does nothing", {{10, 40, 20}}, {"Line 1 " + std::string(68, '='), "Line 2"}},
      {"the frame beside an arrow does nothing", {{23, 73, 300}, {23, 75, 300}},
       {"Line 1 " + std::string(68, '='), "Line 2"}},
  };
  for (const MouseCase& mc : cases) {
    SCOPED_TRACE(mc.what);
    machine.pictures.clear();
    // The emulated clock runs on from case to case, so event times are counted from now.
    int64_t t = machine.NowMs() + 100;
    for (const Hold& h : mc.holds) {
      machine.MouseAt(t, 1, h.row, h.col);
      // Button state 0 at the same place is the release. The next hold starts 100 ms later.
      machine.MouseAt(t + h.ms, 0, h.row, h.col);
      t += h.ms + 100;
    }
    machine.MouseClick(t, 1, 3);
    View("SPANLET.HLP", 1);
    // A hold that closed the window by mistake would end View() before the last click is due.
    EXPECT_GE(machine.NowMs(), t) << "open until the close box";
    std::vector<std::string> rows = TextRows(machine.WaitsOf(50).back());
    EXPECT_EQ(rows[0], Padded(mc.rows[0]));
    EXPECT_EQ(rows[1], Padded(mc.rows[1]));
  }
}

TEST_F(TextViewerTest, AClickOnTheCloseBoxOrOutsideCloses) {
  c->AddFile("SPANLET.HLP", Lines(50));
  const struct {
    int row, col;
  } cases[] = {{1, 3}, {24, 1}, {25, 80}, {5, 80}};
  for (const auto& cc : cases) {
    SCOPED_TRACE(std::to_string(cc.row) + "," + std::to_string(cc.col));
    FillScreenWithPattern();
    auto before = machine.VisibleCells();
    int64_t t = machine.NowMs() + 100;
    machine.MouseClick(t, cc.row, cc.col);
    View("SPANLET.HLP", 1);
    EXPECT_EQ(machine.VisibleCells(), before);
    // The viewer has to react within 100 ms of the click.
    EXPECT_LT(machine.NowMs(), t + 100);
  }
  // Next to the close box's square, and a right click, do not close: the
  // viewer is still open for the click that follows.
  for (auto [col, button] : {std::pair{2, 1}, std::pair{4, 1}, std::pair{3, 2}}) {
    SCOPED_TRACE(col);
    int64_t t = machine.NowMs() + 100;
    machine.MouseClick(t, 1, col, static_cast<uint16_t>(button));
    // This later click outside the window is what ends View(). The clock then tells which of the
    // two clicks closed it.
    machine.MouseClick(t + 500, 24, 1);
    View("SPANLET.HLP", 1);
    EXPECT_GE(machine.NowMs(), t + 500);
  }
}

}  // namespace
