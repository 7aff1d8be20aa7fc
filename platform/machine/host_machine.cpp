#include "platform/machine/host_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>

namespace plat {

namespace {

// What the signal handlers share with the program. The handlers only set
// flags and wake the poll; the work happens at the program's next wait.
// The frame pump's thread may see the terminal go and set it too.
std::atomic<int> g_stop_signal = 0;
static_assert(std::atomic<int>::is_always_lock_free, "set from signal handlers");
volatile sig_atomic_t g_tstp = 0;
volatile sig_atomic_t g_cont = 0;
volatile sig_atomic_t g_winch = 0;
int g_wake_pipe[2] = {-1, -1};

// For the fatal signals, which cannot wait for the next poll: the terminal
// is given back from the handler with async-signal-safe calls only.
volatile sig_atomic_t g_terminal_taken = 0;
volatile sig_atomic_t g_mouse_on = 0;
termios g_saved_termios{};
constexpr char kEmergencyRestore[] = "\x1b[?1006l\x1b[?1003l\x1b[0m\x1b[0 q\x1b[?25h\r\n";

HostMachine* g_active = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

constexpr char kMouseOn[] = "\x1b[?1003h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1003l";

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

void Wake() {
  if (g_wake_pipe[1] >= 0) {
    char byte = 0;
    ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
    (void)ignored;
  }
}

void OnStopSignal(int n) {
  if (g_stop_signal == 0) g_stop_signal = n;
  Wake();
}
void OnTstp(int) {
  g_tstp = 1;
  Wake();
}
void OnCont(int) {
  g_cont = 1;
  Wake();
}
void OnWinch(int) {
  g_winch = 1;
  Wake();
}

void OnFatal(int n) {
  if (g_terminal_taken) {
    ssize_t ignored = write(STDOUT_FILENO, kEmergencyRestore, sizeof kEmergencyRestore - 1);
    (void)ignored;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    g_terminal_taken = 0;
  }
  signal(n, SIG_DFL);
  raise(n);
}

void Install(int n, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // File services elsewhere in the program need not expect EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(n, &action, nullptr);
}

void InstallHandlers() {
  for (int n : kStopSignals) Install(n, OnStopSignal);
  for (int n : kFatalSignals) Install(n, OnFatal);
  Install(SIGTSTP, OnTstp);
  Install(SIGCONT, OnCont);
  Install(SIGWINCH, OnWinch);
}

// The signals the program catches to act on at its next wait.
sigset_t CaughtSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int n : kStopSignals) sigaddset(&set, n);
  for (int n : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&set, n);
  return set;
}

void RestoreHandlers() {
  for (int n : kStopSignals) signal(n, SIG_DFL);
  for (int n : kFatalSignals) signal(n, SIG_DFL);
  signal(SIGTSTP, SIG_DFL);
  signal(SIGCONT, SIG_DFL);
  signal(SIGWINCH, SIG_DFL);
}

void StopActiveAtExit() {
  if (g_active != nullptr) g_active->Stop();
}

void StopActiveOnTerminate() {
  if (g_active != nullptr) g_active->Stop();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

bool WindowSize(int& cols, int& rows) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  cols = size.ws_col;
  rows = size.ws_row;
  return true;
}

void DrainWakePipe() {
  char buffer[64];
  while (g_wake_pipe[0] >= 0 && read(g_wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

bool HostMouseWanted(const HostOptions& options, const char* term) {
  if (!options.mouse) return false;
  if (term != nullptr && (std::strcmp(term, "dumb") == 0 || std::strcmp(term, "linux") == 0))
    return false;
  return true;
}

HostMachine::HostMachine(HostOptions options)
    : options_(options), memory_(kScreenMemoryBytes, 0), epoch_(std::chrono::steady_clock::now()) {
  for (size_t i = 0; i < memory_.size(); i += 2) {
    memory_[i] = ' ';
    memory_[i + 1] = 0x07;
  }
  mouse_present_ = HostMouseWanted(options_, std::getenv("TERM"));
  // A drive call may take long (a diskette writes some 50 KB a second): what
  // the program drew for it (the file it copies, the erase screen) shows
  // first, and a prompt it closed is gone.
  dos_.SetBeforeDriveCall([this] {
    ServiceSignals();
    Update(true);
  });
}

HostMachine::~HostMachine() { Stop(); }

int64_t HostMachine::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               epoch_)
      .count();
}

// The size only changes with a SIGWINCH (or while the program was stopped),
// so it is not asked at every update.
void HostMachine::AskSize() {
  size_stale_ = false;
  int cols = 0, rows = 0;
  if (!(options_.terminal_size ? options_.terminal_size : WindowSize)(cols, rows)) {
    cols = kScreenCols;  // a terminal that does not say is taken as big enough
    rows = kScreenRows;
  }
  cols_ = cols;
  rows_ = rows;
}

std::string HostMachine::Start() {
  if (started_) return "";
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return "spanlet: standard input and output must be a terminal";
  AskSize();
  if (!BigEnough()) {
    // Standard error is most likely this terminal: the line fits its width.
    const std::string size = std::to_string(cols_) + " x " + std::to_string(rows_);
    return FittedWording({"spanlet: the terminal must be at least 80 x 25 (it is " + size + ")",
                          "spanlet: needs 80 x 25; this one is " + size, "spanlet: needs 80 x 25, not " + size,
                          "needs 80 x 25, not " + size, "needs 80 x 25", "80x25"},
                         cols_);
  }
  if (tcgetattr(STDIN_FILENO, &saved_termios_) != 0)
    return std::string("spanlet: cannot read the terminal settings: ") + std::strerror(errno);
  if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
    return std::string("spanlet: cannot set up signal handling: ") + std::strerror(errno);

  const char* term = std::getenv("TERM");
  mouse_present_ = HostMouseWanted(options_, term);
  renderer_ = std::make_unique<TerminalRenderer>(ColourModeFor(std::getenv("COLORTERM")));
  decoder_ = std::make_unique<InputDecoder>(term != nullptr && *term != '\0' ? term : "xterm");
  g_saved_termios = saved_termios_;
  g_stop_signal = 0;
  g_tstp = 0;
  g_cont = 0;
  g_winch = 0;
  g_active = this;
  static bool safety_nets = false;
  if (!safety_nets) {
    safety_nets = true;
    std::atexit(StopActiveAtExit);
    g_previous_terminate = std::set_terminate(StopActiveOnTerminate);
  }
  InstallHandlers();
  EnterTerminalModes();
  StartPump();
  started_ = true;
  return "";
}

void HostMachine::StartPump() {
  try {
    pump_ = std::make_unique<FramePump>(
        *renderer_, [this](const std::string& bytes) { WriteOut(bytes); }, CaughtSignals());
  } catch (const std::system_error&) {
    // No thread to be had (pump_ stays empty): every update is written at
    // once, as it comes.
  }
}

void HostMachine::Exclusively(const std::function<void()>& fn) {
  if (pump_) {
    pump_->Exclusively(fn);
  } else {
    fn();
  }
}

void HostMachine::EnterTerminalModes() {
  termios raw = saved_termios_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_cflag |= CS8;
  // Ctrl+C and Ctrl+Z keep their signals; Ctrl+\ is an ordinary key, not a
  // core dump with the terminal left raw.
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  g_terminal_taken = 1;
  if (!title_.empty()) WriteOut(PushTitleBytes() + TitleBytes(title_));
  if (mouse_present_) {
    WriteOut(kMouseOn);
    g_mouse_on = 1;
  }
}

void HostMachine::SetTitle(const std::string& title) {
  if (title == title_ || !started_) return;
  Exclusively([&] {
    if (!title.empty()) WriteOut((title_.empty() ? PushTitleBytes() : "") + TitleBytes(title));
    else WriteOut(PopTitleBytes());
  });
  title_ = title;
}

void HostMachine::LeaveTerminalModes() {
  // The terminal's own title comes back; a stopped program shows it again
  // when it goes on.
  if (!title_.empty()) WriteOut(PopTitleBytes());
  if (g_mouse_on) WriteOut(kMouseOff);
  g_mouse_on = 0;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_termios_);
  g_terminal_taken = 0;
}

void HostMachine::Stop() {
  if (!started_) return;
  started_ = false;
  pump_.reset();
  if (too_small_) {
    WriteOut("\x1b[0m\x1b[?25h\r\n");
  } else {
    WriteOut(renderer_->Finish(memory_.data(), cursor_));
    // The closing line the entry writes next goes under the screen.
    if (!ClosingLine().empty()) WriteOut("\x1b[25;1H\r\n");
  }
  LeaveTerminalModes();
  title_.clear();
  RestoreHandlers();
  if (g_active == this) g_active = nullptr;
}

void HostMachine::Suspend() {
  pump_.reset();
  WriteOut(renderer_->Finish(memory_.data(), cursor_));
  LeaveTerminalModes();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  // Running again.
  Install(SIGTSTP, OnTstp);
  g_cont = 0;
  EnterTerminalModes();
  renderer_->Invalidate(true);
  screen_touched_ = true;
  // A resize while the program was stopped sent it no SIGWINCH.
  size_stale_ = true;
  backoff_.Reset();
  StartPump();
}

void HostMachine::ServiceSignals() {
  // The pipe holds a byte only after a handler ran; an empty one is not
  // read at every poll.
  if (!g_tstp && !g_cont && !g_winch && !g_stop_signal) return;
  DrainWakePipe();
  if (!started_) return;
  if (g_tstp) {
    g_tstp = 0;
    Suspend();
  }
  if (g_cont) {
    // Stopped and continued by someone else: the shell may have reset the
    // terminal meanwhile, or resized it without a SIGWINCH to the program.
    g_cont = 0;
    Exclusively([this] {
      EnterTerminalModes();
      renderer_->Invalidate(true);
    });
    screen_touched_ = true;
    size_stale_ = true;
    backoff_.Reset();
  }
  if (g_winch) {
    g_winch = 0;
    Exclusively([this] { renderer_->Invalidate(true); });
    screen_touched_ = true;
    too_small_ = false;
    size_stale_ = true;
    backoff_.Reset();
  }
}

int HostMachine::PendingStopSignal() { return g_stop_signal; }

void HostMachine::ThrowIfStopping() {
  if (g_stop_signal != 0) throw StopSignal{g_stop_signal};
}

void HostMachine::WriteOut(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      poll(&out, 1, 100);
    } else {
      if (n < 0 && errno == EIO) HungUp();
      return;  // the terminal is gone; nothing more to show
    }
  }
}

void HostMachine::Update(bool soon) {
  if (!started_) return;
  if (size_stale_) AskSize();
  if (!BigEnough()) {
    if (!too_small_) Exclusively([this] { WriteOut(renderer_->SizeNotice(cols_, rows_)); });
    too_small_ = true;
    return;
  }
  if (too_small_) {
    too_small_ = false;
    Exclusively([this] { renderer_->Invalidate(true); });
    screen_touched_ = true;
  }
  if (soon && pump_) {
    if (screen_touched_) pump_->Post(memory_.data(), cursor_);
    screen_touched_ = false;
    return;
  }
  // What goes now is current: a post after it has nothing to add until
  // the screen is touched again.
  screen_touched_ = false;
  Exclusively([this] {
    std::string bytes = renderer_->Update(memory_.data(), cursor_);
    if (!bytes.empty()) WriteOut(bytes);
  });
}

void HostMachine::Flush() {
  ServiceSignals();
  Update();
}

// Also from the frame pump's thread: a signal caught meanwhile is not
// overwritten, and the program's wait ends.
void HostMachine::HungUp() {
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, SIGHUP);
  Wake();
}

bool HostMachine::ReadInput(int timeout_ms) {
  if (!started_) return false;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
  int ready = poll(fds, 2, std::max(timeout_ms, 0));
  bool got = false;
  short events = ready > 0 ? fds[0].revents : 0;
  if ((events & POLLIN) != 0) {
    char buffer[4096];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      decoder_->Push(std::string_view(buffer, static_cast<size_t>(n)));
      got = true;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // Readable but empty (the end of input) or failing (EIO once the other
      // side of a pseudo-terminal has closed): nobody is there any more.
      HungUp();
    }
  } else if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    // Without this every poll would return at once and the program spin.
    HungUp();
  }
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) DrainWakePipe();
  DecodeInput();
  return got;
}

void HostMachine::DecodeInput() {
  for (;;) {
    std::optional<InputEvent> event = decoder_->Next(false);
    if (!event && decoder_->Undecided()) {
      int64_t now = NowMs();
      if (undecided_since_ms_ < 0) undecided_since_ms_ = now;
      if (now - undecided_since_ms_ >= decoder_->EscWaitMs()) event = decoder_->Next(true);
    }
    if (!event) return;
    undecided_since_ms_ = -1;
    backoff_.Reset();
    if (event->kind == InputEvent::Kind::kKey) {
      keys_.push_back(event->key);
    } else if (mouse_present_) {
      mouse_.Report(event->mouse);
    }
  }
}

void HostMachine::SetCursorPosition(int row, int col) {
  cursor_.row = row;
  cursor_.col = col;
  screen_touched_ = true;
}

void HostMachine::SetCursorShape(int first_line, int last_line) {
  cursor_.first_line = first_line;
  cursor_.last_line = last_line;
  screen_touched_ = true;
}

bool HostMachine::KeyWaiting() {
  ServiceSignals();
  ThrowIfStopping();
  ReadInput(0);
  if (!keys_.empty()) return true;
  // The user may unmount or change anything while the program waits.
  dos_.LetGo();
  Update();
  int timeout = IdleWaitMs();
  if (decoder_ && decoder_->Undecided() && undecided_since_ms_ >= 0) {
    int64_t left = undecided_since_ms_ + decoder_->EscWaitMs() - NowMs();
    timeout = static_cast<int>(std::clamp<int64_t>(left, 0, timeout));
  }
  if (!ReadInput(timeout)) backoff_.FoundNothing();
  ServiceSignals();
  ThrowIfStopping();
  return !keys_.empty();
}

// A mouse status with a change still to show, or a button held (a viewer's
// arrow repeats while it is down), is read at the short wait's pace.
int HostMachine::IdleWaitMs() const { return mouse_.Settled() ? backoff_.WaitMs() : IdleBackoff::kShortMs; }

bool HostMachine::KeyReady() {
  ServiceSignals();
  ThrowIfStopping();
  // The look between two files: the terminal is asked once a frame, as
  // often as an answer to a key could show; signals count at every look.
  int64_t now = NowMs();
  if (now - last_key_look_ms_ >= FramePump::kFrameMs) {
    last_key_look_ms_ = now;
    ReadInput(0);
  }
  if (!keys_.empty()) return true;
  Update(true);
  return false;
}

void HostMachine::DropPendingKeys() {
  // Everything the terminal holds now was typed before the question shows.
  for (int reads = 0; reads < 64 && ReadInput(0); ++reads) {
  }
  // An Esc typed last waits in the decoder for the rest of a sequence that
  // may follow; it was typed before the question too, and would otherwise
  // come out as a key once its wait is over.
  for (int events = 0; events < 64 && decoder_ && decoder_->Undecided(); ++events) {
    std::optional<InputEvent> event = decoder_->Next(true);
    if (!event) break;
    if (event->kind == InputEvent::Kind::kMouse && mouse_present_) mouse_.Report(event->mouse);
  }
  undecided_since_ms_ = -1;
  keys_.clear();
}

KeyPair HostMachine::ReadKey() {
  if (keys_.empty()) return KeyPair{};
  KeyPair key = keys_.front();
  keys_.pop_front();
  if (key.ascii == 0 && key.scan == 82) insert_toggle_ = !insert_toggle_;
  return key;
}

int16_t HostMachine::MouseReset() { return mouse_present_ ? -1 : 0; }

MouseStatus HostMachine::ReadMouse() {
  ReadInput(0);
  return mouse_.Read(NowMs());
}

ClockTime HostMachine::TimeOfDay() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return ClockTime{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms / 10)};
}

ClockDate HostMachine::Today() {
  std::time_t seconds = std::time(nullptr);
  std::tm local{};
  localtime_r(&seconds, &local);
  return ClockDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void HostMachine::Wait(int delay_ms) {
  ServiceSignals();
  ThrowIfStopping();
  Update();
  mouse_.Paused();
  int64_t deadline = NowMs() + std::max(delay_ms, 0);
  for (int64_t left = deadline - NowMs(); left > 0; left = deadline - NowMs()) {
    // Keys typed meanwhile stay in the buffer; a resize repaints at once.
    ReadInput(static_cast<int>(std::min<int64_t>(left, 50)));
    ServiceSignals();
    Update();
  }
  ThrowIfStopping();
}

void HostMachine::Sound(int, int) {
  ServiceSignals();
  Update();
  if (started_) Exclusively([this] { WriteOut("\a"); });
}

}  // namespace plat
