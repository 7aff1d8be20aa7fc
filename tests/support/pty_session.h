// A pseudo-terminal in place of the test's standard input and output, with
// everything the program writes collected from its other side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

using Clock = std::chrono::steady_clock;

// A pseudo-terminal put in place of standard input and output for the
// length of a test, with everything the program writes collected from its
// other side.
class PtySession {
 public:
  PtySession(int cols, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    fflush(stdout);
    saved_in_ = dup(STDIN_FILENO);
    saved_out_ = dup(STDOUT_FILENO);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    reader_ = std::thread([this] { ReadLoop(); });
  }
  ~PtySession() { Close(); }

  bool ok() const { return master_ >= 0; }

  // Puts the test's own standard input and output back.
  void Close() {
    if (master_ < 0) return;
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_in_);
    close(saved_out_);
    stop_ = true;
    reader_.join();
    close(slave_);
    close(master_);
    master_ = -1;
  }

  void Type(const std::string& bytes) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    (void)n;
  }
  void Resize(int cols, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &size);
  }
  // Everything written since the start, whatever TakeOutput took.
  std::string Transcript() {
    std::lock_guard<std::mutex> lock(mutex_);
    return transcript_;
  }
  // Waits until nothing more has come for quiet_ms (at most timeout_ms):
  // what the program sent so far has been read.
  void WaitQuiet(int quiet_ms = 60, int timeout_ms = 2000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t seen = Transcript().size();
    auto still_since = Clock::now();
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      size_t now = Transcript().size();
      if (now != seen) {
        seen = now;
        still_since = Clock::now();
      } else if (Clock::now() - still_since >= std::chrono::milliseconds(quiet_ms)) {
        return;
      }
    }
  }
  // Everything written since the last call.
  std::string TakeOutput() {
    // Give the reader a moment to drain what is already in the pty.
    auto deadline = Clock::now() + std::chrono::milliseconds(100);
    size_t seen = 0;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::lock_guard<std::mutex> lock(mutex_);
      if (output_.size() == seen || Clock::now() > deadline) break;
      seen = output_.size();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    out.swap(output_);
    return out;
  }
  termios Modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

 private:
  void ReadLoop() {
    char buffer[8192];
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 10) <= 0) continue;
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<size_t>(n));
      transcript_.append(buffer, static_cast<size_t>(n));
    }
  }

  int master_ = -1, slave_ = -1, saved_in_ = -1, saved_out_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_, transcript_;
};

