#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/frame_pump.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the pump wrote, call by call, as the terminal would get it.
class WriteLog {
 public:
  void Add(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.push_back(bytes);
  }
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  std::string All() {
    std::string all;
    for (const std::string& w : Writes()) all += w;
    return all;
  }
  // Waits until the text has been written, for at most timeout_ms.
  bool Shows(const std::string& text, int timeout_ms) {
    for (auto until = Clock::now() + std::chrono::milliseconds(timeout_ms); Clock::now() < until;) {
      if (All().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return All().find(text) != std::string::npos;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> writes_;
};

// The program catches none of the signals here.
sigset_t NoSignals() {
  sigset_t none;
  sigemptyset(&none);
  return none;
}

// A blank screen with text at the start of its first row.
std::vector<uint8_t> ScreenWith(const std::string& text) {
  std::vector<uint8_t> cells(4000);
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  for (size_t i = 0; i < text.size(); ++i) cells[i * 2] = static_cast<uint8_t>(text[i]);
  return cells;
}

TEST(FramePumpTest, ChangesFasterThanAFrameGoOutTogetherAndTheLastOneShows) {
  plat::TerminalRenderer renderer(plat::ColourMode::kAnsi16);
  WriteLog log;
  plat::CursorState cursor;
  int posts = 0;
  double elapsed_ms = 0;
  {
    plat::FramePump pump(renderer, [&log](const std::string& bytes) { log.Add(bytes); }, NoSignals());
    // A copy of 2,000 small files: a status screen each, one every 50 us or
    // so (the pump could keep up with each one).
    auto start = Clock::now();
    for (int n = 1; n <= 2000; ++n, ++posts) {
      char text[32];
      std::snprintf(text, sizeof text, "FILE %04d", n);
      std::vector<uint8_t> cells = ScreenWith(text);
      pump.Post(cells.data(), cursor);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // The completion, unlike any file before it in every cell it covers.
    std::vector<uint8_t> done = ScreenWith("completed");
    pump.Post(done.data(), cursor);
    ++posts;
    elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_TRUE(log.Shows("completed", 1000)) << "the last screen reaches the terminal";
  }
  std::vector<std::string> writes = log.Writes();
  const double frames = elapsed_ms / plat::FramePump::kFrameMs;
  EXPECT_LE(writes.size(), frames + 5) << writes.size() << " writes in " << elapsed_ms << " ms";
  EXPECT_LT(writes.size() * 5, static_cast<size_t>(posts)) << writes.size() << " writes for " << posts << " screens";
  EXPECT_NE(writes.back().find("completed"), std::string::npos) << "nothing older comes after it";
}

TEST(FramePumpTest, WhatWasPostedShowsWhileTheProgramIsBusyElsewhere) {
  plat::TerminalRenderer renderer(plat::ColourMode::kAnsi16);
  WriteLog log;
  plat::FramePump pump(renderer, [&log](const std::string& bytes) { log.Add(bytes); }, NoSignals());
  plat::CursorState cursor;
  std::vector<uint8_t> first = ScreenWith("FIRST.DAT");
  pump.Post(first.data(), cursor);
  ASSERT_TRUE(log.Shows("FIRST.DAT", 1000));
  // After each post a long drive call: the program posts nothing more, and
  // the screen must not wait for it. Posted to a pump that rests (its frame
  // long over), then within the frame after a write.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (const char* text : {"big.dat", "NEXT.TXT"}) {
    std::vector<uint8_t> cells = ScreenWith(text);
    pump.Post(cells.data(), cursor);
    auto posted = Clock::now();
    bool shown = log.Shows(text, 1000);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
    EXPECT_TRUE(shown) << text;
    EXPECT_LT(ms, 200) << text << " shown " << ms << " ms after it was posted";
  }
}

TEST(FramePumpTest, TheSameScreenAgainWritesNothing) {
  plat::TerminalRenderer renderer(plat::ColourMode::kAnsi16);
  WriteLog log;
  plat::FramePump pump(renderer, [&log](const std::string& bytes) { log.Add(bytes); }, NoSignals());
  plat::CursorState cursor;
  std::vector<uint8_t> menu = ScreenWith("MAIN MENU");
  pump.Post(menu.data(), cursor);
  ASSERT_TRUE(log.Shows("MAIN MENU", 1000));
  for (int i = 0; i < 100; ++i) {
    pump.Post(menu.data(), cursor);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(log.Writes().size(), 1u);
  // A cursor that moves is a change.
  cursor.col = 5;
  pump.Post(menu.data(), cursor);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(log.Writes().size(), 2u);
}

// What the program writes itself (a beep, the last screen, the terminal's
// modes) waits for a write under way, and no frame posted before it goes
// out after it: the terminal never falls back to an older screen.
TEST(FramePumpTest, AWriteOfItsOwnWaitsForTheFrameAndIsNotOvertakenByAnOlderOne) {
  plat::TerminalRenderer renderer(plat::ColourMode::kAnsi16);
  WriteLog log;
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false, in_write = false;
  plat::FramePump pump(renderer, [&](const std::string& bytes) {
    std::unique_lock<std::mutex> lock(gate_mutex);
    in_write = true;
    log.Add(bytes);
    // The first write is a slow terminal's.
    gate.wait(lock, [&] { return open; });
    in_write = false;
  }, NoSignals());
  plat::CursorState cursor;
  std::vector<uint8_t> a = ScreenWith("SCREEN A");
  std::vector<uint8_t> b = ScreenWith("wxyzwxyz");
  pump.Post(a.data(), cursor);
  ASSERT_TRUE(log.Shows("SCREEN A", 1000));
  pump.Post(b.data(), cursor);
  bool wrote_during_frame = true;
  bool ran = false;
  std::thread own([&] {
    pump.Exclusively([&] {
      {
        std::lock_guard<std::mutex> lock(gate_mutex);
        wrote_during_frame = in_write;
      }
      ran = true;
      log.Add("OWN");
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(log.Writes().size(), 1u) << "it waited for the frame under way";
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    open = true;
  }
  gate.notify_all();
  own.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(wrote_during_frame);
  std::vector<std::string> writes = log.Writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), "OWN");
  EXPECT_EQ(log.All().find("wxyzwxyz"), std::string::npos);
}

// The program's handler of a fatal signal gives the terminal back; a fault
// in the pump's thread (in the renderer, in a write) must reach it too,
// not kill the program with the terminal left raw. Only the signals the
// program acts on at its waits are kept from the pump.
TEST(FramePumpTest, AFaultInThePumpReachesTheProgramsHandler) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action {};
    action.sa_handler = [](int) { _exit(42); };
    sigemptyset(&action.sa_mask);
    sigaction(SIGILL, &action, nullptr);
    sigset_t caught;
    sigemptyset(&caught);
    for (int n : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&caught, n);
    plat::TerminalRenderer renderer(plat::ColourMode::kAnsi16);
    plat::FramePump pump(renderer, [](const std::string&) { __builtin_trap(); }, caught);
    std::vector<uint8_t> cells = ScreenWith("CRASH");
    pump.Post(cells.data(), plat::CursorState{});
    std::this_thread::sleep_for(std::chrono::seconds(5));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42)
      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace
