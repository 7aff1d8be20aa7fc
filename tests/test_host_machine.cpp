/*
 * Runs the real terminal machine against a pseudo-terminal: a test types raw bytes at one end,
 * calls the machine as the program would, and takes the bytes it draws. What a run shows is kept
 * in local variables and asserted once the pty is closed, because until then the pty stands in for
 * standard output and a failure message would land in it. Where the look of the screen matters,
 * the captured bytes are replayed into a virtual terminal and its cells are compared. Resizes and
 * stop requests are brought about by raising the signal in the test process itself. The last test
 * instead starts the whole program as a child and takes its terminal away.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/doubles/mem_drive.h"
#include "platform/machine/host_machine.h"
#include "tests/fixtures/pty_session.h"
#include "tests/fixtures/vterm_screen.h"
#include "ui/console.h"
#include "ui/window.h"

namespace {

// Fixes the terminal type for tests that do not choose their own, and unhooks the global machine
// afterwards. Tests that draw through the console functions register a host that lives on their
// own stack.
class HostMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TERM", "xterm-256color", 1);
    // An inherited COLORTERM would let the terminal that runs the tests have a say in the colours,
    // which are compared below as palette indexes.
    unsetenv("COLORTERM");
  }
  // The test body has returned by now, also after a failed ASSERT, so a host registered there is
  // already destroyed and the global pointer must not outlive it.
  void TearDown() override { plat::SetMachine(nullptr); }
};

// Polls the keyboard until a key waits, for at most timeout_ms.
bool KeyWithin(plat::HostMachine& host, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // No sleep is needed here, as an empty KeyWaiting waits a little itself. The deadline is looked
  // at between polls, so the call can overrun by one such wait, and a timeout of 0 polls nothing
  // at all.
  while (Clock::now() < deadline)
    if (host.KeyWaiting()) return true;
  return false;
}

TEST_F(HostMachineTest, StartRefusesWhatIsNotABigEnoughTerminal) {
  std::string not_a_tty;
  {
    // The real standard input is kept under a spare descriptor and put back before the block ends,
    // so the host is destroyed, and the result asserted, with the usual input in place.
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

  // Too small: the one line fits the terminal's width without reaching its
  // last column, so it never wraps there.
  struct Case {
    // The full sentence has 62 characters, so it fits 70 columns but not 60, where the
    // 43-character form takes over. At 40 columns a 35-character form is used, at 30 one without
    // the program's name, and at 4 columns even "80x25" is cut to its first three characters.
    int cols, rows;
    const char* line;
  } cases[] = {
      {79, 25, "spanlet: the terminal must be at least 80 x 25 (it is 79 x 25)"},
      {70, 20, "spanlet: the terminal must be at least 80 x 25 (it is 70 x 20)"},
      {60, 20, "spanlet: needs 80 x 25; this one is 60 x 20"},
      {40, 12, "spanlet: needs 80 x 25, not 40 x 12"},
      {30, 10, "needs 80 x 25, not 30 x 10"},
      {20, 5, "needs 80 x 25"},
      {8, 3, "80x25"},
      {4, 2, "80x"},
  };
  for (const Case& c : cases) {
    std::string too_small;
    {
      // A new pty for each size, closed before the EXPECT below so that a message about it reaches
      // the real output.
      PtySession pty(c.cols, c.rows);
      ASSERT_TRUE(pty.ok());
      plat::HostMachine host;
      too_small = host.Start();
      std::string output = pty.TakeOutput();
      pty.Close();
      EXPECT_EQ(output, "");  // the screen is not touched
    }
    EXPECT_EQ(too_small, c.line) << c.cols << " x " << c.rows;
    // Strictly less: a line exactly as wide as the terminal would reach the last column.
    EXPECT_LT(static_cast<int>(too_small.size()), c.cols) << c.cols << " x " << c.rows;
  }
}

TEST_F(HostMachineTest, MousePresenceFollowsTheOptionAndTerm) {
  struct Case {
    bool option;
    const char* term;
    // As the DOS mouse driver's reset call answers: -1 when there is a mouse, 0 when there is
    // none.
    int16_t reset;
  };
  const Case cases[] = {{true, "xterm-256color", -1}, {true, "tmux-256color", -1},
                        {true, "dumb", 0},            {true, "linux", 0},
                        {false, "xterm-256color", 0}};
  for (const Case& c : cases) {
    // Set before the host is constructed. Start is never called, so the answer depends on the
    // option and TERM alone and no pty is needed.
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
  // The console and window functions below take no machine argument; they draw on the one
  // registered here.
  plat::SetMachine(&host);

  SetColours(15, 1);
  ClearScreen();
  DrawWindow(" Main Menu ", 3, 10, 12, 70, 0x1E, 1, 2);
  SetColours(14, 1);
  MoveCursor(5, 12);
  // \xC4 is the horizontal line in code page 437. It follows 16 characters that begin at column
  // 12, so it is looked for at column 28 as its Unicode counterpart.
  WriteText("1. Source drive \xC4 C:");
  // This poll also sends the screen to the terminal, so it has to come before the output is taken.
  bool key_at_once = host.KeyWaiting();
  std::string first = pty.TakeOutput();

  // A plain key, the up arrow and Insert arrive in one burst and must come apart into three keys.
  // The two sequences give ASCII 0 and are told apart by their scan codes, 72 and 82.
  pty.Type("x\x1b[A\x1b[2~");
  bool got_keys = KeyWithin(host, 1000);
  plat::KeyPair x = host.ReadKey();
  bool second_waits = KeyWithin(host, 1000);
  plat::KeyPair up = host.ReadKey();
  KeyWithin(host, 1000);
  // Insert has been typed and polled for by now, yet the toggle must still be off: it flips when
  // the key is read, not when it arrives.
  bool insert_before = host.InsertToggle();
  plat::KeyPair ins = host.ReadKey();
  bool insert_after = host.InsertToggle();

  // Press and release arrive together, but the first ReadMouse must still show the button down, or
  // a quick click would be lost; the release shows after the wait. Positions are in pixels of 8 x
  // 8 cells counted from zero: column 10 gives (10 - 1) * 8 = 72, row 5 gives (5 - 1) * 8 = 32.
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
  // A second Stop must do no harm; the output taken next covers both calls.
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
  // DOS attributes hold blue in the lowest colour bit and red in the third, ANSI the other way
  // round. So 14 (binary 1110) becomes 8 + 3 = 11, and background 1 becomes 4.
  EXPECT_EQ(VirtualTerminal::Index(term.Cell(5, 12).fg), 11);  // yellow, ANSI bright 3
  EXPECT_EQ(VirtualTerminal::Index(term.Cell(5, 12).bg), 4);   // blue
  // The window ends at row 12, column 70; this cell lies one row below and two columns to the
  // right of that corner.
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

  // Fed to the same virtual terminal, so the last bytes act on the screen as the first ones left
  // it. "bye" starts at column 5, which leaves the cursor at column 8.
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
  // Raised by hand, so the handler has run before the next poll, whichever terminal controls the
  // test process.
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
  EXPECT_NE(small.find("Spanlet needs 80 x 25; this one is 60 x 20."), std::string::npos);
  VirtualTerminal term;
  // Stale text in the top left corner: the cell at 1, 1 reads as a space only if the whole screen
  // is sent again, not just the cells that differ from the last drawing.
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
  // The handler only notes the signal; nothing is thrown until the machine is next asked to wait.
  raise(SIGTERM);
  int pending = host.PendingStopSignal();
  int from_poll = 0, from_wait = 0;
  try {
    host.KeyWaiting();
  } catch (const plat::StopSignal& s) {
    from_poll = s.signal_number;
  }
  // The one SIGTERM is thrown a second time here: catching it does not clear it, so code that
  // swallows the first exception is stopped again at its next wait.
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
  // Draws the first screen before the clocks start, so that only idle polls are measured.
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
  // At 10 ms each, 600 ms hold about 60 polls; the limit leaves room for twice as many.
  EXPECT_LT(polls, 120) << "each empty poll waits about 10 ms";
  EXPECT_LT(cpu / wall, 0.03) << cpu << " s of CPU in " << wall << " s";
}

// Polls that find nothing until the wait has grown to its longest; false
// when it never does.
bool IdleUntilLongest(plat::HostMachine& host) {
  // The bound turns a wait that never grows into a false result instead of an endless loop. Keys
  // found here are not read, so the caller should have none waiting.
  for (int polls = 0; polls < 60; ++polls) {
    if (host.IdleWaitMs() == plat::IdleBackoff::kLongestMs) return true;
    host.KeyWaiting();
  }
  return false;
}

// The wait of an empty poll grows while nothing arrives and is back at the
// short wait right after a key, a mouse report or a SIGWINCH; a stream of
// mouse reports, or a button held down (a viewer's arrow repeats while it
// is), keeps it short.
TEST_F(HostMachineTest, TheIdleWaitGrowsWhileNothingArrivesAndDropsOnTheFirstEvent) {
  PtySession pty(80, 25);
  ASSERT_TRUE(pty.ok());
  plat::HostMachine host;
  std::string error = host.Start();
  // What is seen while the pty stands in for standard output, checked after.
  std::vector<std::string> seen;
  // Collects failures by name instead of asserting, so one bad event does not hide those after it.
  auto expect = [&seen](bool ok, const std::string& what) {
    if (!ok) seen.push_back(what);
  };
  struct Event {
    const char* what;
    std::function<void()> happen;
  };
  const Event events[] = {
      {"a key", [&pty] { pty.Type("x"); }},
      {"a mouse report", [&pty] { pty.Type("\x1b[<35;10;5M"); }},
      {"SIGWINCH", [] { raise(SIGWINCH); }},
  };
  for (const Event& e : events) {
    expect(IdleUntilLongest(host), std::string(e.what) + ": the wait never grew to its longest before");
    e.happen();
    // The poll ends as the input arrives; the key is the only one to read.
    bool key = host.KeyWaiting();
    // A key left unread would still be waiting at the polls of the next round.
    if (key) host.ReadKey();
    expect(key == (e.what == std::string("a key")), std::string(e.what) + ": a key came or went missing");
    expect(host.IdleWaitMs() == plat::IdleBackoff::kShortMs,
           std::string(e.what) + ": waits " + std::to_string(host.IdleWaitMs()) + " ms after it");
  }

  expect(IdleUntilLongest(host), "never grew before the stream of reports");
  for (int i = 0; i < 30; ++i) {
    pty.Type("\x1b[<35;" + std::to_string(10 + i) + ";5M");
    host.KeyWaiting();
    expect(host.IdleWaitMs() == plat::IdleBackoff::kShortMs, "grew during the stream, report " + std::to_string(i));
  }

  pty.Type("\x1b[<0;10;5M");  // pressed, and held
  // Gives up quietly after a second; a press that never showed is then recorded by the checks in
  // the next loop.
  for (auto until = Clock::now() + std::chrono::seconds(1); host.ReadMouse().buttons == 0 && Clock::now() < until;)
    host.KeyWaiting();
  for (int i = 0; i < 30; ++i) {
    host.KeyWaiting();
    expect(host.ReadMouse().buttons == 1, "the held button let go, poll " + std::to_string(i));
    expect(host.IdleWaitMs() == plat::IdleBackoff::kShortMs, "grew while held, poll " + std::to_string(i));
  }
  pty.Type("\x1b[<0;10;5m");
  for (auto until = Clock::now() + std::chrono::seconds(1); host.ReadMouse().buttons != 0 && Clock::now() < until;)
    host.KeyWaiting();
  expect(IdleUntilLongest(host), "released, the wait never grew again");
  host.Stop();
  pty.Close();
  ASSERT_EQ(error, "");
  EXPECT_EQ(seen, std::vector<std::string>{});
}

// The size the terminal is asked for at the start, and then only after a
// SIGWINCH: a change without one goes unasked (and unseen), the signal
// brings the notice and then the screen back.
int g_size_questions = 0;
// The size the machine is told, which the test changes while the pty itself stays at 80 x 25.
int g_cols = 80, g_rows = 25;
bool CountedSize(int& cols, int& rows) {
  ++g_size_questions;
  cols = g_cols;
  rows = g_rows;
  return true;
}

TEST_F(HostMachineTest, TheTerminalSizeIsAskedAtTheStartAndAfterSIGWINCHOnly) {
  PtySession pty(80, 25);
  ASSERT_TRUE(pty.ok());
  // These variables outlive the test, so a repeated run in the same process must start them
  // afresh.
  g_size_questions = 0;
  g_cols = 80, g_rows = 25;
  plat::HostMachine host({.mouse = true, .terminal_size = CountedSize});
  std::string error = host.Start();
  const int at_start = g_size_questions;
  // Puts a recognisable character in the top left cell. The notice also contains an S, which is
  // why the last check makes sure that the notice is gone.
  host.ScreenMemory()[0] = 'S';
  for (int i = 0; i < 20; ++i) host.KeyWaiting();
  host.KeyReady();
  host.ReadMouse();
  host.Wait(30);
  host.Sound(800, 250);
  host.Flush();
  const int while_waiting = g_size_questions;

  g_cols = 60, g_rows = 20;
  host.KeyWaiting();
  const int unsignalled = g_size_questions;
  raise(SIGWINCH);
  // Five polls after one signal may ask once between them: the question belongs to the signal, not
  // to the poll.
  for (int i = 0; i < 5; ++i) host.KeyWaiting();
  const int after_one_signal = g_size_questions;
  pty.WaitQuiet();
  const std::string small = pty.TakeOutput();

  g_cols = 80, g_rows = 25;
  raise(SIGWINCH);
  host.KeyWaiting();
  const int after_two = g_size_questions;
  pty.WaitQuiet();
  const std::string again = pty.TakeOutput();
  host.Stop();
  pty.Close();
  ASSERT_EQ(error, "");
  EXPECT_EQ(at_start, 1);
  EXPECT_EQ(while_waiting, 1) << "asked again without a SIGWINCH";
  EXPECT_EQ(unsignalled, 1);
  EXPECT_EQ(after_one_signal, 2);
  EXPECT_EQ(after_two, 3);
  EXPECT_NE(small.find("Spanlet needs 80 x 25; this one is 60 x 20."), std::string::npos);
  EXPECT_NE(again.find("S"), std::string::npos) << "the screen is drawn again";
  EXPECT_EQ(again.find("Spanlet needs"), std::string::npos);
}

TEST_F(HostMachineTest, TheLookBetweenTwoFilesDrawsButDoesNotWait) {
  PtySession pty(80, 25);
  ASSERT_TRUE(pty.ok());
  plat::HostMachine host;
  std::string error = host.Start();
  const std::string text = "STATUS";
  // Each cell takes two bytes, the character first and then its attribute, hence the step of two.
  for (size_t i = 0; i < text.size(); ++i) host.ScreenMemory()[i * 2] = static_cast<uint8_t>(text[i]);
  auto start = Clock::now();
  bool any_key = false;
  // KeyReady stands on the left of the ||, so it is called in all 100 rounds even once a key has
  // been seen.
  for (int i = 0; i < 100; ++i) any_key = host.KeyReady() || any_key;
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::string output;
  // The text may arrive in pieces, so the output is added up until it is complete or two seconds
  // have passed.
  for (auto until = Clock::now() + std::chrono::seconds(2);
       output.find(text) == std::string::npos && Clock::now() < until;)
    output += pty.TakeOutput();
  // A key typed while files are copied is seen at one of the next looks.
  pty.Type("x");
  auto typed = Clock::now();
  bool seen = false;
  while (!seen && Clock::now() - typed < std::chrono::seconds(1)) {
    seen = host.KeyReady();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  double seen_after = std::chrono::duration<double>(Clock::now() - typed).count();
  plat::KeyPair key = host.ReadKey();
  host.Stop();
  pty.Close();
  ASSERT_EQ(error, "");
  EXPECT_FALSE(any_key);
  EXPECT_TRUE(seen);
  EXPECT_LT(seen_after, 0.2);
  EXPECT_EQ(key.ascii, 'x');
  // That allows 3 ms a look; looks that waited 10 ms each, as idle polls do, would take a whole
  // second.
  EXPECT_LT(wall, 0.3) << "100 looks took " << wall << " s";
  EXPECT_NE(output.find(text), std::string::npos) << "the screen was brought up to date";
}

// Before each drive call the terminal is brought up to date, which costs
// nothing when nothing on the screen has changed: a copy's many calls send
// the status screen once, and a changed cell alone after that.
TEST_F(HostMachineTest, DriveCallsSendOnlyWhatChangedOnTheScreen) {
  PtySession pty(80, 25);
  ASSERT_TRUE(pty.ok());
  plat::HostMachine host;
  host.Dos().Mount(2, std::make_unique<plat::MemDrive>());
  std::string error = host.Start();
  const std::string text = "STATUS";
  for (size_t i = 0; i < text.size(); ++i) host.ScreenMemory()[i * 2] = static_cast<uint8_t>(text[i]);
  dos::FreeSpace space;
  // The answer is of no interest; what matters is what the call makes the machine send to the
  // terminal first.
  host.Dos().GetFreeSpace(3, space);
  pty.WaitQuiet();
  const std::string first = pty.TakeOutput();
  for (int i = 0; i < 50; ++i) host.Dos().GetFreeSpace(3, space);
  pty.WaitQuiet();
  const std::string unchanged = pty.TakeOutput();
  // The first cell of the eleventh row: 10 rows of 80 cells at two bytes each lie before it.
  host.ScreenMemory()[2 * 80 * 10] = 'X';
  host.Dos().GetFreeSpace(3, space);
  pty.WaitQuiet();
  const std::string one_cell = pty.TakeOutput();
  // The cursor alone is a change too.
  host.SetCursorPosition(12, 34);
  host.Dos().GetFreeSpace(3, space);
  pty.WaitQuiet();
  const std::string cursor_moved = pty.TakeOutput();
  host.Stop();
  pty.Close();
  ASSERT_EQ(error, "");
  EXPECT_NE(first.find(text), std::string::npos);
  EXPECT_EQ(unchanged, "");
  EXPECT_NE(one_cell.find('X'), std::string::npos);
  // Room for a cursor move, a colour and the character, but not for a whole row of 80.
  EXPECT_LT(one_cell.size(), 40u) << one_cell;
  EXPECT_NE(cursor_moved.find("\x1b[12;34H"), std::string::npos) << cursor_moved;
}

// Keys typed before a question shows are thrown away, whether the program
// already read them from the terminal or they still wait there; a key typed
// afterwards counts.
TEST_F(HostMachineTest, PendingKeysAreDroppedAndLaterOnesCount) {
  PtySession pty(80, 25);
  ASSERT_TRUE(pty.ok());
  plat::HostMachine host({.mouse = false});
  std::string error = host.Start();
  pty.Type("\r\r");
  // KeyWaiting reads the terminal but takes no key out of the buffer, so both Returns are still
  // pending when the drop comes.
  bool read_some = KeyWithin(host, 1000);  // now in the program's buffer
  pty.Type("y\r\x1b");                     // still in the terminal; Esc last,
                                           // which may begin a sequence
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  host.DropPendingKeys();
  // Long enough for a lone Esc to be given out as a key, which happens only after a short wait for
  // the rest of a sequence. An Esc that survived the drop would show up here.
  bool left = KeyWithin(host, 300);
  pty.Type("n");
  bool later = KeyWithin(host, 1000);
  plat::KeyPair n = host.ReadKey();
  host.Stop();
  pty.Close();
  ASSERT_EQ(error, "");
  EXPECT_TRUE(read_some);
  EXPECT_FALSE(left);
  EXPECT_TRUE(later);
  EXPECT_EQ(n.ascii, 'n');
}

// The program's own terminal goes away without a SIGHUP (it is no
// controlling terminal; a parent ignores the hang-up): the program ends as
// after SIGHUP, at once, instead of spinning on a terminal that always
// reads as ready.
TEST(HostHangUpTest, ATerminalThatClosesEndsTheProgramAsSIGHUP) {
  char dir[] = "/tmp/spanlet-hangup-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  const char* binary = std::getenv("SPANLET_BINARY");
  // The environment can name another program to run; otherwise the path set at build time is used.
  std::string program = binary != nullptr ? binary : SPANLET_BINARY;
  pid_t child = fork();
  if (child == 0) {
    setsid();  // a session of its own, with no controlling terminal
    // An ignored signal stays ignored across exec, so the program has to notice the closed
    // terminal by itself.
    signal(SIGHUP, SIG_IGN);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);
    // The terminal hangs up when the last descriptor of the master side is closed. A copy left
    // open in the child would keep it alive after the parent closes its own.
    close(master);
    // 120 and 121 mark a failure before the program ran, and cannot be confused with the 129
    // expected at the end.
    if (chdir(dir) != 0) _exit(120);
    setenv("TERM", "xterm-256color", 1);
    std::string drive = std::string("C=") + dir;
    execl(program.c_str(), "spanlet", "--drive", drive.c_str(), "--no-mouse", static_cast<char*>(nullptr));
    _exit(121);
  }
  close(slave);
  // Wait for the first screen (the licence viewer waits for a key).
  std::string seen;
  for (auto until = Clock::now() + std::chrono::seconds(10);
       seen.find("LICENCE") == std::string::npos && Clock::now() < until;) {
    // The short timeout brings the loop back to its deadline even when the child draws nothing.
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 50) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) seen.append(buffer, static_cast<size_t>(n));
  }
  auto closed_at = Clock::now();
  close(master);
  int status = 0;
  rusage usage{};
  pid_t done = 0;
  while (done == 0 && Clock::now() - closed_at < std::chrono::seconds(3)) {
    // wait4 also hands back the child's CPU times, which the last check needs, and WNOHANG keeps
    // the three-second limit in force.
    done = wait4(child, &status, WNOHANG, &usage);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  double after = std::chrono::duration<double>(Clock::now() - closed_at).count();
  // A child that is still running is killed and reaped so that it does not outlive the test. done
  // stays 0, which is what the assertion below reports.
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  // Comes before the assertions because a failed ASSERT returns at once and would leave the
  // directory behind.
  std::filesystem::remove_all(dir);
  ASSERT_NE(seen.find("LICENCE"), std::string::npos) << "the program never drew";
  ASSERT_NE(done, 0) << "still running " << after << " s after its terminal closed";
  EXPECT_TRUE(WIFEXITED(status));
  // The shell's convention for an end by signal: 128 + 1 = 129. It is a normal exit with that
  // status, not a death by the signal.
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
  EXPECT_LT(after, 1.0);
  // User and system time over the child's whole life, start-up included.
  double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  EXPECT_LT(cpu, 0.5) << "CPU seconds";
}

}  // namespace
