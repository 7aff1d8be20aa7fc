// The Linux host behind plat::Machine: the terminal on standard input and
// output shows the screen memory and delivers keys and mouse reports, the
// system clock gives the time, and the bell is the speaker.
//
// Use:
//   plat::HostMachine host({.mouse = !no_mouse});
//   mount drives into host.Dos();
//   if (std::string error = host.Start(); !error.empty()) { print; exit 2; }
//   plat::SetMachine(&host);
//   ... run; catch plat::StopSignal{n} -> host.Stop(), exit 128 + n ...
//   host.Stop();
#pragma once

#include <termios.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/machine/idle_backoff.h"
#include "platform/terminal/frame_pump.h"
#include "platform/terminal/host_input.h"
#include "platform/terminal/host_terminal.h"
#include "platform/machine/machine.h"

namespace plat {

struct HostOptions {
  bool mouse = true;  // also off when TERM is dumb or linux
  // Asks the terminal its size: false when it does not say. TIOCGWINSZ on
  // standard output unless set (a test counts the questions).
  bool (*terminal_size)(int& cols, int& rows) = nullptr;
};

// Whether the mouse counts as present for this option and TERM value.
bool HostMouseWanted(const HostOptions& options, const char* term);

class HostMachine : public Machine {
 public:
  explicit HostMachine(HostOptions options = {});
  ~HostMachine() override;
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  // Takes over the terminal: "" on success, else one line saying why not
  // (not a terminal, smaller than 80 x 25). Nothing is drawn yet.
  std::string Start();
  // Gives the terminal back as it was, with the last screen left on it and
  // the cursor where the program last put it, or, when a closing line is
  // set, on the line under the screen for it. Safe to call more than once.
  void Stop();

  // Whoever asks for the cells may write them: the next update looks.
  uint8_t* ScreenMemory() override {
    screen_touched_ = true;
    return memory_.data();
  }
  void SetCursorPosition(int row, int col) override;
  void SetCursorVisible(bool visible) override {
    cursor_.visible = visible;
    screen_touched_ = true;
  }
  void SetCursorShape(int first_line, int last_line) override;
  bool KeyWaiting() override;
  bool KeyReady() override;
  KeyPair ReadKey() override;
  bool InsertToggle() override { return insert_toggle_; }
  void DropPendingKeys() override;
  int16_t MouseReset() override;
  void MouseShowPointer() override {}  // the terminal's own pointer is the mouse pointer
  void MouseHidePointer() override {}
  MouseStatus ReadMouse() override;
  void MouseSetPosition(int16_t x, int16_t y) override { mouse_.SetPosition(x, y); }
  ClockTime TimeOfDay() override;
  ClockDate Today() override;
  void Wait(int delay_ms) override;
  void Sound(int frequency_hz, int duration_ms) override;
  dos::Services& Dos() override { return dos_; }
  int PendingStopSignal() override;
  void Flush() override;
  // OSC 2, the terminal's own title kept on its title stack meanwhile.
  void SetTitle(const std::string& title) override;

  // How long the next poll that finds no key waits on the terminal.
  int IdleWaitMs() const;

 private:
  int64_t NowMs() const;
  void ServiceSignals();
  void ThrowIfStopping();
  // Reads what the terminal sent, waiting up to timeout_ms for the first
  // byte; false when nothing came. A terminal that has gone (hang-up, end
  // of input, a read error) stops the program as SIGHUP would.
  bool ReadInput(int timeout_ms);
  void HungUp();
  void DecodeInput();
  // Brings the terminal up to date with the screen memory: before the call
  // returns, or, when soon, within a frame by the frame pump (the program
  // goes on meanwhile).
  void Update(bool soon = false);
  // Runs fn with the terminal to itself: no frame is being sent meanwhile.
  void Exclusively(const std::function<void()>& fn);
  void StartPump();
  void WriteOut(const std::string& bytes);
  // Asks the terminal's size (at the start, after SIGWINCH and SIGCONT
  // only) into cols_ and rows_.
  void AskSize();
  bool BigEnough() const { return cols_ >= kScreenCols && rows_ >= kScreenRows; }
  void EnterTerminalModes();
  void LeaveTerminalModes();
  void Suspend();

  HostOptions options_;
  bool mouse_present_ = false;
  bool started_ = false;
  bool too_small_ = false;
  int cols_ = kScreenCols, rows_ = kScreenRows;
  bool size_stale_ = true;
  IdleBackoff backoff_;
  std::vector<uint8_t> memory_;
  CursorState cursor_;
  // The cells or the cursor may have changed since the frame pump was last
  // given them: the drive calls of one file (some ten) post the screen
  // once, not ten times 4,000 bytes compared.
  bool screen_touched_ = true;
  std::unique_ptr<TerminalRenderer> renderer_;
  std::unique_ptr<FramePump> pump_;  // while the program has the terminal
  std::unique_ptr<InputDecoder> decoder_;
  std::deque<KeyPair> keys_;
  MouseTracker mouse_;
  bool insert_toggle_ = false;
  std::string title_;  // the title the program shows; "" while the terminal's own shows
  int64_t undecided_since_ms_ = -1;
  int64_t last_key_look_ms_ = -1000;
  termios saved_termios_{};
  std::chrono::steady_clock::time_point epoch_;
  dos::Services dos_;
};

}  // namespace plat
