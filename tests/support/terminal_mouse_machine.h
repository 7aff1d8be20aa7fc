// A recording machine whose mouse is the host's: SGR reports from the
// terminal arrive at virtual times, are decoded as the host decodes them
// and rebuilt into the driver's status word by the host's MouseTracker. A
// tap's press and release can so arrive in one read of the terminal, as a
// touchpad or tmux sends them, and the program's status reads see them the
// way they do on Linux.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/host_input.h"
#include "recording_machine.h"

class TerminalMouseMachine : public RecordingMachine {
 public:
  // These bytes reach the program at virtual time at_ms, all in one read.
  void Arrive(int64_t at_ms, const std::string& bytes) {
    auto at = std::upper_bound(arrivals_.begin(), arrivals_.end(), at_ms,
                               [](int64_t t, const Arrival& a) { return t < a.at_ms; });
    arrivals_.insert(at, {at_ms, bytes});
  }
  // A tap of the left button on (row, col): the pointer's move there, the
  // press and the release in one read.
  void Tap(int64_t at_ms, int row, int col) {
    std::string cell = std::to_string(col) + ";" + std::to_string(row);
    Arrive(at_ms, "\x1b[<35;" + cell + "M\x1b[<0;" + cell + "M\x1b[<0;" + cell + "m");
  }
  // The pointer comes to rest on (row, col).
  void MoveTo(int64_t at_ms, int row, int col) {
    Arrive(at_ms, "\x1b[<35;" + std::to_string(col) + ";" + std::to_string(row) + "M");
  }

  // As the host: a poll reads what the terminal sent and then waits up to
  // 10 ms, less when input arrives sooner.
  bool KeyWaiting() override {
    Deliver();
    if (KeyReady()) return true;
    int64_t step = kIdlePollMs;
    if (!arrivals_.empty()) step = std::clamp<int64_t>(arrivals_.front().at_ms - NowMs(), 0, kIdlePollMs);
    if (arrivals_.empty() && ++idle_polls_ > kIdlePollLimit)
      throw plat::ScriptExhausted("the program waits for input the script does not hold");
    plat::EmulatedMachine::Wait(static_cast<int>(step));
    Deliver();
    return KeyReady();
  }
  plat::MouseStatus ReadMouse() override {
    plat::EmulatedMachine::ReadMouse();  // counts the read
    Deliver();
    return tracker_.Read(NowMs());
  }
  void MouseSetPosition(int16_t x, int16_t y) override {
    plat::EmulatedMachine::MouseSetPosition(x, y);
    tracker_.SetPosition(x, y);
  }
  // Reports that arrive during a wait are read, not shown, as the host's
  // wait reads its input.
  void Wait(int delay_ms) override {
    tracker_.Paused();
    RecordingMachine::Wait(delay_ms);
    Deliver();
  }

 private:
  static constexpr int kIdlePollMs = 10;
  static constexpr int kIdlePollLimit = 200;
  struct Arrival {
    int64_t at_ms;
    std::string bytes;
  };
  void Deliver() {
    while (!arrivals_.empty() && arrivals_.front().at_ms <= NowMs()) {
      idle_polls_ = 0;
      for (const plat::InputEvent& event : plat::DecodeAll("xterm-256color", arrivals_.front().bytes))
        if (event.kind == plat::InputEvent::Kind::kMouse) tracker_.Report(event.mouse);
      arrivals_.erase(arrivals_.begin());
    }
  }

  plat::MouseTracker tracker_;
  std::vector<Arrival> arrivals_;
  int idle_polls_ = 0;
};
