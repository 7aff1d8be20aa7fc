// Sends the screen to the terminal from a thread of its own, one frame at a
// time and at most one frame every kFrameMs.
//
// A copy of many small files changes the status screen thousands of times a
// second; written one change at a time, each change costs the terminal a
// write (and a remote one a packet) that nobody could see: no display shows
// a frame that short. Posted here, the changes of a frame go out together,
// and what the program posted last before a long drive call (the file it
// copies, the erase screen) is on the terminal at most one frame later,
// however long the call takes.
//
// Use:
//   FramePump pump(renderer, [](const std::string& bytes) { write them; });
//   pump.Post(cells, cursor);                  // returns at once
//   pump.Exclusively([&] { write what must go now, in order; });
#pragma once

#include <signal.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/host_terminal.h"

namespace plat {

class FramePump {
 public:
  // Shorter than a frame of any display (240 Hz shows one every 4.2 ms).
  static constexpr int kFrameMs = 4;
  using Writer = std::function<void(const std::string&)>;

  // The renderer is shared with Exclusively's callers; the pump only uses
  // it while it holds its lock. The signals in `program_signals` (those the
  // program catches) are kept from the pump's thread, so they end the
  // program's own waits; a fault in the pump still reaches its handler.
  FramePump(TerminalRenderer& renderer, Writer write, const sigset_t& program_signals);
  // Waits for a write under way (and the rest after it, a frame at most); a
  // frame not yet written is dropped (the owner brings the terminal up to
  // date itself, as it leaves it).
  ~FramePump();
  FramePump(const FramePump&) = delete;
  FramePump& operator=(const FramePump&) = delete;

  // These cells (the first 4000 bytes) and this cursor are what the
  // terminal should show. Nothing is sent when they are what was posted
  // last and nothing has gone to the terminal meanwhile.
  void Post(const uint8_t* cells, const CursorState& cursor);

  // Runs fn with the terminal and the renderer to itself: no frame is being
  // written while it runs, and a frame posted before and not yet written is
  // dropped, so fn must leave the terminal as current as it wants it.
  template <class Fn>
  void Exclusively(Fn&& fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitUntilIdle(lock);
    fn();
  }

 private:
  void Run();
  void WaitUntilIdle(std::unique_lock<std::mutex>& lock);

  TerminalRenderer& renderer_;
  Writer write_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a frame to send, or the end
  std::condition_variable idle_;  // a write is over
  std::vector<uint8_t> frame_;
  CursorState cursor_;
  bool posted_ = false;   // frame_ holds what the terminal should show
  bool pending_ = false;  // and it has not gone out yet
  bool writing_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace plat
