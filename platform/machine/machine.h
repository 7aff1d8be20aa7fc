// The machine the program was written for: an 80 x 25 text screen in memory,
// a PC keyboard that delivers (character, scan code) pairs, a mouse driver with
// a status word, a clock, a speaker and the DOS file services.
//
// shell/, engine/ and ui/ reach the world only through this interface. Two
// implementations exist: the Linux host (host_machine.h) and the emulated
// machine the tests run against (emulated.h).
#pragma once

#include <cstdint>
#include <string>

namespace dos {
class Services;
}

namespace plat {

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;
constexpr int kRowBytes = kScreenCols * 2;
constexpr int kScreenBytes = kScreenRows * kRowBytes;  // the visible page
// Screen memory keeps a spare margin after the visible page: the full-screen
// save of the disk prompt (rows 1-25, columns 1-79 plus the shadow margin)
// addresses columns up to 81 and row 26, which stays inside this buffer.
constexpr int kScreenMemoryBytes = kScreenBytes + 2 * kRowBytes;

// One key as the BIOS keyboard service returns it.
struct KeyPair {
  uint8_t ascii = 0;  // character code; 0 (or E0h) for an extended key
  uint8_t scan = 0;   // scan code
};

// What mouse driver function 3 returns.
struct MouseStatus {
  uint16_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
  int16_t x = 0;         // horizontal position, 8 units per text column
  int16_t y = 0;         // vertical position, 8 units per text row
};

struct ClockTime {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct ClockDate {
  int year = 1996, month = 1, day = 1;
};

// Thrown from a wait (a key poll, a pause) when a stop signal is pending and
// the program is at a safe point; the program entry ends with 128 + n.
struct StopSignal {
  int signal_number;
};

class Machine {
 public:
  virtual ~Machine() = default;

  // --- text screen ---------------------------------------------------------
  // kScreenMemoryBytes bytes: character then attribute for every cell, rows of
  // 160 bytes; the first kScreenBytes are what the screen shows.
  virtual uint8_t* ScreenMemory() = 0;
  // Low byte of the BIOS data area word at 0040:0063h (video controller port).
  virtual uint8_t VideoPortLowByte() { return 0xD4; }
  virtual void SetCursorPosition(int row, int col) = 0;  // 1-based
  virtual void SetCursorVisible(bool visible) = 0;
  virtual void SetCursorShape(int first_line, int last_line) = 0;

  // --- keyboard (BIOS 16h) ---------------------------------------------------
  // True when a key waits. A poll that finds none is a moment the program
  // waits: the host updates the terminal and blocks briefly there.
  virtual bool KeyWaiting() = 0;
  // The same look without the wait, for a caller that does its own work
  // between looks (the copy loop checks once between two files); the host
  // still brings the terminal up to date.
  virtual bool KeyReady() = 0;
  // The next key; only called after KeyWaiting() or KeyReady() answered true.
  virtual KeyPair ReadKey() = 0;
  // The Insert toggle (16h function 12h, bit 7); flipped when Ins is read.
  virtual bool InsertToggle() = 0;
  // Throws away the keys typed so far and not yet read (the keyboard buffer
  // and what the terminal has sent), so that a question about to be asked
  // is answered only by keys typed once it shows.
  virtual void DropPendingKeys() = 0;

  // --- mouse driver (33h) ----------------------------------------------------
  virtual int16_t MouseReset() = 0;  // -1 when a driver is present, else 0
  virtual void MouseShowPointer() = 0;
  virtual void MouseHidePointer() = 0;
  virtual MouseStatus ReadMouse() = 0;
  virtual void MouseSetPosition(int16_t x, int16_t y) = 0;

  // --- clock and speaker -----------------------------------------------------
  virtual ClockTime TimeOfDay() = 0;
  virtual ClockDate Today() = 0;
  // Holds the caller for delay_ms; the host updates the terminal first.
  virtual void Wait(int delay_ms) = 0;
  // Sounds the speaker; returns at once (the caller does the holding).
  virtual void Sound(int frequency_hz, int duration_ms) = 0;

  // --- DOS and BIOS disk services --------------------------------------------
  virtual dos::Services& Dos() = 0;

  // A signal number (SIGINT, SIGTERM, SIGHUP) that asked the program to stop,
  // or 0. Checked at the safe points of a run.
  virtual int PendingStopSignal() { return 0; }
  // Brings the terminal up to date (the host); called at the program's end.
  virtual void Flush() {}

  // --- the terminal's title -------------------------------------------------
  // What the program waits for, in the title of the terminal's window (or
  // tmux pane): "Spanlet: disk 3" while it asks for a disk. "" gives the
  // terminal back the title it had.
  virtual void SetTitle(const std::string& title) { (void)title; }

  // --- the line after the screen -------------------------------------------
  // A line for the terminal once the program has given it back, under the
  // screen it leaves: why the run ended where it did. The last one given
  // is the one shown; "" for none.
  void SetClosingLine(const std::string& line) { closing_line_ = line; }
  const std::string& ClosingLine() const { return closing_line_; }

 private:
  std::string closing_line_;
};

// The machine the program runs on. Set once by the program entry (or a test).
Machine& M();
void SetMachine(Machine* machine);

}  // namespace plat
