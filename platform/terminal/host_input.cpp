#include "platform/terminal/host_input.h"

#include <termkey.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/dos/cp437.h"

namespace plat {

namespace {

// Debian 12's libtermkey 0.22 takes terminfo's key_mouse ("\E[<" under
// xterm) for the old X10 mouse prefix and garbles every SGR report; without
// it the CSI driver parses SGR reports correctly.
const char* HideKeyMouse(const char* name, const char* value, void*) {
  return std::strcmp(name, "key_mouse") == 0 ? nullptr : value;
}

enum Mod { kPlain = 0, kShift = 1, kCtrl = 2, kAlt = 3 };

Mod ModOf(int modifiers) {
  if (modifiers & TERMKEY_KEYMOD_ALT) return kAlt;
  if (modifiers & TERMKEY_KEYMOD_CTRL) return kCtrl;
  if (modifiers & TERMKEY_KEYMOD_SHIFT) return kShift;
  return kPlain;
}

// An extended key: its PC scan codes plain, with Shift, Ctrl and Alt
// (0 where the keyboard gives none; Shift of a cursor key is the key).
struct ExtendedKey {
  TermKeySym sym;
  uint8_t scan[4];
};

constexpr ExtendedKey kExtendedKeys[] = {
    {TERMKEY_SYM_HOME, {71, 71, 119, 151}},   {TERMKEY_SYM_FIND, {71, 71, 119, 151}},
    {TERMKEY_SYM_UP, {72, 72, 141, 152}},     {TERMKEY_SYM_PAGEUP, {73, 73, 132, 153}},
    {TERMKEY_SYM_LEFT, {75, 75, 115, 155}},   {TERMKEY_SYM_BEGIN, {76, 76, 143, 0}},
    {TERMKEY_SYM_RIGHT, {77, 77, 116, 157}},  {TERMKEY_SYM_END, {79, 79, 117, 159}},
    {TERMKEY_SYM_SELECT, {79, 79, 117, 159}}, {TERMKEY_SYM_DOWN, {80, 80, 145, 160}},
    {TERMKEY_SYM_PAGEDOWN, {81, 81, 118, 161}}, {TERMKEY_SYM_INSERT, {82, 82, 146, 162}},
    {TERMKEY_SYM_DELETE, {83, 83, 147, 163}},
};

// Keys that give a character: the character and scan code plain, with
// Shift, Ctrl and Alt ({0, scan} for an extended form, {0, 0} for none).
struct CharacterKey {
  TermKeySym sym;
  KeyPair form[4];
};

constexpr CharacterKey kCharacterKeys[] = {
    // DEL and ^H both arrive as Backspace.
    {TERMKEY_SYM_BACKSPACE, {{8, 14}, {8, 14}, {127, 14}, {0, 14}}},
    {TERMKEY_SYM_DEL, {{8, 14}, {8, 14}, {127, 14}, {0, 14}}},
    {TERMKEY_SYM_TAB, {{9, 15}, {0, 15}, {0, 148}, {0, 165}}},
    {TERMKEY_SYM_ENTER, {{13, 28}, {13, 28}, {10, 28}, {0, 166}}},
    {TERMKEY_SYM_ESCAPE, {{27, 1}, {27, 1}, {27, 1}, {0, 1}}},
    {TERMKEY_SYM_SPACE, {{32, 57}, {32, 57}, {0, 3}, {32, 57}}},
    // The linux console's terminfo names ^Z "suspend".
    {TERMKEY_SYM_SUSPEND, {{26, 44}, {26, 44}, {26, 44}, {26, 44}}},
};

// Scan codes of the letter keys a-z and the digit keys 0-9, for the Ctrl
// and Alt forms.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr uint8_t kAltDigitScan[10] = {129, 120, 121, 122, 123, 124, 125, 126, 127, 128};

// F1-F12 plain, with Shift, Ctrl and Alt.
uint8_t FunctionScan(int number, Mod mod) {
  if (number <= 10) {
    constexpr uint8_t base[4] = {59, 84, 94, 104};
    return static_cast<uint8_t>(base[mod] + number - 1);
  }
  constexpr uint8_t base[4] = {133, 135, 137, 139};
  return static_cast<uint8_t>(base[mod] + number - 11);
}

std::optional<KeyPair> FunctionKey(int number, int modifiers) {
  Mod mod = ModOf(modifiers);
  // xterm and tmux terminfo name the modified F1-F12 as F13-F63: twelve
  // each for Shift, Ctrl, Ctrl+Shift, Alt, then Alt+Shift.
  if (number > 12) {
    int group = (number - 13) / 12;
    number = (number - 13) % 12 + 1;
    constexpr Mod kGroupMod[5] = {kShift, kCtrl, kCtrl, kAlt, kAlt};
    if (group > 4) return std::nullopt;
    mod = kGroupMod[group];
  }
  if (number < 1) return std::nullopt;
  return KeyPair{0, FunctionScan(number, mod)};
}

std::optional<KeyPair> SymbolKey(TermKeySym sym, int modifiers) {
  Mod mod = ModOf(modifiers);
  for (const ExtendedKey& k : kExtendedKeys)
    if (k.sym == sym) {
      if (k.scan[mod] == 0) return std::nullopt;
      return KeyPair{0, k.scan[mod]};
    }
  for (const CharacterKey& k : kCharacterKeys)
    if (k.sym == sym) {
      KeyPair pair = k.form[mod];
      if (pair.ascii == 0 && pair.scan == 0) return std::nullopt;
      return pair;
    }
  return std::nullopt;
}

std::optional<KeyPair> CharacterOf(long code_point, int modifiers) {
  bool ctrl = modifiers & TERMKEY_KEYMOD_CTRL;
  bool alt = modifiers & TERMKEY_KEYMOD_ALT;
  long lower = code_point >= 'A' && code_point <= 'Z' ? code_point + 32 : code_point;
  if (ctrl) {
    if (lower == 'h') return KeyPair{8, 14};  // ^H is Backspace
    if (lower >= 'a' && lower <= 'z')
      return KeyPair{static_cast<uint8_t>(lower - 'a' + 1), kLetterScan[lower - 'a']};
    if (code_point == ' ' || code_point == '@' || code_point == '2') return KeyPair{0, 3};
    constexpr struct { char ch; KeyPair pair; } kCtrlPunct[] = {
        {'\\', {28, 43}}, {']', {29, 27}}, {'^', {30, 7}}, {'6', {30, 7}}, {'_', {31, 12}}};
    for (const auto& p : kCtrlPunct)
      if (code_point == p.ch) return p.pair;
    return std::nullopt;
  }
  if (alt) {
    if (lower >= 'a' && lower <= 'z') return KeyPair{0, kLetterScan[lower - 'a']};
    if (code_point >= '0' && code_point <= '9') return KeyPair{0, kAltDigitScan[code_point - '0']};
    if (code_point == '-') return KeyPair{0, 130};
    if (code_point == '=') return KeyPair{0, 131};
    return std::nullopt;
  }
  int byte = UnicodeToCp437(static_cast<char32_t>(code_point));
  if (byte < 0) return std::nullopt;
  return KeyPair{static_cast<uint8_t>(byte), 0};
}

std::optional<InputEvent> MouseEventOf(TermKey* tk, const TermKeyKey& key) {
  TermKeyMouseEvent ev;
  int button = 0, line = 0, col = 0;
  if (termkey_interpret_mouse(tk, &key, &ev, &button, &line, &col) != TERMKEY_RES_KEY)
    return std::nullopt;
  InputEvent out;
  out.kind = InputEvent::Kind::kMouse;
  out.mouse.row = line;
  out.mouse.col = col;
  out.mouse.button = button;
  switch (ev) {
    case TERMKEY_MOUSE_PRESS: out.mouse.kind = MouseReport::Kind::kPress; break;
    case TERMKEY_MOUSE_DRAG: out.mouse.kind = MouseReport::Kind::kDrag; break;
    case TERMKEY_MOUSE_RELEASE:
      // Motion with no button held arrives as a release of button 0.
      out.mouse.kind = button == 0 ? MouseReport::Kind::kMotion : MouseReport::Kind::kRelease;
      break;
    default: return std::nullopt;
  }
  // Wheel "buttons" 4 and up are no buttons of the driver: only the
  // position counts.
  if (out.mouse.button > 3) {
    out.mouse.kind = MouseReport::Kind::kMotion;
    out.mouse.button = 0;
  }
  return out;
}

std::optional<InputEvent> EventOf(TermKey* tk, const TermKeyKey& key) {
  // A cursor position report ("\e[12;40R") parses as F3 with impossible
  // modifiers; no keyboard sends more than Shift, Alt and Ctrl.
  constexpr int kKeyboardModifiers = TERMKEY_KEYMOD_SHIFT | TERMKEY_KEYMOD_ALT | TERMKEY_KEYMOD_CTRL;
  if (key.type != TERMKEY_TYPE_MOUSE && (key.modifiers & ~kKeyboardModifiers) != 0) return std::nullopt;
  std::optional<KeyPair> pair;
  switch (key.type) {
    case TERMKEY_TYPE_MOUSE: return MouseEventOf(tk, key);
    case TERMKEY_TYPE_UNICODE: pair = CharacterOf(key.code.codepoint, key.modifiers); break;
    case TERMKEY_TYPE_KEYSYM: pair = SymbolKey(key.code.sym, key.modifiers); break;
    case TERMKEY_TYPE_FUNCTION: pair = FunctionKey(key.code.number, key.modifiers); break;
    default: break;  // position, mode and focus reports, strings, unknown CSI
  }
  if (!pair) return std::nullopt;
  InputEvent out;
  out.key = *pair;
  return out;
}

}  // namespace

InputDecoder::InputDecoder(const std::string& term) {
  tk_ = termkey_new_abstract(term.c_str(), TERMKEY_FLAG_NOSTART | TERMKEY_FLAG_UTF8 |
                                               TERMKEY_FLAG_CONVERTKP);
  if (tk_ == nullptr) tk_ = termkey_new_abstract("xterm", TERMKEY_FLAG_NOSTART | TERMKEY_FLAG_UTF8 |
                                                             TERMKEY_FLAG_CONVERTKP);
  if (tk_ == nullptr) return;
  termkey_hook_terminfo_getstr(tk_, HideKeyMouse, nullptr);
  termkey_start(tk_);
}

InputDecoder::~InputDecoder() {
  if (tk_ != nullptr) termkey_destroy(tk_);
}

void InputDecoder::Push(std::string_view bytes) {
  if (tk_ == nullptr) return;
  while (!bytes.empty()) {
    size_t taken = termkey_push_bytes(tk_, bytes.data(), bytes.size());
    if (taken == 0 || taken == static_cast<size_t>(-1)) break;  // buffer full: drop the rest
    bytes.remove_prefix(taken);
  }
}

std::optional<InputEvent> InputDecoder::Next(bool force) {
  if (tk_ == nullptr) return std::nullopt;
  for (;;) {
    TermKeyKey key;
    TermKeyResult result = force ? termkey_getkey_force(tk_, &key) : termkey_getkey(tk_, &key);
    undecided_ = result == TERMKEY_RES_AGAIN;
    if (result != TERMKEY_RES_KEY) return std::nullopt;
    if (std::optional<InputEvent> event = EventOf(tk_, key)) return event;
  }
}

int InputDecoder::EscWaitMs() const { return tk_ != nullptr ? termkey_get_waittime(tk_) : 50; }

std::vector<InputEvent> DecodeAll(const std::string& term, std::string_view bytes) {
  InputDecoder decoder(term);
  decoder.Push(bytes);
  std::vector<InputEvent> events;
  for (;;) {
    std::optional<InputEvent> event = decoder.Next(false);
    if (!event && decoder.Undecided()) event = decoder.Next(true);
    if (!event) break;
    events.push_back(*event);
  }
  return events;
}

// --- MouseTracker ------------------------------------------------------------

void MouseTracker::Report(const MouseReport& report) {
  int row = std::clamp(report.row, 1, kScreenRows);
  int col = std::clamp(report.col, 1, kScreenCols);
  if (row != real_row_ || col != real_col_) {
    position_set_ = false;
    // Before the first read there is no earlier place to judge by.
    if (reads_ > 0) unread_move_ = true;
  }
  real_row_ = row;
  real_col_ = col;
  constexpr uint16_t kBit[4] = {0, 1, 4, 2};  // terminal button -> status bit
  uint16_t bit = report.button >= 1 && report.button <= 3 ? kBit[report.button] : 0;
  uint16_t buttons = live_buttons_;
  if (report.kind == MouseReport::Kind::kPress || report.kind == MouseReport::Kind::kDrag)
    buttons |= bit;
  if (report.kind == MouseReport::Kind::kRelease) buttons &= static_cast<uint16_t>(~bit);
  if (buttons == live_buttons_) return;
  live_buttons_ = buttons;
  pending_.push_back({buttons, unread_move_, reads_, row, col});
}

MouseStatus MouseTracker::Read(int64_t now_ms) {
  if (!pending_.empty()) {
    const Change& change = pending_.front();
    uint16_t next = change.buttons;
    // A change that came with an unread move shows from the read after the
    // one that shows the pointer's new place.
    bool placed = !change.moved || reads_ > change.after_read;
    bool held = !shown_from_queue_ || now_ms - shown_since_ms_ >= kMinShowMs;
    // A release waits for the first read after a pause (the click test's
    // second look) or for kReleaseReads reads. The host idles between two
    // polling passes, where the original machine spun: a release that
    // arrives there would otherwise show to the next pass's position read,
    // and its click test would never see the button down and then up.
    bool release = (shown_ & ~next) != 0;
    if (release) ++release_reads_;
    bool due = !release || paused_ || release_reads_ >= kReleaseReads;
    if (placed && held && due) {
      shown_ = next;
      pending_.pop_front();
      shown_since_ms_ = now_ms;
      shown_from_queue_ = true;
      release_reads_ = 0;
    }
  }
  paused_ = false;
  ++reads_;
  unread_move_ = false;
  // While changes wait, the status is of a moment already past: the
  // pointer is where the next change happened, not where it has gone since
  // (a tap and a move away in one read is a click on the tapped cell).
  int row = pending_.empty() ? real_row_ : pending_.front().row;
  int col = pending_.empty() ? real_col_ : pending_.front().col;
  MouseStatus status;
  status.buttons = shown_;
  status.x = position_set_ ? x_ : static_cast<int16_t>((col - 1) * 8);
  status.y = position_set_ ? y_ : static_cast<int16_t>((row - 1) * 8);
  return status;
}

void MouseTracker::SetPosition(int16_t x, int16_t y) {
  if (unread_move_) return;
  x_ = x;
  y_ = y;
  position_set_ = true;
}

}  // namespace plat
