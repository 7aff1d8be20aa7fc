// A terminal emulator in memory (libvterm) for tests that check what bytes
// sent to a terminal would show: glyphs, colours and the cursor.
#pragma once

#ifdef SPANLET_HAVE_VTERM

#include <vterm.h>

#include <string>
#include <string_view>

class VirtualTerminal {
 public:
  explicit VirtualTerminal(int rows = 25, int cols = 80) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    static const VTermScreenCallbacks callbacks = [] {
      VTermScreenCallbacks c{};
      c.settermprop = &VirtualTerminal::OnProp;
      return c;
    }();
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
  }
  ~VirtualTerminal() { vterm_free(vt_); }
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }

  // 1-based, as the program counts.
  VTermScreenCell Cell(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell;
  }
  char32_t Glyph(int row, int col) const {
    VTermScreenCell cell = Cell(row, col);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  }
  // The colour as an ANSI index, or -1 when it was not set as one.
  static int Index(const VTermColor& c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }
  // The colour as 0xRRGGBB, or -1 when it was not set as 24-bit colour.
  static long Rgb(const VTermColor& c) {
    if (!VTERM_COLOR_IS_RGB(&c) || VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
      return -1;
    return (long{c.rgb.red} << 16) | (long{c.rgb.green} << 8) | c.rgb.blue;
  }
  int CursorRow() const { return CursorPos().row + 1; }
  int CursorCol() const { return CursorPos().col + 1; }
  bool CursorVisible() const { return cursor_visible_; }
  int CursorShape() const { return cursor_shape_; }  // VTERM_PROP_CURSORSHAPE_*
  bool CursorBlinks() const { return cursor_blink_; }
  // The text of a row as UTF-8, trailing blanks kept.
  std::string RowText(int row) const {
    std::string out;
    for (int col = 1; col <= cols_; ++col) {
      char32_t cp = Glyph(row, col);
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else {
        out += '?';
      }
    }
    return out;
  }

 private:
  VTermPos CursorPos() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  static int OnProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<VirtualTerminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape_ = val->number;
    if (prop == VTERM_PROP_CURSORBLINK) self->cursor_blink_ = val->boolean;
    return 1;
  }

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_, cols_;
  bool cursor_visible_ = true;
  int cursor_shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
  bool cursor_blink_ = true;
};

#endif  // SPANLET_HAVE_VTERM
