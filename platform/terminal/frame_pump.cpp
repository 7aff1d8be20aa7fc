#include "platform/terminal/frame_pump.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstring>

#include "platform/machine/machine.h"

namespace plat {

FramePump::FramePump(TerminalRenderer& renderer, Writer write, const sigset_t& program_signals)
    : renderer_(renderer), write_(std::move(write)), frame_(kScreenBytes, 0) {
  // The thread takes the mask of the one that makes it.
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &program_signals, &before);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

FramePump::~FramePump() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FramePump::Post(const uint8_t* cells, const CursorState& cursor) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (posted_ && cursor == cursor_ && std::memcmp(cells, frame_.data(), kScreenBytes) == 0) return;
    std::memcpy(frame_.data(), cells, kScreenBytes);
    cursor_ = cursor;
    posted_ = true;
    pending_ = true;
  }
  // A pump that rests after a frame takes this one when its rest is over
  // (nobody waits then, and the notice costs nothing).
  wake_.notify_one();
}

void FramePump::WaitUntilIdle(std::unique_lock<std::mutex>& lock) {
  idle_.wait(lock, [this] { return !writing_; });
  posted_ = false;
  pending_ = false;
}

void FramePump::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || pending_; });
    if (quit_) return;
    pending_ = false;
    std::string bytes = renderer_.Update(frame_.data(), cursor_);
    if (bytes.empty()) continue;
    writing_ = true;
    lock.unlock();
    write_(bytes);
    lock.lock();
    writing_ = false;
    idle_.notify_all();
    // What is posted meanwhile goes out together, one frame from now. A
    // plain sleep: a condition's timed wait costs a second system call
    // whenever it times out, which here it nearly always does.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs));
    lock.lock();
  }
}

}  // namespace plat
