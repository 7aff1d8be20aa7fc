// The emulated machine the tests run the program against: screen memory to
// read back, a scripted keyboard and mouse, a virtual clock, a beep log and
// a drive table. Nothing here takes real time.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace plat {

// Thrown when the program waits for input that the script does not hold, so
// a test fails at once instead of hanging.
struct ScriptExhausted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class EmulatedMachine : public Machine {
 public:
  EmulatedMachine();
  ~EmulatedMachine() override;

  // --- scripting -------------------------------------------------------------
  void Key(uint8_t ascii, uint8_t scan = 0);  // an ordinary key
  void ExtendedKey(uint8_t scan, uint8_t lead = 0);  // lead 0 or E0h
  void Type(const std::string& text);          // ordinary keys, one per byte
  // Scripted keys count as typed when the program looks for them; a key
  // typed ahead is in the keyboard buffer from now on (read before the
  // scripted ones), as one typed while the program was busy. Dropping the
  // pending keys throws these away.
  void TypeAhead(uint8_t ascii, uint8_t scan = 0) { typed_ahead_.push_back({ascii, scan}); }
  int DroppedKeys() const { return dropped_keys_; }
  // The mouse: from virtual time at_ms on, the driver reports these buttons
  // with the pointer over (row, col). Events are kept in time order.
  void MouseAt(int64_t at_ms, uint16_t buttons, int row, int col);
  // A quick click of the left button at (row, col): pressed from at_ms,
  // released 20 ms later.
  void MouseClick(int64_t at_ms, int row, int col, uint16_t button = 1);
  void SetMousePresent(bool present) { mouse_present_ = present; }
  // The empty polls allowed after the script is used up before
  // ScriptExhausted is thrown.
  void SetIdlePollLimit(int polls) { idle_poll_limit_ = polls; }
  // The wall clock at virtual time 0.
  void SetClock(ClockDate date, ClockTime time);
  void SetVideoPortLowByte(uint8_t value) { video_port_low_ = value; }

  // --- reading back ----------------------------------------------------------
  uint8_t CharAt(int row, int col) const;
  uint8_t AttrAt(int row, int col) const;
  std::string RowText(int row) const;  // 80 characters, code page 437 bytes
  std::string Text(int row, int col, int length) const;
  int CursorRow() const { return cursor_row_; }
  int CursorCol() const { return cursor_col_; }
  bool CursorVisible() const { return cursor_visible_; }
  int CursorFirstLine() const { return cursor_first_; }
  int CursorLastLine() const { return cursor_last_; }
  bool PointerVisible() const { return pointer_visible_; }
  int64_t NowMs() const { return now_ms_; }
  const std::vector<int64_t>& Beeps() const { return beeps_; }  // virtual times
  size_t KeysLeft() const { return keys_.size() + typed_ahead_.size(); }
  int MouseReads() const { return mouse_reads_; }
  // Where MouseSetPosition last put the pointer (driver units).
  int16_t PointerX() const { return pointer_x_; }
  int16_t PointerY() const { return pointer_y_; }
  // A stop signal the next safe point sees.
  void RaiseStopSignal(int signal_number) { stop_signal_ = signal_number; }
  // The title now, and every title set, in order ("" among them).
  const std::string& Title() const { return title_; }
  const std::vector<std::string>& Titles() const { return titles_; }

  // --- Machine -----------------------------------------------------------------
  uint8_t* ScreenMemory() override { return memory_.data(); }
  uint8_t VideoPortLowByte() override { return video_port_low_; }
  void SetCursorPosition(int row, int col) override;
  void SetCursorVisible(bool visible) override { cursor_visible_ = visible; }
  void SetCursorShape(int first_line, int last_line) override;
  bool KeyWaiting() override;
  bool KeyReady() override { return !keys_.empty() || !typed_ahead_.empty(); }
  KeyPair ReadKey() override;
  bool InsertToggle() override { return insert_toggle_; }
  void DropPendingKeys() override {
    dropped_keys_ += static_cast<int>(typed_ahead_.size());
    typed_ahead_.clear();
  }
  int16_t MouseReset() override;
  void MouseShowPointer() override { pointer_visible_ = true; }
  void MouseHidePointer() override { pointer_visible_ = false; }
  MouseStatus ReadMouse() override;
  void MouseSetPosition(int16_t x, int16_t y) override;
  ClockTime TimeOfDay() override;
  ClockDate Today() override { return date_; }
  void Wait(int delay_ms) override;
  void Sound(int frequency_hz, int duration_ms) override;
  dos::Services& Dos() override { return dos_; }
  int PendingStopSignal() override { return stop_signal_; }
  void SetTitle(const std::string& title) override {
    title_ = title;
    titles_.push_back(title);
  }

 private:
  struct MouseEvent {
    int64_t at_ms;
    MouseStatus status;
  };
  bool MouseScriptPending() const;

  std::vector<uint8_t> memory_;
  uint8_t video_port_low_ = 0xD4;
  int cursor_row_ = 1, cursor_col_ = 1;
  bool cursor_visible_ = true;
  int cursor_first_ = 11, cursor_last_ = 12;
  std::deque<KeyPair> keys_;
  std::deque<KeyPair> typed_ahead_;
  int dropped_keys_ = 0;
  bool insert_toggle_ = false;
  bool mouse_present_ = true;
  bool pointer_visible_ = false;
  std::vector<MouseEvent> mouse_events_;
  int16_t pointer_x_ = 0, pointer_y_ = 0;
  int64_t pointer_moved_at_ = -1;
  int mouse_reads_ = 0;
  int64_t now_ms_ = 0;
  ClockDate date_{1996, 3, 7};
  ClockTime time_{13, 0, 0, 0};
  std::vector<int64_t> beeps_;
  int idle_polls_ = 0;
  int idle_poll_limit_ = 2000;
  int stop_signal_ = 0;
  std::string title_;
  std::vector<std::string> titles_;
  dos::Services dos_;
};

}  // namespace plat
