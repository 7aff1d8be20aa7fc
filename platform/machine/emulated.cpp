/*
 * Stands in for the hardware with plain memory and a virtual clock, which moves only when a key
 * poll finds nothing or the program calls Wait. Mouse status, time of day and beep times all
 * derive from that clock. Mouse events stay in a time-sorted list and are replayed up to the
 * present at each read, while keys are consumed from two queues, typed-ahead ones first.
 */
#include "platform/machine/emulated.h"

#include <algorithm>

namespace plat {

namespace {
// Each poll that finds no key stands for the host's short wait on the
// terminal, so scripted mouse events ahead in time are reached.
constexpr int kIdlePollMs = 10;
}  // namespace

EmulatedMachine::EmulatedMachine() : memory_(kScreenMemoryBytes, 0) {
  // A cell is two bytes, character then attribute; the screen starts as spaces in light grey on
  // black.
  for (int i = 0; i < kScreenMemoryBytes; i += 2) {
    memory_[i] = ' ';
    memory_[i + 1] = 0x07;
  }
}

EmulatedMachine::~EmulatedMachine() = default;

void EmulatedMachine::Key(uint8_t ascii, uint8_t scan) { keys_.push_back({ascii, scan}); }

void EmulatedMachine::ExtendedKey(uint8_t scan, uint8_t lead) { keys_.push_back({lead, scan}); }

void EmulatedMachine::Type(const std::string& text) {
  for (unsigned char c : text) Key(c, 0);
}

// Cells count from 1 and driver units are 8 per cell, so row 25, column 80 becomes x 632, y 192.
void EmulatedMachine::MouseAt(int64_t at_ms, uint16_t buttons, int row, int col) {
  MouseEvent event{at_ms, {buttons, static_cast<int16_t>((col - 1) * 8),
                           static_cast<int16_t>((row - 1) * 8)}};
  // Inserting after events of equal time lets the one scripted last win in ReadMouse.
  auto pos = std::upper_bound(mouse_events_.begin(), mouse_events_.end(), at_ms,
                              [](int64_t t, const MouseEvent& e) { return t < e.at_ms; });
  mouse_events_.insert(pos, event);
}

void EmulatedMachine::MouseClick(int64_t at_ms, int row, int col, uint16_t button) {
  MouseAt(at_ms, button, row, col);
  MouseAt(at_ms + 20, 0, row, col);
}

void EmulatedMachine::SetClock(ClockDate date, ClockTime time) {
  date_ = date;
  time_ = time;
}

uint8_t EmulatedMachine::CharAt(int row, int col) const {
  return memory_[(row - 1) * kRowBytes + (col - 1) * 2];
}

uint8_t EmulatedMachine::AttrAt(int row, int col) const {
  return memory_[(row - 1) * kRowBytes + (col - 1) * 2 + 1];
}

std::string EmulatedMachine::Text(int row, int col, int length) const {
  std::string out;
  for (int i = 0; i < length && col + i <= kScreenCols; ++i) out += static_cast<char>(CharAt(row, col + i));
  return out;
}

std::string EmulatedMachine::RowText(int row) const { return Text(row, 1, kScreenCols); }

void EmulatedMachine::SetCursorPosition(int row, int col) {
  cursor_row_ = row;
  cursor_col_ = col;
}

void EmulatedMachine::SetCursorShape(int first_line, int last_line) {
  cursor_first_ = first_line;
  cursor_last_ = last_line;
}

bool EmulatedMachine::MouseScriptPending() const {
  return !mouse_events_.empty() && mouse_events_.back().at_ms > now_ms_;
}

// Only consecutive empty polls count: at the default limit of 2000 the 2001st throws, 20,010
// virtual ms on. A mouse event still ahead restarts the count, so a long gap in the script is not
// taken for its end.
bool EmulatedMachine::KeyWaiting() {
  if (KeyReady()) {
    idle_polls_ = 0;
    return true;
  }
  Dos().LetGo();
  now_ms_ += kIdlePollMs;
  if (MouseScriptPending()) {
    idle_polls_ = 0;
  } else if (++idle_polls_ > idle_poll_limit_) {
    throw ScriptExhausted("the program waits for input the script does not hold");
  }
  return false;
}

KeyPair EmulatedMachine::ReadKey() {
  if (!KeyReady()) throw ScriptExhausted("ReadKey with no key waiting");
  std::deque<KeyPair>& from = typed_ahead_.empty() ? keys_ : typed_ahead_;
  KeyPair key = from.front();
  from.pop_front();
  // Insert flips the toggle when it is read, not when it is queued.
  if ((key.ascii == 0 || key.ascii == 0xE0) && key.scan == 0x52) insert_toggle_ = !insert_toggle_;
  return key;
}

int16_t EmulatedMachine::MouseReset() {
  pointer_visible_ = false;
  return mouse_present_ ? -1 : 0;
}

MouseStatus EmulatedMachine::ReadMouse() {
  ++mouse_reads_;
  MouseStatus status{0, pointer_x_, pointer_y_};
  int64_t event_time = -1;
  for (const MouseEvent& e : mouse_events_) {
    if (e.at_ms > now_ms_) break;
    status = e.status;
    event_time = e.at_ms;
  }
  // A position set at or after the latest due event overrides its place but keeps its buttons:
  // with an event at 100 and a move at 150, a read at 200 mixes both.
  if (pointer_moved_at_ >= 0 && pointer_moved_at_ >= event_time) {
    status.x = pointer_x_;
    status.y = pointer_y_;
  }
  return status;
}

void EmulatedMachine::MouseSetPosition(int16_t x, int16_t y) {
  pointer_x_ = x;
  pointer_y_ = y;
  pointer_moved_at_ = now_ms_;
}

ClockTime EmulatedMachine::TimeOfDay() {
  // Hundredths since midnight: 13:00 is 4,680,000, and 1,230 ms later the result is 13:00:01.23.
  // The remainder wraps at midnight.
  int64_t centis = ((time_.hour * 60LL + time_.minute) * 60 + time_.second) * 100 + time_.hundredths;
  centis = (centis + now_ms_ / 10) % (24LL * 3600 * 100);
  ClockTime t;
  t.hundredths = static_cast<int>(centis % 100);
  t.second = static_cast<int>(centis / 100 % 60);
  t.minute = static_cast<int>(centis / 6000 % 60);
  t.hour = static_cast<int>(centis / 360000);
  return t;
}

void EmulatedMachine::Wait(int delay_ms) {
  if (delay_ms > 0) now_ms_ += delay_ms;
}

// Logs the start time only; the clock does not advance by the duration.
void EmulatedMachine::Sound(int, int) { beeps_.push_back(now_ms_); }

}  // namespace plat
