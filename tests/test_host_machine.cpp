#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/machine/host_machine.h"
#include "tests/support/vterm_screen.h"
#include "ui/console.h"
#include "ui/window.h"

namespace {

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
    }
  }

  int master_ = -1, slave_ = -1, saved_in_ = -1, saved_out_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
};

class HostMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TERM", "xterm-256color", 1);
    unsetenv("COLORTERM");
  }
  void TearDown() override { plat::SetMachine(nullptr); }
};

// Polls the keyboard until a key waits, for at most timeout_ms.
bool KeyWithin(plat::HostMachine& host, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline)
    if (host.KeyWaiting()) return true;
  return false;
}

TEST_F(HostMachineTest, StartRefusesWhatIsNotABigEnoughTerminal) {
  std::string not_a_tty;
  {
    int saved = dup(STDIN_FILENO);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    plat::HostMachine host;
    not_a_tty = host.Start();
    dup2(saved, STDIN_FILENO);
    close(null_fd);
    close(saved);
  }
  EXPECT_NE(not_a_tty.find("must be a terminal"), std::string::npos) << not_a_tty;

  std::string too_small;
  {
    PtySession pty(70, 20);
    ASSERT_TRUE(pty.ok());
    plat::HostMachine host;
    too_small = host.Start();
    std::string output = pty.TakeOutput();
    pty.Close();
    EXPECT_EQ(output, "");  // the screen is not touched
  }
  EXPECT_EQ(too_small, "spanlet: the terminal must be at least 80 x 25 (it is 70 x 20)");
}

TEST_F(HostMachineTest, MousePresenceFollowsTheOptionAndTerm) {
  struct Case {
    bool option;
    const char* term;
    int16_t reset;
  };
  const Case cases[] = {{true, "xterm-256color", -1}, {true, "tmux-256color", -1},
                        {true, "dumb", 0},            {true, "linux", 0},
                        {false, "xterm-256color", 0}};
  for (const Case& c : cases) {
    setenv("TERM", c.term, 1);
    plat::HostMachine host({.mouse = c.option});
    EXPECT_EQ(host.MouseReset(), c.reset) << c.term << " option " << c.option;
  }
}

#ifdef SPANLET_HAVE_VTERM
TEST_F(HostMachineTest, ARunDrawsKeysAndMouseAndGivesTheTerminalBack) {
  PtySession pty(80, 25);
  ASSERT_TRUE(pty.ok());
  termios before = pty.Modes();
  plat::HostMachine host;
  std::string error = host.Start();
  termios during = pty.Modes();
  plat::SetMachine(&host);

  SetColours(15, 1);
  ClearScreen();
  DrawWindow(" Main Menu ", 3, 10, 12, 70, 0x1E, 1, 2);
  SetColours(14, 1);
  MoveCursor(5, 12);
  WriteText("1. Source drive \xC4 C:");
  bool key_at_once = host.KeyWaiting();
  std::string first = pty.TakeOutput();

  pty.Type("x\x1b[A\x1b[2~");
  bool got_keys = KeyWithin(host, 1000);
  plat::KeyPair x = host.ReadKey();
  bool second_waits = KeyWithin(host, 1000);
  plat::KeyPair up = host.ReadKey();
  KeyWithin(host, 1000);
  bool insert_before = host.InsertToggle();
  plat::KeyPair ins = host.ReadKey();
  bool insert_after = host.InsertToggle();

  pty.Type("\x1b[<0;10;5M\x1b[<0;10;5m");
  KeyWithin(host, 100);
  plat::MouseStatus down = host.ReadMouse();
  host.Wait(60);
  plat::MouseStatus released = host.ReadMouse();

  pty.Type("\x1b");  // a lone Esc, after the short wait
  bool esc_waits = KeyWithin(host, 1000);
  plat::KeyPair esc = host.ReadKey();

  MoveCursor(20, 5);
  WriteText("bye");
  host.Stop();
  host.Stop();
  std::string last = pty.TakeOutput();
  termios after = pty.Modes();
  pty.Close();

  ASSERT_EQ(error, "");
  EXPECT_FALSE(key_at_once);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON));
  EXPECT_EQ(after.c_iflag, before.c_iflag);

  EXPECT_NE(first.find("\x1b[?1003h\x1b[?1006h"), std::string::npos);
  EXPECT_EQ(first.find("\x1b[?1049h"), std::string::npos) << "drawn on the normal screen";
  VirtualTerminal term;
  term.Feed(first);
  EXPECT_EQ(term.Glyph(3, 10), U'╔');
  EXPECT_EQ(term.Glyph(5, 12), U'1');
  EXPECT_EQ(term.Glyph(5, 28), U'─');
  EXPECT_EQ(VirtualTerminal::Index(term.Cell(5, 12).fg), 11);  // yellow, ANSI bright 3
  EXPECT_EQ(VirtualTerminal::Index(term.Cell(5, 12).bg), 4);   // blue
  EXPECT_EQ(VirtualTerminal::Index(term.Cell(13, 72).bg), 0);  // the shadow

  EXPECT_TRUE(got_keys);
  EXPECT_TRUE(second_waits);
  EXPECT_EQ(x.ascii, 'x');
  EXPECT_EQ(up.ascii, 0);
  EXPECT_EQ(up.scan, 72);
  EXPECT_EQ(ins.scan, 82);
  EXPECT_FALSE(insert_before);
  EXPECT_TRUE(insert_after);
  EXPECT_EQ(down.buttons, 1);
  EXPECT_EQ(down.x, 72);
  EXPECT_EQ(down.y, 32);
  EXPECT_EQ(released.buttons, 0);
  EXPECT_TRUE(esc_waits);
  EXPECT_EQ(esc.ascii, 27);

  term.Feed(last);
  EXPECT_EQ(term.Glyph(20, 5), U'b');
  EXPECT_EQ(term.CursorRow(), 20);
  EXPECT_EQ(term.CursorCol(), 8);
  EXPECT_TRUE(term.CursorVisible());
  EXPECT_NE(last.find("\x1b[?1006l\x1b[?1003l"), std::string::npos);
  EXPECT_EQ(last.find("\x1b[?1003h"), std::string::npos);
}

TEST_F(HostMachineTest, AResizeBelow80x25ShowsANoticeUntilItGrowsBack) {
  PtySession pty(80, 25);
  ASSERT_TRUE(pty.ok());
  plat::HostMachine host({.mouse = false});
  std::string error = host.Start();
  plat::SetMachine(&host);
  SetColours(0, 7);
  ClearScreen();
  DrawWindow("", 2, 2, 8, 30, 0x70, 0, 1);
  host.KeyWaiting();
  std::string first = pty.TakeOutput();
  pty.Resize(60, 20);
  raise(SIGWINCH);
  host.KeyWaiting();
  std::string small = pty.TakeOutput();
  pty.Resize(80, 25);
  raise(SIGWINCH);
  host.KeyWaiting();
  std::string grown = pty.TakeOutput();
  host.Stop();
  pty.Close();

  ASSERT_EQ(error, "");
  EXPECT_EQ(first.find("\x1b[?1003h"), std::string::npos) << "no mouse reporting without a mouse";
  EXPECT_NE(small.find("Spanlet needs a terminal of at least 80 x 25"), std::string::npos);
  VirtualTerminal term;
  term.Feed("garbage left by the resize");
  term.Feed(grown);
  EXPECT_EQ(term.Glyph(2, 2), U'┌');
  EXPECT_EQ(term.Glyph(8, 30), U'┘');
  EXPECT_EQ(term.Glyph(1, 1), U' ');
  EXPECT_EQ(VirtualTerminal::Index(term.Cell(1, 1).bg), 7);
}
#endif

TEST_F(HostMachineTest, AStopSignalIsThrownAtTheNextWait) {
  PtySession pty(80, 25);
  ASSERT_TRUE(pty.ok());
  plat::HostMachine host;
  std::string error = host.Start();
  int pending_before = host.PendingStopSignal();
  raise(SIGTERM);
  int pending = host.PendingStopSignal();
  int from_poll = 0, from_wait = 0;
  try {
    host.KeyWaiting();
  } catch (const plat::StopSignal& s) {
    from_poll = s.signal_number;
  }
  try {
    host.Wait(10);
  } catch (const plat::StopSignal& s) {
    from_wait = s.signal_number;
  }
  host.Stop();
  pty.Close();
  ASSERT_EQ(error, "");
  EXPECT_EQ(pending_before, 0);
  EXPECT_EQ(pending, SIGTERM);
  EXPECT_EQ(from_poll, SIGTERM);
  EXPECT_EQ(from_wait, SIGTERM);
}

TEST_F(HostMachineTest, IdlePollingSleepsInsteadOfSpinning) {
  PtySession pty(80, 25);
  ASSERT_TRUE(pty.ok());
  plat::HostMachine host;
  std::string error = host.Start();
  host.KeyWaiting();
  std::clock_t cpu_start = std::clock();
  auto wall_start = Clock::now();
  int polls = 0;
  while (Clock::now() - wall_start < std::chrono::milliseconds(600)) {
    host.KeyWaiting();
    ++polls;
  }
  double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  host.Stop();
  pty.Close();
  ASSERT_EQ(error, "");
  EXPECT_LT(polls, 120) << "each empty poll waits about 10 ms";
  EXPECT_LT(cpu / wall, 0.03) << cpu << " s of CPU in " << wall << " s";
}

TEST_F(HostMachineTest, TheLookBetweenTwoFilesDrawsButDoesNotWait) {
  PtySession pty(80, 25);
  ASSERT_TRUE(pty.ok());
  plat::HostMachine host;
  std::string error = host.Start();
  const std::string text = "STATUS";
  for (size_t i = 0; i < text.size(); ++i) host.ScreenMemory()[i * 2] = static_cast<uint8_t>(text[i]);
  auto start = Clock::now();
  bool any_key = false;
  for (int i = 0; i < 100; ++i) any_key = host.KeyReady() || any_key;
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::string output;
  for (auto until = Clock::now() + std::chrono::seconds(2);
       output.find(text) == std::string::npos && Clock::now() < until;)
    output += pty.TakeOutput();
  host.Stop();
  pty.Close();
  ASSERT_EQ(error, "");
  EXPECT_FALSE(any_key);
  EXPECT_LT(wall, 0.3) << "100 looks took " << wall << " s";
  EXPECT_NE(output.find(text), std::string::npos) << "the screen was brought up to date";
}

}  // namespace
