#include "platform/terminal/line_console.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {
namespace {

volatile sig_atomic_t g_line_stop = 0;

void OnLineStop(int n) {
  if (g_line_stop == 0) g_line_stop = n;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_saved[3];
struct sigaction g_saved_pipe;

long long NowMs() {
  struct timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

HostLineConsole::HostLineConsole(LineConsoleOptions options) : options_(std::move(options)) {}

HostLineConsole::~HostLineConsole() {
  if (tty_ >= 0) close(tty_);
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
  Write(tty_, question + " ");
  std::string line;
  while (true) {
    char c = 0;
    ssize_t n = read(tty_, &c, 1);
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
  Write(tty_ >= 0 ? tty_ : options_.progress_fd, text + "\n");
}

void HostLineConsole::Progress(const std::string& text, bool final) {
  if (!progress_on_terminal_) {
    if (final) Write(options_.progress_fd, text + "\n");
    return;
  }
  long long now = NowMs();
  if (!final && last_progress_ms_ >= 0 && now - last_progress_ms_ < options_.min_progress_ms) return;
  last_progress_ms_ = now;
  Write(options_.progress_fd, "\r" + text + "\x1b[K");
  progress_shown_ = true;
}

void HostLineConsole::EndProgress() {
  if (progress_shown_ && progress_on_terminal_) Write(options_.progress_fd, "\n");
  progress_shown_ = false;
}

int HostLineConsole::StopSignal() { return g_line_stop; }

}  // namespace plat
