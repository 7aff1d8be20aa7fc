/*
 * Asks questions on a terminal, keeps one progress line on another descriptor and notes stop
 * signals instead of dying from them. Start must come first: it installs the handlers and opens
 * the terminal that Ask reads, and the destructor undoes both. The handler only sets g_line_stop,
 * which ends a waiting Ask and is what StopSignal returns. Ask and Tell clear a progress line
 * before they write.
 */
#include "platform/terminal/line_console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/terminal/shown_text.h"

namespace plat {
namespace {

volatile sig_atomic_t g_line_stop = 0;

// Keeps the first signal; later ones do not replace it.
void OnLineStop(int n) {
  if (g_line_stop == 0) g_line_stop = n;
}

// g_saved has one slot for each of these, in the same order, so another signal needs a larger
// array.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_saved[3];
struct sigaction g_saved_pipe;

// The first columns of UTF-8 text, a character a column.
std::string CutToColumns(const std::string& text, size_t columns) {
  // Steps over continuation bytes (10xxxxxx), so no character is split: "né!" cut to 2 columns
  // keeps 3 bytes.
  size_t at = 0;
  for (size_t shown = 0; at < text.size() && shown < columns; ++shown) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// The monotonic clock keeps the spacing of progress lines free from changes to the system time.
long long NowMs() {
  struct timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

HostLineConsole::HostLineConsole(LineConsoleOptions options) : options_(std::move(options)) {}

HostLineConsole::~HostLineConsole() {
  if (tty_ >= 0) close(tty_);
  // Without Start nothing was saved, so there is no handling to put back.
  if (!handlers_) return;
  for (size_t k = 0; k < std::size(kStopSignals); ++k) sigaction(kStopSignals[k], &g_saved[k], nullptr);
  sigaction(SIGPIPE, &g_saved_pipe, nullptr);
}

std::string HostLineConsole::Start(bool asks) {
  g_line_stop = 0;
  struct sigaction action {};
  action.sa_handler = OnLineStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait for an answer ends at the signal
  for (size_t k = 0; k < std::size(kStopSignals); ++k) sigaction(kStopSignals[k], &action, &g_saved[k]);
  // A reader of the output that has gone must not end the program between
  // a file's temporary name and its own: the write fails instead.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_saved_pipe);
  handlers_ = true;
  progress_on_terminal_ = isatty(options_.progress_fd) == 1;
  if (!asks) return "";
  tty_ = open(options_.terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty_ < 0 || isatty(tty_) != 1) {
    int error = tty_ < 0 ? errno : ENOTTY;
    if (tty_ >= 0) close(tty_);
    // With -1, Ask returns nothing, Tell falls back to progress_fd and the destructor does not
    // close the descriptor again.
    tty_ = -1;
    return std::string("no terminal to ask for the disks on (") + std::strerror(error) + ")";
  }
  return "";
}

void HostLineConsole::Write(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Any error but EINTR drops the rest of the text without a report.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void HostLineConsole::ClearProgress() {
  if (!progress_shown_ || !progress_on_terminal_) return;
  Write(options_.progress_fd, "\r\x1b[K");
  progress_shown_ = false;
}

std::optional<std::string> HostLineConsole::Ask(const std::string& question) {
  if (tty_ < 0 || g_line_stop != 0) return std::nullopt;
  ClearProgress();
  tcflush(tty_, TCIFLUSH);
  Write(tty_, ShownText(question) + " ");
  std::string line;
  while (true) {
    char c = 0;
    ssize_t n = read(tty_, &c, 1);
    // Only a signal other than the stop signals resumes the wait. At a stop or the end of input, a
    // partly typed line is dropped.
    if (n < 0 && errno == EINTR && g_line_stop == 0) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void HostLineConsole::Tell(const std::string& text) {
  ClearProgress();
  Write(tty_ >= 0 ? tty_ : options_.progress_fd, ShownText(text) + "\n");
}

void HostLineConsole::Progress(const std::string& text, bool final) {
  if (!progress_on_terminal_) {
    if (final) Write(options_.progress_fd, ShownText(text) + "\n");
    return;
  }
  long long now = NowMs();
  // With the default 100 ms, a line shown at 1000 holds back one at 1060 but not one at 1100. The
  // initial -1 lets the first through.
  if (!final && last_progress_ms_ >= 0 && now - last_progress_ms_ < options_.min_progress_ms) return;
  last_progress_ms_ = now;
  // Cut to the terminal's width: a line that wrapped could not be written
  // over again.
  std::string shown = ShownText(text);
  struct winsize size {};
  if (ioctl(options_.progress_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && shown.size() >= size.ws_col)
    shown = CutToColumns(shown, size.ws_col - 1);
  // The return goes back over the old line, and ESC [K erases what a longer one left behind.
  Write(options_.progress_fd, "\r" + shown + "\x1b[K");
  progress_shown_ = true;
}

void HostLineConsole::EndProgress() {
  // The newline leaves the last progress line standing, where ClearProgress would erase it.
  if (progress_shown_ && progress_on_terminal_) Write(options_.progress_fd, "\n");
  progress_shown_ = false;
}

int HostLineConsole::StopSignal() { return g_line_stop; }

}  // namespace plat
