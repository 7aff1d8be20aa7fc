// Line mode, for the restore: no 80 x 25 screen, but questions asked and
// answered a line at a time on the terminal, one progress line on standard
// error, and the stop signals (SIGINT, SIGTERM, SIGHUP) noted for the next
// safe point.
#pragma once

#include <optional>
#include <string>

namespace plat {

class LineConsole {
 public:
  virtual ~LineConsole() = default;
  // Asks on the terminal: the line typed once the question shows (what was
  // typed before it never answers it), without its line end; nothing at the
  // end of input, or when a stop signal came while it waited.
  virtual std::optional<std::string> Ask(const std::string& question) = 0;
  // A line of its own for the user, where the questions go.
  virtual void Tell(const std::string& text) = 0;
  // The progress line, in place of the one before. A final one (at the end
  // of a disk) is shown however soon it follows the last; where standard
  // error is no terminal, only the final ones are written, a line each.
  virtual void Progress(const std::string& text, bool final) = 0;
  // What follows the progress line starts on a line of its own.
  virtual void EndProgress() = 0;
  // 0, or the stop signal that came.
  virtual int StopSignal() = 0;
};

struct LineConsoleOptions {
  std::string terminal = "/dev/tty";  // where the questions go and the answers come from
  int progress_fd = 2;                // standard error
  int min_progress_ms = 100;          // between two progress lines that are not final
};

class HostLineConsole : public LineConsole {
 public:
  explicit HostLineConsole(LineConsoleOptions options = {});
  ~HostLineConsole() override;  // the signals' handling as it was
  HostLineConsole(const HostLineConsole&) = delete;
  HostLineConsole& operator=(const HostLineConsole&) = delete;

  // Notes the stop signals from now on, and opens the terminal when
  // questions will be asked. "" or one line saying why not.
  std::string Start(bool asks);

  std::optional<std::string> Ask(const std::string& question) override;
  void Tell(const std::string& text) override;
  void Progress(const std::string& text, bool final) override;
  void EndProgress() override;
  int StopSignal() override;

 private:
  void Write(int fd, const std::string& text);
  // Clears a progress line on the terminal before another line goes there.
  void ClearProgress();

  LineConsoleOptions options_;
  int tty_ = -1;
  bool progress_on_terminal_ = false;
  bool progress_shown_ = false;
  long long last_progress_ms_ = -1;
  bool handlers_ = false;
};

}  // namespace plat
