/*
 * Turns a screen of character and attribute cells into the escape sequences and UTF-8 text that
 * bring a terminal up to date. Update compares the cells with shadow_, which holds what was last
 * drawn, and for a cell that looks different goes through MoveTo, SetPen and the glyph;
 * PlaceCursor then settles the cursor. The renderer also remembers the terminal's position,
 * colours and cursor state, with 0 or -1 for unknown, to leave out what is already in force. That
 * memory changes as the bytes are built, so the caller must write them completely and in order, or
 * call Invalidate.
 */
#include "platform/terminal/host_terminal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/dos/cp437.h"
#include "platform/machine/machine.h"

namespace plat {

namespace {

constexpr uint32_t kVgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
// VGA order is blue-green-red in the low bits, ANSI red-green-blue.
constexpr int kVgaToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Steady block and steady underline (DECSCUSR): nothing blinks.
constexpr int kShapeBlock = 2;
constexpr int kShapeUnderline = 4;

// Bytes 0 and 32 draw the same blank.
uint8_t GlyphOf(uint8_t ch) { return ch == 0 ? ' ' : ch; }
// 0xFF is code page 437's no-break space. It counts as blank here, but GlyphOf keeps it apart from
// 32, so a change between the two is drawn again.
bool IsBlank(uint8_t ch) { return ch == 0 || ch == ' ' || ch == 0xFF; }
int Foreground(uint8_t attr) { return attr & 15; }
// The high bit of a cell's background is blink on the original hardware;
// with blink off the console shows the colour 8 lower.
int Background(uint8_t attr) { return (attr >> 4) & 7; }

// Two cells look alike when their glyphs and backgrounds match and, unless
// the glyph is blank, their foregrounds too.
bool SameLook(const uint8_t* a, const uint8_t* b) {
  if (GlyphOf(a[0]) != GlyphOf(b[0]) || Background(a[1]) != Background(b[1])) return false;
  return IsBlank(a[0]) || Foreground(a[1]) == Foreground(b[1]);
}

void AppendNumber(int n, std::string& out) { out += std::to_string(n); }

int Digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

int ShapeFor(int first_line) { return first_line <= 6 ? kShapeBlock : kShapeUnderline; }

}  // namespace

ColourMode ColourModeFor(const char* colorterm) {
  if (colorterm == nullptr) return ColourMode::kAnsi16;
  std::string_view v(colorterm);
  return v == "truecolor" || v == "24bit" ? ColourMode::kTrueColour : ColourMode::kAnsi16;
}

uint32_t VgaRgb(int colour) { return kVgaPalette[colour & 15]; }

// Reorders the three colour bits and keeps the bright bit: VGA 12 (bright red) gives 1 + 8 = 9.
int AnsiIndexOfVga(int colour) { return kVgaToAnsi[colour & 7] + (colour & 8); }

TerminalRenderer::TerminalRenderer(ColourMode mode)
    : mode_(mode), shadow_(kScreenBytes, 0), last_cells_(kScreenBytes, 0) {}

// Forgets all that is known of the terminal. The values set here match no real position, colour or
// shape, so the next Update draws every cell.
void TerminalRenderer::Invalidate(bool clear_screen) {
  shadow_valid_ = false;
  clear_first_ = clear_screen;
  term_row_ = term_col_ = 0;
  pen_fg_ = pen_bg_ = -1;
  shown_visible_ = -1;
  shown_shape_ = -1;
}

// Appends only the parameters; SetPen puts the introducer and the final m around them. Foreground
// 12 becomes 38;2;255;85;85 in true colour and 91 in the 16-colour mode.
void TerminalRenderer::AppendColour(int colour, bool background, std::string& out) const {
  if (mode_ == ColourMode::kTrueColour) {
    uint32_t rgb = VgaRgb(colour);
    out += background ? "48;2;" : "38;2;";
    AppendNumber(static_cast<int>(rgb >> 16), out);
    out += ';';
    AppendNumber(static_cast<int>((rgb >> 8) & 0xFF), out);
    out += ';';
    AppendNumber(static_cast<int>(rgb & 0xFF), out);
    return;
  }
  int ansi = AnsiIndexOfVga(colour);
  if (background) {
    AppendNumber(40 + (ansi & 7), out);
  } else {
    AppendNumber(ansi < 8 ? 30 + ansi : 90 + ansi - 8, out);
  }
}

// A blank shows no foreground, so its colour is neither sent nor recorded; pen_fg_ stays what the
// terminal really has, and the next visible glyph is judged by that.
void TerminalRenderer::SetPen(uint8_t attr, bool blank, std::string& out) {
  int fg = Foreground(attr), bg = Background(attr);
  bool need_fg = !blank && fg != pen_fg_;
  bool need_bg = bg != pen_bg_;
  if (!need_fg && !need_bg) return;
  out += "\x1b[";
  if (need_fg) AppendColour(fg, false, out);
  if (need_fg && need_bg) out += ';';
  if (need_bg) AppendColour(bg, true, out);
  out += 'm';
  if (need_fg) pen_fg_ = fg;
  if (need_bg) pen_bg_ = bg;
}

// Picks the cheapest way by bytes. From column 10 to 13 in row 12, three ASCII cells in the
// current colours cost 3 against 4 for a move right and 8 for a full move, so they are rewritten;
// to column 15 the move right wins, 4 against 5.
void TerminalRenderer::MoveTo(int row, int col, const uint8_t* cells, std::string& out) {
  if (term_row_ == row && term_col_ == col) return;
  int cup_cost = 3 + Digits(row) + (col > 1 ? 1 + Digits(col) : 0);
  if (term_row_ == row && term_col_ > 0 && term_col_ < col) {
    int gap = col - term_col_;
    int cuf_cost = 3 + (gap > 1 ? Digits(gap) : 0);
    // Rewriting a few unchanged cells is often shorter than a cursor move,
    // when the current colours draw them as they are.
    int rewrite_cost = 0;
    // Update has just found these cells unchanged on its way to col, so drawing them again alters
    // nothing on the screen.
    const uint8_t* first = cells + (row - 1) * kRowBytes + (term_col_ - 1) * 2;
    for (int i = 0; i < gap && rewrite_cost <= cuf_cost; ++i) {
      const uint8_t* c = first + i * 2;
      bool fits = Background(c[1]) == pen_bg_ && (IsBlank(c[0]) || Foreground(c[1]) == pen_fg_);
      // 1000 exceeds both move costs, so one cell in other colours rules the rewrite out and ends
      // the loop.
      rewrite_cost += fits ? static_cast<int>(Cp437ToUtf8(c[0]).size()) : 1000;
    }
    if (rewrite_cost <= cuf_cost && rewrite_cost <= cup_cost) {
      for (int i = 0; i < gap; ++i) out += Cp437ToUtf8(first[i * 2]);
    } else if (cuf_cost < cup_cost) {
      out += "\x1b[";
      if (gap > 1) AppendNumber(gap, out);
      out += 'C';
    } else {
      out += "\x1b[";
      AppendNumber(row, out);
      out += ';';
      AppendNumber(col, out);
      out += 'H';
    }
  } else {
    out += "\x1b[";
    AppendNumber(row, out);
    if (col > 1) {
      out += ';';
      AppendNumber(col, out);
    }
    out += 'H';
  }
  term_row_ = row;
  term_col_ = col;
}

// A hidden cursor is normally not moved at all; force moves it without showing it, as Finish
// needs.
void TerminalRenderer::PlaceCursor(const CursorState& cursor, bool force, std::string& out) {
  if (!cursor.visible && !force) {
    if (shown_visible_ != 0) out += "\x1b[?25l";
    shown_visible_ = 0;
    return;
  }
  int row = std::clamp(cursor.row, 1, kScreenRows);
  int col = std::clamp(cursor.col, 1, kScreenCols);
  if (term_row_ != row || term_col_ != col) {
    // It also keeps MoveTo out of the branch that reads cells, which is null here.
    term_row_ = term_col_ = 0;  // a full move, never the gap rewrite
    MoveTo(row, col, nullptr, out);
  }
  if (!cursor.visible) return;
  int shape = ShapeFor(cursor.first_line);
  if (shape != shown_shape_) {
    out += "\x1b[";
    AppendNumber(shape, out);
    out += " q";
    shown_shape_ = shape;
  }
  // Shown last, so that it does not appear at its old place or in its old shape.
  if (shown_visible_ != 1) out += "\x1b[?25h";
  shown_visible_ = 1;
}

// Returns an empty string when the terminal already shows all this, which FramePump takes as
// nothing to write.
std::string TerminalRenderer::Update(const uint8_t* cells, const CursorState& cursor) {
  std::string out;
  // Called before every drive call: most find the screen as it was.
  if (shadow_valid_ && std::memcmp(cells, last_cells_.data(), kScreenBytes) == 0) {
    PlaceCursor(cursor, false, out);
    return out;
  }
  if (!shadow_valid_) {
    out += "\x1b[0m";
    if (clear_first_) out += "\x1b[2J";
    // The reset leaves the terminal's default colours, which count as none of the sixteen, so the
    // first cell must set its own.
    pen_fg_ = pen_bg_ = -1;
    term_row_ = term_col_ = 0;
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    // A row the terminal shows as it stands needs no look at its cells.
    if (shadow_valid_ && std::memcmp(cells + (row - 1) * kRowBytes, &shadow_[(row - 1) * kRowBytes], kRowBytes) == 0)
      continue;
    for (int col = 1; col <= kScreenCols; ++col) {
      int offset = (row - 1) * kRowBytes + (col - 1) * 2;
      const uint8_t* cell = cells + offset;
      if (shadow_valid_ && SameLook(cell, &shadow_[offset])) continue;
      // The cursor would flit across the screen while the cells are drawn.
      if (shown_visible_ != 0) {
        out += "\x1b[?25l";
        shown_visible_ = 0;
      }
      MoveTo(row, col, cells, out);
      SetPen(cell[1], IsBlank(cell[0]), out);
      out += Cp437ToUtf8(cell[0]);
      shadow_[offset] = cell[0];
      shadow_[offset + 1] = cell[1];
      // After the last column the terminal waits to wrap: its position is
      // no longer one to count on.
      if (col == kScreenCols) {
        term_row_ = term_col_ = 0;
      } else {
        term_col_ = col + 1;
      }
    }
  }
  shadow_valid_ = true;
  clear_first_ = false;
  // Not the same as shadow_: a cell going from 0 to 32 looks alike and leaves shadow_ at 0. Only
  // this raw copy lets the quick comparison above succeed next time.
  std::memcpy(last_cells_.data(), cells, kScreenBytes);
  PlaceCursor(cursor, false, out);
  return out;
}

std::string TerminalRenderer::Finish(const uint8_t* cells, const CursorState& cursor) {
  CursorState hidden = cursor;
  hidden.visible = false;
  std::string out = Update(cells, hidden);
  // Update leaves a hidden cursor wherever drawing ended; this puts it at the program's position
  // before it is shown for good.
  PlaceCursor(hidden, true, out);
  out += "\x1b[0m";
  if (shown_shape_ != -1) out += "\x1b[0 q";
  out += "\x1b[?25h";
  pen_fg_ = pen_bg_ = -1;
  shown_shape_ = -1;
  shown_visible_ = 1;
  return out;
}

std::string TerminalRenderer::SizeNotice(int cols, int rows) {
  const std::string size = std::to_string(cols) + " x " + std::to_string(rows);
  std::string text = FittedWording({"Spanlet needs a terminal of at least 80 x 25; this one is " + size + ".",
                                    "Spanlet needs 80 x 25; this one is " + size + ".",
                                    "Needs 80 x 25, not " + size + ".", "Needs 80 x 25", "80x25"},
                                   cols);
  // The notice replaces the screen, so the next Update has to clear it and draw everything.
  Invalidate(true);
  return "\x1b[0m\x1b[H\x1b[2J" + text;
}

// Saves the terminal's title on its own stack; PopTitleBytes brings it back, so the two belong in
// pairs.
std::string PushTitleBytes() { return "\x1b[22;0t"; }

std::string TitleBytes(const std::string& title) {
  std::string out = "\x1b]2;";
  for (char c : title)
    if (static_cast<uint8_t>(c) >= 0x20 && c != 0x7F) out += c;
  return out + "\x07";
}

std::string PopTitleBytes() { return "\x1b[23;0t"; }

// Takes the first wording that leaves the last column free, so the order must be longest to
// shortest. Lengths are bytes, which equal columns only for ASCII. If none fits, the last is cut:
// at 5 columns 80x25 becomes 80x2.
std::string FittedWording(const std::vector<std::string>& wordings, int cols) {
  for (const std::string& wording : wordings)
    if (static_cast<int>(wording.size()) <= cols - 1) return wording;
  std::string text = wordings.empty() ? std::string() : wordings.back();
  if (cols > 1 && static_cast<int>(text.size()) > cols - 1) text.resize(cols - 1);
  return text;
}

}  // namespace plat
