/*
 * Checks the terminal renderer by feeding its output to an emulated terminal and comparing that,
 * cell by cell, with the screen memory it was given. Screens are built in a small cell buffer,
 * passed to Update, Finish or SizeNotice, and the returned bytes go to the emulator or are
 * searched directly. A renderer remembers what it last sent, so the order of calls on one renderer
 * matters, and it must stay paired with the emulator that received its earlier output. Tests that
 * need the emulator are compiled only with SPANLET_HAVE_VTERM; the others look at the bytes alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/cp437.h"
#include "tests/doubles/mem_drive.h"
#include "platform/machine/machine.h"
#include "platform/terminal/host_terminal.h"
#include "shell/data_files.h"
#include "shell/menu.h"
#include "tests/fixtures/recording_machine.h"
#include "tests/fixtures/vterm_screen.h"
#include "ui/console.h"

namespace {

using plat::ColourMode;
using plat::CursorState;
using plat::TerminalRenderer;

// What each VGA text colour must show as.
constexpr int kAnsiIndex[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
// Written as 0xRRGGBB and indexed by the VGA colour number. Entry 6 is brown, 0xAA5500, with half
// the green that the pattern of the other dark colours would give.
constexpr long kRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                           0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                           0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// A screen in the text-mode memory layout: two bytes a cell, the character and then its attribute.
// Rows and columns count from 1, so cell 1,1 is at offset 0 and cell 2,3 at kRowBytes + 4. Nothing
// checks the range, so callers must stay within the screen.
struct Cells {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(plat::kScreenMemoryBytes, 0);
  void Put(int row, int col, uint8_t ch, uint8_t attr) {
    bytes[(row - 1) * plat::kRowBytes + (col - 1) * 2] = ch;
    bytes[(row - 1) * plat::kRowBytes + (col - 1) * 2 + 1] = attr;
  }
  uint8_t Ch(int row, int col) const { return bytes[(row - 1) * plat::kRowBytes + (col - 1) * 2]; }
  uint8_t Attr(int row, int col) const {
    return bytes[(row - 1) * plat::kRowBytes + (col - 1) * 2 + 1];
  }
  const uint8_t* data() const { return bytes.data(); }
};

// Every byte value with a spread of attributes, high bits included.
Cells EveryGlyphAndColour() {
  Cells cells;
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      // The cell number, 0 to 1999. Since 37 is odd, 256 cells in a row take all 256 attributes,
      // and i / 256 moves the pairing on by one each time the glyphs repeat: byte 0 has attribute
      // 0 at cell 0 and attribute 1 at cell 256.
      int i = (row - 1) * 80 + (col - 1);
      cells.Put(row, col, static_cast<uint8_t>(i % 256), static_cast<uint8_t>((i * 37 + i / 256) % 256));
    }
  return cells;
}

// Keeps the cursor out of the comparison, so that what a later update sends depends on the cells
// alone.
CursorState Hidden() {
  CursorState c;
  c.visible = false;
  return c;
}

#ifdef SPANLET_HAVE_VTERM
// These bytes draw no ink (0xFF is the no-break space), so the terminal may hold any foreground
// there and the comparison leaves it out.
bool IsBlankGlyph(uint8_t ch) { return ch == 0 || ch == ' ' || ch == 0xFF; }

// Every cell of the emulator shows the cell buffer: glyph, foreground
// (where a glyph shows it) and background with its blink bit dropped.
void ExpectShows(const VirtualTerminal& term, const Cells& cells, ColourMode mode,
                 const std::string& when) {
  // Five bad cells are enough to show a pattern; both loops stop then, so a broken repaint does
  // not report 2000 failures.
  int mismatches = 0;
  for (int row = 1; row <= 25 && mismatches < 5; ++row)
    for (int col = 1; col <= 80 && mismatches < 5; ++col) {
      uint8_t ch = cells.Ch(row, col), attr = cells.Attr(row, col);
      VTermScreenCell cell = term.Cell(row, col);
      char32_t expected_glyph = ch == 0 ? U' ' : plat::Cp437ToUnicode(ch);
      // Bit 7 is the blink bit and is masked off: attribute 0x9E gives foreground 14 and
      // background 1, the same as 0x1E.
      int fg = attr & 15, bg = (attr >> 4) & 7;
      // Bold must be off as well, because bright colours have to arrive as colours of their own,
      // indexes 8 to 15, and not as bold versions of the dark ones.
      bool ok = term.Glyph(row, col) == expected_glyph && !cell.attrs.blink && !cell.attrs.bold;
      if (mode == ColourMode::kAnsi16) {
        ok = ok && VirtualTerminal::Index(cell.bg) == kAnsiIndex[bg];
        if (!IsBlankGlyph(ch)) ok = ok && VirtualTerminal::Index(cell.fg) == kAnsiIndex[fg];
      } else {
        ok = ok && VirtualTerminal::Rgb(cell.bg) == kRgb[bg];
        if (!IsBlankGlyph(ch)) ok = ok && VirtualTerminal::Rgb(cell.fg) == kRgb[fg];
      }
      if (!ok) {
        ++mismatches;
        ADD_FAILURE() << when << ": cell " << row << "," << col << " byte " << int(ch) << " attr "
                      << int(attr) << " shows U+" << std::hex << uint32_t(term.Glyph(row, col))
                      << " fg " << VirtualTerminal::Index(cell.fg) << " bg "
                      << VirtualTerminal::Index(cell.bg);
      }
    }
}

TEST(HostRenderer, FullRepaintShowsEveryCellInBothColourModes) {
  for (ColourMode mode : {ColourMode::kAnsi16, ColourMode::kTrueColour}) {
    Cells cells = EveryGlyphAndColour();
    TerminalRenderer renderer(mode);
    VirtualTerminal term;
    // Leaves text and a red on blue pen behind, so the first update passes only if it overwrites
    // old cells, blanks included, and sets its own colours.
    term.Feed("\x1b[31;44mleftover text from the shell");
    term.Feed(renderer.Update(cells.data(), Hidden()));
    ExpectShows(term, cells, mode, mode == ColourMode::kAnsi16 ? "ansi" : "truecolor");
  }
}

TEST(HostRenderer, PartialUpdatesKeepTheTerminalInStep) {
  for (ColourMode mode : {ColourMode::kAnsi16, ColourMode::kTrueColour}) {
    Cells cells = EveryGlyphAndColour();
    TerminalRenderer renderer(mode);
    // The emulator and the renderer live through all 40 rounds, so a cell missed in one round
    // stays wrong and is caught by the full comparison after it.
    VirtualTerminal term;
    term.Feed(renderer.Update(cells.data(), Hidden()));
    // The fixed seed repeats the same changes on each run, and seeding inside the loop gives both
    // colour modes the same ones.
    std::mt19937 rng(1996);
    for (int round = 0; round < 40; ++round) {
      // A few runs of changed cells, some at row ends, some one cell apart.
      int runs = 1 + static_cast<int>(rng() % 6);
      for (int r = 0; r < runs; ++r) {
        int row = 1 + static_cast<int>(rng() % 25), col = 1 + static_cast<int>(rng() % 80);
        int length = 1 + static_cast<int>(rng() % 12);
        // About three runs in four share 0x1E, so neighbouring changes often need no new colour;
        // the others take any attribute, blink bit included.
        uint8_t attr = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 256 : 0x1E);
        // Steps of one or two columns leave single unchanged cells inside a run, which the
        // renderer may skip or send again. The run is cut at column 80 and does not wrap to the
        // next row.
        for (int i = 0; i < length && col + i <= 80; i += 1 + static_cast<int>(rng() % 2))
          cells.Put(row, col + i, static_cast<uint8_t>(rng() % 256), attr);
      }
      CursorState cursor;
      cursor.visible = rng() % 2 == 0;
      cursor.row = 1 + static_cast<int>(rng() % 25);
      cursor.col = 1 + static_cast<int>(rng() % 80);
      term.Feed(renderer.Update(cells.data(), cursor));
      ExpectShows(term, cells, mode, "round " + std::to_string(round));
      // The position of a hidden cursor cannot be seen, so it is compared only when the cursor is
      // shown.
      if (cursor.visible) {
        EXPECT_EQ(term.CursorRow(), cursor.row) << "round " << round;
        EXPECT_EQ(term.CursorCol(), cursor.col) << "round " << round;
      }
      EXPECT_EQ(term.CursorVisible(), cursor.visible) << "round " << round;
    }
  }
}

// The screens a short session shows, one after the other, each sent as an
// update: the licence view's cyan blanks become the menu's light grey ones
// and the shadow's black ones, and the pick list's highlight moves down, up
// and down again, so blanks change only their background, and back.
TEST(HostRenderer, ASessionsScreensShowWithTheColoursOfEveryBlank) {
  for (ColourMode mode : {ColourMode::kAnsi16, ColourMode::kTrueColour}) {
    RecordingMachine machine;
    plat::SetMachine(&machine);
    // This is global state that outlives a run, so it is set again before each one.
    MousePresent = 0;
    SetDataDrive(-1);
    auto c = std::make_unique<plat::MemDrive>();
    c->AddFile("LICENSE.TXT", "The licence\r\n");
    // The drive changes owner here, so its file has to be added before; c is empty afterwards.
    machine.Dos().Mount(2, std::move(c));
    machine.Dos().SelectDrive(2);
    machine.SetMousePresent(false);
    // The whole session is typed ahead, because RunProgram returns only when the program has
    // ended.
    machine.Key(27, 1);  // leaves the licence
    machine.Type("5");
    machine.ExtendedKey(80);  // Down, Up, Down: NO DELETE, DELETE, NO DELETE
    machine.ExtendedKey(72);
    machine.ExtendedKey(80);
    machine.Key(27, 1);
    machine.Type("x");
    EXPECT_EQ(RunProgram(), 0);
    // The machine is a local of this loop, so the global pointer must be cleared before it is
    // destroyed.
    plat::SetMachine(nullptr);

    TerminalRenderer renderer(mode);
    VirtualTerminal term;
    // The screen as the program left it, which is shown after the recorded pictures.
    std::vector<uint8_t> last = machine.VisibleCells();
    // The licence over the cleared screen, then NO DELETE highlighted.
    ASSERT_GE(machine.pictures.size(), 7u);
    // These guard the scenario itself: a cyan background (3) in the licence view and yellow on
    // black (0x0E) in the pick list. If the program's screens changed, the test would stop here
    // instead of passing without the blanks it is about.
    ASSERT_EQ(machine.pictures[0].Attr(12, 2) >> 4, 3);
    ASSERT_EQ(machine.pictures[3].Attr(10, 41), 0x0E);
    // The bound is <= on purpose: the extra turn shows the final screen.
    for (size_t i = 0; i <= machine.pictures.size(); ++i) {
      Cells cells;
      const std::vector<uint8_t>& shown = i < machine.pictures.size() ? machine.pictures[i].cells : last;
      std::copy(shown.begin(), shown.end(), cells.bytes.begin());
      term.Feed(renderer.Update(cells.data(), Hidden()));
      ExpectShows(term, cells, mode, "screen " + std::to_string(i));
    }
  }
}

TEST(HostRenderer, UnchangedScreenSendsNothingAndASmallChangeLittle) {
  Cells cells = EveryGlyphAndColour();
  TerminalRenderer renderer(ColourMode::kAnsi16);
  std::string full = renderer.Update(cells.data(), Hidden());
  // The same cells and cursor again must give an empty string, not even a cursor move.
  EXPECT_EQ(renderer.Update(cells.data(), Hidden()), "");
  // Nine neighbouring cells, '0' to '8', in one colour. Under 40 bytes leaves at most 30 for
  // moving and colouring, so they must go out as one run, not cell by cell. The full repaint, by
  // contrast, takes more than two bytes a cell on average.
  for (int col = 30; col < 39; ++col) cells.Put(12, col, '0' + col % 10, 0x1F);
  std::string small = renderer.Update(cells.data(), Hidden());
  EXPECT_FALSE(small.empty());
  EXPECT_LT(small.size(), 40u) << small;
  EXPECT_GT(full.size(), 4000u);
}
#endif

// Updates that find the screen as the last one left it send nothing (the
// cursor aside); a change anywhere after them is sent, and only once.
TEST(HostRenderer, AChangeAfterUnchangedUpdatesIsSentWhereverItIs) {
  // The first and the last cell are included because a comparison that starts late or stops early
  // would miss just those.
  struct Case {
    int row, col;
    uint8_t ch, attr;
  } cases[] = {{1, 1, 'A', 0x1F}, {25, 80, 'Z', 0x4E}, {13, 40, 'm', 0x07}, {7, 3, 0x80, 0x2A}};
  for (const Case& c : cases) {
    Cells cells;
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) cells.Put(row, col, '.', 0x17);
    TerminalRenderer renderer(ColourMode::kAnsi16);
    // The first update paints everything and sets the state that the next ones are compared with;
    // its output is not needed.
    renderer.Update(cells.data(), Hidden());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(renderer.Update(cells.data(), Hidden()), "") << c.row << "," << c.col;
    cells.Put(c.row, c.col, c.ch, c.attr);
    std::string sent = renderer.Update(cells.data(), Hidden());
    // Byte 0x80 lies outside ASCII and must arrive as the UTF-8 form of its glyph, while the
    // others are sent as themselves.
    EXPECT_NE(sent.find(c.ch == 0x80 ? "\u00c7" : std::string(1, char(c.ch))), std::string::npos)
        << c.row << "," << c.col << ": " << sent;
    EXPECT_EQ(renderer.Update(cells.data(), Hidden()), "") << c.row << "," << c.col;
    // With the cells unchanged, showing the cursor must still produce output.
    CursorState shown;
    shown.visible = true;
    shown.row = c.row;
    shown.col = c.col;
    EXPECT_NE(renderer.Update(cells.data(), shown), "") << "the cursor shows";
  }
}

// Strips well-formed CSI sequences (ESC [ parameters intermediates final);
// what is left must hold no control byte at all.
std::string ControlBytesLeft(const std::string& out) {
  std::string left;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    // An ESC without a '[' after it is not skipped and is collected below as a control byte.
    if (c == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
      size_t j = i + 2;
      while (j < out.size() && static_cast<unsigned char>(out[j]) >= 0x20 &&
             static_cast<unsigned char>(out[j]) < 0x40)
        ++j;
      // Only a final byte from 0x40 to 0x7E completes a sequence. For ESC [31;44m, j stops on the
      // 'm' and all eight bytes are dropped. For ESC [ and a newline, nothing is skipped, so both
      // the ESC and the newline are returned.
      if (j < out.size() && static_cast<unsigned char>(out[j]) >= 0x40 &&
          static_cast<unsigned char>(out[j]) < 0x7F) {
        // The loop's own ++i then steps past the final byte.
        i = j;
        continue;
      }
    }
    // Bytes from 0x80 up are let through, since UTF-8 glyphs are made of them.
    if (c < 0x20 || c == 0x7F) left += static_cast<char>(c);
  }
  return left;
}

TEST(HostRenderer, NoCellByteReachesTheTerminalAsAControlCharacter) {
  Cells cells;
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      // Control bytes, DEL and the C1 range's neighbours, in every colour.
      uint8_t ch = static_cast<uint8_t>((row * 80 + col) % 34);
      // Values 0 to 31 stand for themselves, 32 becomes DEL and 33 becomes 0x9B, which is a
      // one-byte CSI to some terminals. Row 1, column 21 gives 101 % 34 = 33, so it holds 0x9B
      // with attribute 101.
      cells.Put(row, col, ch == 32 ? 0x7F : ch == 33 ? 0x9B : ch, static_cast<uint8_t>(row * 80 + col));
    }
  for (ColourMode mode : {ColourMode::kAnsi16, ColourMode::kTrueColour}) {
    TerminalRenderer renderer(mode);
    EXPECT_EQ(ControlBytesLeft(renderer.Update(cells.data(), Hidden())), "");
    // ESC and '[' side by side would start a sequence if they were sent raw, and the newline in
    // the last column would move the cursor.
    cells.Put(5, 5, 0x1B, 0x07);
    cells.Put(5, 6, '[', 0x07);
    cells.Put(9, 80, 0x0A, 0x07);
    EXPECT_EQ(ControlBytesLeft(renderer.Update(cells.data(), Hidden())), "");
    // Finish writes to the terminal too, so its output has to pass the same check.
    EXPECT_EQ(ControlBytesLeft(renderer.Finish(cells.data(), CursorState{})), "");
  }
}

TEST(HostRenderer, ColourModeFollowsColorterm) {
  struct Case {
    const char* colorterm;
    ColourMode mode;
  };
  // Only the two exact words choose true colour; an unset variable (null), an empty one or any
  // other text falls back to 16 colours.
  const Case cases[] = {{nullptr, ColourMode::kAnsi16},    {"", ColourMode::kAnsi16},
                        {"truecolor", ColourMode::kTrueColour}, {"24bit", ColourMode::kTrueColour},
                        {"256", ColourMode::kAnsi16},      {"yes", ColourMode::kAnsi16}};
  for (const Case& c : cases)
    EXPECT_EQ(plat::ColourModeFor(c.colorterm), c.mode) << (c.colorterm ? c.colorterm : "unset");

  Cells cells;
  cells.Put(1, 1, 'A', 0x1E);  // yellow on blue
  TerminalRenderer ansi(ColourMode::kAnsi16), truecolour(ColourMode::kTrueColour);
  std::string a = ansi.Update(cells.data(), Hidden());
  std::string t = truecolour.Update(cells.data(), Hidden());
  // Attribute 0x1E has foreground 14, ANSI index 11, sent as 90 + 3 = 93, and background 1, index
  // 4, sent as 40 + 4 = 44. In true colour the same pair is 0xFFFF55 on 0x0000AA, which gives the
  // decimal numbers below. The start of the sequence is left open, so other parameters may come
  // first.
  EXPECT_NE(a.find("93;44m"), std::string::npos) << a;
  EXPECT_EQ(a.find("38;2;"), std::string::npos);
  EXPECT_NE(t.find("38;2;255;255;85;48;2;0;0;170m"), std::string::npos) << t;
}

#ifdef SPANLET_HAVE_VTERM
TEST(HostRenderer, CursorPositionVisibilityAndShape) {
  // The first and last scan lines of the cursor decide its shape: 0 to 13 fills the cell and gives
  // a block, 11 to 12 gives an underline. Both sequences ask for the steady form, so blinking must
  // be off.
  struct Case {
    bool visible;
    int first, last;
    int shape;  // VTERM_PROP_CURSORSHAPE_*, when visible
    const char* sequence;
  };
  const Case cases[] = {
      {true, 0, 13, VTERM_PROP_CURSORSHAPE_BLOCK, "\x1b[2 q"},
      {true, 11, 12, VTERM_PROP_CURSORSHAPE_UNDERLINE, "\x1b[4 q"},
      {false, 0, 13, 0, "\x1b[?25l"},
  };
  for (const Case& c : cases) {
    Cells cells;
    TerminalRenderer renderer(ColourMode::kAnsi16);
    VirtualTerminal term;
    CursorState cursor{10, 20, c.visible, c.first, c.last};
    std::string out = renderer.Update(cells.data(), cursor);
    term.Feed(out);
    std::string label = std::to_string(c.first) + "-" + std::to_string(c.last);
    EXPECT_NE(out.find(c.sequence), std::string::npos) << label;
    EXPECT_EQ(term.CursorVisible(), c.visible) << label;
    if (c.visible) {
      EXPECT_EQ(term.CursorShape(), c.shape) << label;
      EXPECT_FALSE(term.CursorBlinks()) << label;
      EXPECT_EQ(term.CursorRow(), 10) << label;
      EXPECT_EQ(term.CursorCol(), 20) << label;
    }
  }
}

TEST(HostRenderer, FinishLeavesTheCursorWhereTheProgramPutItWithColoursReset) {
  Cells cells = EveryGlyphAndColour();
  TerminalRenderer renderer(ColourMode::kAnsi16);
  VirtualTerminal term;
  term.Feed(renderer.Update(cells.data(), Hidden()));
  // This change has not been through Update, so Finish itself must send it.
  cells.Put(3, 3, 'Z', 0x4F);
  // The program's cursor is hidden here, yet the terminal must end with a visible one, or the
  // shell would be left without a cursor.
  term.Feed(renderer.Finish(cells.data(), CursorState{14, 7, false, 0, 13}));
  EXPECT_EQ(term.Glyph(3, 3), U'Z');
  EXPECT_TRUE(term.CursorVisible());
  EXPECT_EQ(term.CursorRow(), 14);
  EXPECT_EQ(term.CursorCol(), 7);
  term.Feed("$");  // what the shell writes next has the default colours
  VTermScreenCell cell = term.Cell(14, 7);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
}

// The notice is whole on its one row, in the longest wording that fits.
TEST(HostRenderer, SizeNoticeFitsTheWidthThenAFullRepaint) {
  const struct {
    int cols, rows;
    std::string notice;
  } cases[] = {
      {79, 25, "Spanlet needs a terminal of at least 80 x 25; this one is 79 x 25."},
      {80, 24, "Spanlet needs a terminal of at least 80 x 25; this one is 80 x 24."},
      {67, 24, "Spanlet needs a terminal of at least 80 x 25; this one is 67 x 24."},
      {66, 24, "Spanlet needs 80 x 25; this one is 66 x 24."},
      {60, 20, "Spanlet needs 80 x 25; this one is 60 x 20."},
      {40, 12, "Needs 80 x 25, not 40 x 12."},
      {20, 5, "Needs 80 x 25"},
      {8, 3, "80x25"},
  };
  // The long wording has 66 characters: it is used at 67 columns but not at 66, so a spare column
  // is kept. The next one has 43 characters and gives way to a shorter one at 40.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    Cells cells = EveryGlyphAndColour();
    TerminalRenderer renderer(ColourMode::kAnsi16);
    VirtualTerminal term;
    term.Feed(renderer.Update(cells.data(), Hidden()));
    // Resize takes rows first, SizeNotice takes columns first.
    term.Resize(c.rows, c.cols);
    term.Feed(renderer.SizeNotice(c.cols, c.rows));
    // The padding shows that nothing of the old picture is left beside the notice, and the blank
    // second row that it did not wrap.
    EXPECT_EQ(term.RowText(1), c.notice + std::string(c.cols - c.notice.size(), ' '));
    EXPECT_EQ(term.RowText(2), std::string(c.cols, ' '));
    term.Resize(25, 80);
    // The cells are the same as in the last update, so this repaints only if the notice made the
    // renderer forget what it had sent.
    term.Feed(renderer.Update(cells.data(), Hidden()));
    ExpectShows(term, cells, ColourMode::kAnsi16, "after growing back");
  }
}
#endif

TEST(HostRenderer, Cp437PicturesAndLetters) {
  struct Case {
    uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {{0, U' '},       {1, U'☺'},    {3, U'♥'},    {0x0A, U'◙'}, {0x1B, U'←'},
                        {0x1F, U'▼'},    {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9B, U'¢'}, {0xB3, U'│'},
                        {0xC9, U'╔'},    {0xDB, U'█'}, {0xE1, U'ß'}, {0xE6, U'µ'}, {0xFE, U'■'},
                        {0xFF, U'\u00A0'}, {'A', U'A'}};
  for (const Case& c : cases) {
    EXPECT_EQ(plat::Cp437ToUnicode(c.byte), c.glyph) << int(c.byte);
    if (c.byte != 0) {  // a typed blank is byte 32
      // Bytes below 32 and 0x7F have pictures but do not convert back: 3 shows a heart, and the
      // heart gives -1, while 0x80 and its letter convert both ways.
      EXPECT_EQ(plat::UnicodeToCp437(c.glyph), c.byte < 0x20 || c.byte == 0x7F ? -1 : c.byte)
          << int(c.byte);
    }
  }
  EXPECT_EQ(plat::Cp437ToUtf8(0xC4), "\xe2\x94\x80");  // ─
  // A character that the code page lacks gives -1, not a substitute byte.
  EXPECT_EQ(plat::UnicodeToCp437(U'€'), -1);
}

}  // namespace
