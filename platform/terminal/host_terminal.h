// The terminal renderer: turns the 80 x 25 cell buffer and the cursor state
// into the bytes that bring a terminal's normal screen up to date, sending
// only what changed since the last update. It never touches a terminal
// itself, so tests and the benchmark drive it with plain buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum class ColourMode { kAnsi16, kTrueColour };

// 24-bit colour where COLORTERM says so ("truecolor" or "24bit"), otherwise
// the 16 ANSI colours. A null pointer means the variable is unset.
ColourMode ColourModeFor(const char* colorterm);

// The red, green and blue of one of the 16 VGA text colours, as 0xRRGGBB.
uint32_t VgaRgb(int colour);
// The ANSI colour number (0-7, 8-15 for the bright ones) of a VGA colour:
// the two orders differ (VGA 1 is blue, ANSI 1 is red).
int AnsiIndexOfVga(int colour);

struct CursorState {
  int row = 1, col = 1;  // 1-based
  bool visible = true;
  int first_line = 11, last_line = 12;  // scan lines of the cell, 0 at the top
  bool operator==(const CursorState&) const = default;
};

class TerminalRenderer {
 public:
  explicit TerminalRenderer(ColourMode mode);

  // The bytes that turn what the terminal shows into these cells (the first
  // 4000 bytes: character, attribute, row by row) and this cursor. The
  // first call after construction or Invalidate() paints every cell.
  std::string Update(const uint8_t* cells, const CursorState& cursor);
  // The terminal shows something unknown (after a resize or a stop): the
  // next update resets the colours, clears the screen when asked and paints
  // every cell.
  void Invalidate(bool clear_screen);
  // The last update of a run: brings the cells up to date, then leaves the
  // cursor visible, in its default shape, at the program's cursor position,
  // with the colours reset.
  std::string Finish(const uint8_t* cells, const CursorState& cursor);
  // A one-line notice that stands in for the screen while the terminal is
  // smaller than 80 x 25; the next update repaints everything.
  std::string SizeNotice(int cols, int rows);

 private:
  void MoveTo(int row, int col, const uint8_t* cells, std::string& out);
  void SetPen(uint8_t attr, bool blank, std::string& out);
  void PlaceCursor(const CursorState& cursor, bool force, std::string& out);
  void AppendColour(int colour, bool background, std::string& out) const;

  ColourMode mode_;
  std::vector<uint8_t> shadow_;  // what the terminal shows
  bool shadow_valid_ = false;
  // The cells as the last update saw them: the same cells again need no
  // look at each one.
  std::vector<uint8_t> last_cells_;
  bool clear_first_ = false;
  int term_row_ = 0, term_col_ = 0;  // 0: unknown
  int pen_fg_ = -1, pen_bg_ = -1;    // -1: unknown
  int shown_visible_ = -1;           // -1 unknown, else 0/1
  int shown_shape_ = -1;             // DECSCUSR value sent last, -1 none
};

// The terminal's title: the bytes that keep the title it has (xterm's
// title stack, which tmux keeps too), that show another, and that give
// the kept one back. Control bytes of the title are left out.
std::string PushTitleBytes();
std::string TitleBytes(const std::string& title);
std::string PopTitleBytes();

// The first of the wordings, longest first, that fits a row of cols
// columns without touching its last one (where the terminal would wrap);
// the last one, cut, when none does.
std::string FittedWording(const std::vector<std::string>& wordings, int cols);

}  // namespace plat
