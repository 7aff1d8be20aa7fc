// Input from the terminal: raw bytes decoded with libtermkey into PC key
// pairs and mouse reports, and the mouse driver's status word rebuilt from
// those reports. Both are pure over their inputs (bytes pushed in, a clock
// passed in), so tests drive them with tables of escape sequences.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

struct TermKey;

namespace plat {

// One mouse report as the terminal sends it (SGR encoding).
struct MouseReport {
  enum class Kind { kPress, kDrag, kRelease, kMotion };
  Kind kind = Kind::kMotion;
  int button = 0;  // 1 left, 2 middle, 3 right; 0 for plain motion
  int row = 1, col = 1;  // 1-based terminal cell
};

struct InputEvent {
  enum class Kind { kKey, kMouse };
  Kind kind = Kind::kKey;
  KeyPair key;
  MouseReport mouse;
};

class InputDecoder {
 public:
  // term: the terminal type whose terminfo names the keys ("xterm-256color").
  explicit InputDecoder(const std::string& term);
  ~InputDecoder();
  InputDecoder(const InputDecoder&) = delete;
  InputDecoder& operator=(const InputDecoder&) = delete;

  void Push(std::string_view bytes);
  // The next key or mouse report, or nothing when the bytes so far hold no
  // complete one. A lone Esc stays undecided (it may begin a sequence) until
  // a call with force, which the caller makes after EscWaitMs().
  std::optional<InputEvent> Next(bool force);
  // True when the bytes pushed end in an undecided sequence.
  bool Undecided() const { return undecided_; }
  int EscWaitMs() const;

 private:
  TermKey* tk_ = nullptr;
  bool undecided_ = false;
};

// Everything the bytes hold, with a trailing lone Esc taken as Esc.
std::vector<InputEvent> DecodeAll(const std::string& term, std::string_view bytes);

// The mouse driver's status word, rebuilt from the terminal's reports.
// Button changes are queued: each state the buttons pass through is shown
// to at least one read, and for at least kMinShowMs, so a quick click whose
// press and release arrive together is still seen down by the click test's
// first read and up by its second read after the test's short pause. A
// release that arrives between two polling passes is kept from the next
// pass's quick reads (the position read, the click tests' first reads)
// until the first read after a pause, so a slow click is not lost either.
// The pointer shows where a button changed before the change does: a press
// that comes with a move the program has not read yet waits for one read,
// so a click is never judged by where the pointer was before it moved;
// nor by where it went after: while changes wait, reads show the pointer
// where the next one happened.
class MouseTracker {
 public:
  static constexpr int kMinShowMs = 30;
  // Reads that see a release still waiting when no pause comes: a pass
  // reads at most three times before its click test pauses.
  static constexpr int kReleaseReads = 4;

  void Report(const MouseReport& report);
  MouseStatus Read(int64_t now_ms);
  // The program waits (a pause, a beep): the next read ends a pause.
  void Paused() { paused_ = true; }
  // The program puts the pointer somewhere (driver units); reads return
  // that position until the real pointer moves. A move that came after the
  // program's last read is newer than the placement: it stays.
  void SetPosition(int16_t x, int16_t y);
  // No button is down and no change waits to be shown.
  bool Settled() const { return pending_.empty() && shown_ == 0 && live_buttons_ == 0; }

 private:
  struct Change {
    uint16_t buttons;
    bool moved;           // came with a move no read has shown yet
    uint64_t after_read;  // reads made before it arrived
    int row, col;         // where the pointer was
  };
  uint16_t live_buttons_ = 0;
  std::deque<Change> pending_;
  uint64_t reads_ = 0;
  bool unread_move_ = false;  // the pointer moved since the last read
  uint16_t shown_ = 0;
  int64_t shown_since_ms_ = 0;
  bool shown_from_queue_ = false;  // the initial idle state needs no hold
  bool paused_ = false;
  int release_reads_ = 0;  // reads that found the next release waiting
  int16_t x_ = 0, y_ = 0;
  int real_row_ = 1, real_col_ = 1;
  bool position_set_ = false;
};

}  // namespace plat
