#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/host_input.h"

namespace {

using plat::DecodeAll;
using plat::InputEvent;
using plat::KeyPair;
using plat::MouseReport;
using plat::MouseStatus;
using plat::MouseTracker;

// vt100 and vt220 name ^H as Backspace, so the DEL their Backspace key sends
// arrives as libtermkey's DEL symbol instead.
const char* const kTerms[] = {"xterm-256color", "tmux-256color", "screen",
                              "linux",          "vt100",         "vt220"};

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<KeyPair> KeysOf(const std::vector<InputEvent>& events) {
  std::vector<KeyPair> keys;
  for (const InputEvent& e : events)
    if (e.kind == InputEvent::Kind::kKey) keys.push_back(e.key);
  return keys;
}

struct KeyCase {
  const char* bytes;
  int ascii;  // -1: no key at all
  int scan;
};

// Sequences every one of the terminal types delivers the same way.
const KeyCase kCommonKeys[] = {
    {"\r", 13, 28},          {"\x1b", 27, 1},        {"\x7f", 8, 14},        {"\x08", 8, 14},
    {"\t", 9, 15},           {"\x01", 1, 30},        {"\x18", 24, 45},       {"\x1a", 26, 44},
    {"a", 'a', 0},           {"A", 'A', 0},          {" ", ' ', 0},         {"~", '~', 0},
    {"\xc3\xa9", 0x82, 0},   {"\xc3\xb1", 0xA4, 0},  {"\xc2\xa3", 0x9C, 0},  {"\xe2\x82\xac", -1, 0},
    {"\x1b[A", 0, 72},       {"\x1bOA", 0, 72},      {"\x1b[B", 0, 80},      {"\x1b[C", 0, 77},
    {"\x1b[D", 0, 75},       {"\x1b[H", 0, 71},      {"\x1b[F", 0, 79},      {"\x1b[1~", 0, 71},
    {"\x1b[4~", 0, 79},      {"\x1b[5~", 0, 73},     {"\x1b[6~", 0, 81},     {"\x1b[2~", 0, 82},
    {"\x1b[3~", 0, 83},      {"\x1bOP", 0, 59},      {"\x1bOQ", 0, 60},      {"\x1b[15~", 0, 63},
    {"\x1b[21~", 0, 68},     {"\x1b[23~", 0, 133},   {"\x1b[24~", 0, 134},   {"\x1b[1;5D", 0, 115},
    {"\x1b[1;5C", 0, 116},   {"\x1b[1;5A", 0, 141},  {"\x1b[1;3B", 0, 160},  {"\x1b[Z", 0, 15},
    {"\x1b[1;2P", 0, 84},    {"\x1b[15;5~", 0, 98},  {"\x1b[24;3~", 0, 140}, {"\x1b[21;2~", 0, 93},
    {"\x1bx", 0, 45},        {"\x1b" "1", 0, 120},
};

TEST(HostInput, KeysBecomePcPairsUnderEveryTerminalType) {
  for (const char* term : kTerms)
    for (const KeyCase& c : kCommonKeys) {
      std::vector<KeyPair> keys = KeysOf(DecodeAll(term, c.bytes));
      std::string label = std::string(term) + " \"" + Printable(c.bytes) + "\"";
      if (c.ascii < 0) {
        EXPECT_TRUE(keys.empty()) << label;
        continue;
      }
      ASSERT_EQ(keys.size(), 1u) << label;
      EXPECT_EQ(keys[0].ascii, c.ascii) << label;
      EXPECT_EQ(keys[0].scan, c.scan) << label;
    }
}

struct TermKeyCase {
  const char* term;
  const char* bytes;
  int scan;
};

TEST(HostInput, TerminalSpecificFunctionKeys) {
  const TermKeyCase cases[] = {
      {"linux", "\x1b[[A", 59},          {"linux", "\x1b[[E", 63},
      {"xterm-256color", "\x1b[25~", 84}, // F13 from terminfo is Shift+F1
      {"xterm-256color", "\x1b[1;5P", 94}, {"tmux-256color", "\x1b[1;5P", 94},
      {"xterm-256color", "\x1b[1;3Q", 105},
  };
  for (const TermKeyCase& c : cases) {
    std::vector<KeyPair> keys = KeysOf(DecodeAll(c.term, c.bytes));
    std::string label = std::string(c.term) + " \"" + Printable(c.bytes) + "\"";
    ASSERT_EQ(keys.size(), 1u) << label;
    EXPECT_EQ(keys[0].ascii, 0) << label;
    EXPECT_EQ(keys[0].scan, c.scan) << label;
  }
}

// F1-F12 with each modifier xterm encodes, as every terminal type decodes
// them (under xterm and tmux terminfo as F13-F63): the PC scan codes of
// Shift, Ctrl and Alt; Ctrl+Shift gives the Ctrl form and Alt+Shift the Alt
// form, as a PC keyboard does.
TEST(HostInput, ModifiedFunctionKeysGiveTheirPcScanCodes) {
  // The sequence of F1-F12 with xterm's modifier parameter m.
  auto sequence = [](int key, int m) {
    static const char* const kFinal[4] = {"P", "Q", "R", "S"};
    static const int kNumber[8] = {15, 17, 18, 19, 20, 21, 23, 24};
    std::string mod = std::to_string(m);
    if (key <= 4) return "\x1b[1;" + mod + kFinal[key - 1];
    return "\x1b[" + std::to_string(kNumber[key - 5]) + ";" + mod + "~";
  };
  struct Modifier {
    const char* what;
    int m;
    int f1, f11;  // the scan codes of F1 (F2-F10 follow) and F11 (F12 next)
  };
  const Modifier modifiers[] = {{"Shift", 2, 84, 135},      {"Alt", 3, 104, 139}, {"Alt+Shift", 4, 104, 139},
                                {"Ctrl", 5, 94, 137},       {"Ctrl+Shift", 6, 94, 137}};
  for (const char* term : kTerms)
    for (const Modifier& mod : modifiers)
      for (int key = 1; key <= 12; ++key) {
        const std::string bytes = sequence(key, mod.m);
        const int scan = key <= 10 ? mod.f1 + key - 1 : mod.f11 + key - 11;
        std::vector<KeyPair> keys = KeysOf(DecodeAll(term, bytes));
        std::string label = std::string(term) + " " + mod.what + "+F" + std::to_string(key) + " \"" + Printable(bytes) + "\"";
        ASSERT_EQ(keys.size(), 1u) << label;
        EXPECT_EQ(keys[0].ascii, 0) << label;
        EXPECT_EQ(keys[0].scan, scan) << label;
      }
}

TEST(HostInput, TerminalRepliesAndMouseReportsNeverArriveAsKeys) {
  const char* const replies[] = {
      "\x1b[<0;10;5M", "\x1b[<0;10;5m", "\x1b[<35;12;6M", "\x1b[<64;3;4M",
      "\x1b[I",        "\x1b[O",        "\x1b[12;40R",    "\x1b[?1;2c",
      "\x1b]11;rgb:0000/0000/0000\x1b\\", "\x1b[?1004;1$y",
  };
  for (const char* term : kTerms)
    for (const char* reply : replies) {
      std::string bytes = std::string("a") + reply + "b";
      std::vector<KeyPair> keys = KeysOf(DecodeAll(term, bytes));
      std::string label = std::string(term) + " \"" + Printable(reply) + "\"";
      ASSERT_EQ(keys.size(), 2u) << label;
      EXPECT_EQ(keys[0].ascii, 'a') << label;
      EXPECT_EQ(keys[1].ascii, 'b') << label;
    }
}

TEST(HostInput, LoneEscWaitsForTheRestOfASequence) {
  plat::InputDecoder decoder("xterm-256color");
  decoder.Push("\x1b");
  EXPECT_FALSE(decoder.Next(false).has_value());
  EXPECT_TRUE(decoder.Undecided());
  decoder.Push("[A");  // the rest arrived in time: one Up key, no Esc
  std::optional<InputEvent> up = decoder.Next(false);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->key.scan, 72);
  EXPECT_FALSE(decoder.Next(false).has_value());

  decoder.Push("\x1b");
  EXPECT_FALSE(decoder.Next(false).has_value());
  std::optional<InputEvent> esc = decoder.Next(true);  // the wait ran out
  ASSERT_TRUE(esc.has_value());
  EXPECT_EQ(esc->key.ascii, 27);
}

struct MouseCase {
  const char* bytes;
  MouseReport::Kind kind;
  int button, row, col;
};

TEST(HostInput, SgrMouseReportsDecode) {
  using K = MouseReport::Kind;
  const MouseCase cases[] = {
      {"\x1b[<0;10;5M", K::kPress, 1, 5, 10},   {"\x1b[<0;10;5m", K::kRelease, 1, 5, 10},
      {"\x1b[<2;3;4M", K::kPress, 3, 4, 3},     {"\x1b[<2;3;4m", K::kRelease, 3, 4, 3},
      {"\x1b[<1;80;25M", K::kPress, 2, 25, 80}, {"\x1b[<32;7;8M", K::kDrag, 1, 8, 7},
      {"\x1b[<35;12;6M", K::kMotion, 0, 6, 12}, {"\x1b[<64;3;4M", K::kMotion, 0, 4, 3},
      {"\x1b[<0;1;1M", K::kPress, 1, 1, 1},     {"\x1b[<0;200;60M", K::kPress, 1, 60, 200},
  };
  for (const char* term : {"xterm-256color", "tmux-256color", "screen"})
    for (const MouseCase& c : cases) {
      std::vector<InputEvent> events = DecodeAll(term, c.bytes);
      std::string label = std::string(term) + " \"" + Printable(c.bytes) + "\"";
      ASSERT_EQ(events.size(), 1u) << label;
      ASSERT_EQ(events[0].kind, InputEvent::Kind::kMouse) << label;
      EXPECT_EQ(events[0].mouse.kind, c.kind) << label;
      EXPECT_EQ(events[0].mouse.button, c.button) << label;
      EXPECT_EQ(events[0].mouse.row, c.row) << label;
      EXPECT_EQ(events[0].mouse.col, c.col) << label;
    }
}

// --- the driver status word ---------------------------------------------------

MouseReport Report(const char* bytes) {
  std::vector<InputEvent> events = DecodeAll("xterm-256color", bytes);
  EXPECT_EQ(events.size(), 1u) << Printable(bytes);
  return events.empty() ? MouseReport{} : events[0].mouse;
}

// One step of a scenario: reports arrive, the program pauses (a click
// test's 50 ms wait), or it reads the status at a time and must see these
// buttons.
constexpr const char* kPause = "pause";
struct Step {
  const char* bytes;  // nullptr: a read
  int64_t at_ms;
  int buttons;
};

void RunScenario(const char* name, const std::vector<Step>& steps) {
  MouseTracker tracker;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.bytes == kPause) {
      tracker.Paused();
    } else if (s.bytes != nullptr) {
      tracker.Report(Report(s.bytes));
    } else {
      EXPECT_EQ(tracker.Read(s.at_ms).buttons, s.buttons) << name << ", step " << i;
    }
  }
}

TEST(HostMouse, EveryPressIsSeenDownAndItsReleaseLater) {
  const char* press = "\x1b[<0;10;5M";
  const char* release = "\x1b[<0;10;5m";
  const char* right = "\x1b[<2;10;5M";
  const char* right_up = "\x1b[<2;10;5m";
  const Step pause = {kPause, 0, 0};
  // A tap whose press and release arrive together, read the way the click
  // test reads: position read, first click read, 50 ms pause, second read.
  RunScenario("tap", {{press, 0, 0}, {release, 0, 0}, {nullptr, 1000, 1}, {nullptr, 1000, 1},
                      pause, {nullptr, 1050, 0}, {nullptr, 1100, 0}});
  RunScenario("held", {{press, 0, 0}, {nullptr, 1000, 1}, pause, {nullptr, 1200, 1},
                       {release, 0, 0}, pause, {nullptr, 1250, 0}});
  RunScenario("two taps", {{press, 0, 0}, {release, 0, 0}, {press, 0, 0}, {release, 0, 0},
                           {nullptr, 10, 1}, pause, {nullptr, 40, 0}, {nullptr, 70, 1}, pause,
                           {nullptr, 100, 0}});
  RunScenario("both buttons", {{press, 0, 0}, {right, 0, 0}, {nullptr, 0, 1}, {nullptr, 30, 3},
                               {release, 0, 0}, {right_up, 0, 0}, pause, {nullptr, 60, 2}, pause,
                               {nullptr, 90, 0}});
  RunScenario("motion and wheel change no button",
              {{"\x1b[<35;12;6M", 0, 0}, {"\x1b[<64;12;6M", 0, 0}, {nullptr, 5, 0},
               {"\x1b[<32;12;6M", 0, 0}, {nullptr, 6, 1}, {"\x1b[<0;12;6m", 0, 0}, pause,
               {nullptr, 40, 0}});
  // A slow click: the first pass's click test sees the button still down;
  // the release arrives in the idle poll before the next pass, however late
  // that pass reads, and its click test (first read, pause, second read)
  // must see the button down and then up.
  for (int64_t next_pass : {60, 200}) {
    RunScenario("slow click", {{press, 0, 0}, {nullptr, 0, 1}, {nullptr, 0, 1}, pause,
                               {nullptr, 50, 1}, {release, 0, 0}, {nullptr, next_pass, 1},
                               {nullptr, next_pass, 1}, {nullptr, next_pass, 1}, pause,
                               {nullptr, next_pass + 50, 0}});
  }
  // A tap that comes with the pointer's move after a read: the next read
  // shows the pointer's new place with the buttons as they were, so a
  // click test is never judged by the place the pointer left.
  RunScenario("tap with a move", {{nullptr, 0, 0}, {"\x1b[<35;10;5M", 0, 0}, {"\x1b[<0;20;5M", 0, 0},
                                  {"\x1b[<0;20;5m", 0, 0}, {nullptr, 1000, 0}, {nullptr, 1000, 1},
                                  pause, {nullptr, 1050, 0}});
  // Reads that never pause (a held arrow box) still see the release, at the
  // fourth read.
  RunScenario("release without a pause", {{press, 0, 0}, {nullptr, 0, 1}, {release, 0, 0},
                                          {nullptr, 10, 1}, {nullptr, 20, 1}, {nullptr, 30, 1},
                                          {nullptr, 40, 0}});
}

TEST(HostMouse, PositionsComeInEightUnitsPerCell) {
  struct Case {
    const char* bytes;
    int x, y;
  };
  const Case cases[] = {
      {"\x1b[<35;1;1M", 0, 0},       {"\x1b[<35;80;25M", 632, 192}, {"\x1b[<35;10;5M", 72, 32},
      {"\x1b[<0;12;6M", 88, 40},     {"\x1b[<35;200;60M", 632, 192},
  };
  for (const Case& c : cases) {
    MouseTracker tracker;
    tracker.Report(Report(c.bytes));
    MouseStatus status = tracker.Read(0);
    EXPECT_EQ(status.x, c.x) << Printable(c.bytes);
    EXPECT_EQ(status.y, c.y) << Printable(c.bytes);
  }
}

TEST(HostMouse, PlacedPointerHoldsUntilTheRealPointerMoves) {
  MouseTracker tracker;
  tracker.Report(Report("\x1b[<35;10;5M"));
  tracker.SetPosition(0, 0);
  EXPECT_EQ(tracker.Read(0).x, 0);
  tracker.Report(Report("\x1b[<0;10;5M"));  // a press where the pointer was
  MouseStatus status = tracker.Read(1);
  EXPECT_EQ(status.x, 0);
  EXPECT_EQ(status.y, 0);
  EXPECT_EQ(status.buttons, 1);
  tracker.Report(Report("\x1b[<32;11;5M"));
  EXPECT_EQ(tracker.Read(2).x, 80);
}

// The pointer rests on row 10; a tap on row 9 arrives, and before reading
// the program puts the pointer back on row 10 (the pick list following its
// highlight): the tap's place wins and shows before its press.
TEST(HostMouse, AMoveNotYetReadOutlivesAPlacementAndShowsBeforeItsPress) {
  MouseTracker tracker;
  tracker.Report(Report("\x1b[<35;45;10M"));
  EXPECT_EQ(tracker.Read(0).y, 72);
  tracker.Report(Report("\x1b[<35;45;9M"));
  tracker.Report(Report("\x1b[<0;45;9M"));
  tracker.Report(Report("\x1b[<0;45;9m"));
  tracker.SetPosition(44 * 8, 9 * 8);
  MouseStatus first = tracker.Read(1000);
  EXPECT_EQ(first.y, 64);
  EXPECT_EQ(first.buttons, 0);
  MouseStatus second = tracker.Read(1000);
  EXPECT_EQ(second.x, 352);
  EXPECT_EQ(second.y, 64);
  EXPECT_EQ(second.buttons, 1);
  // Once the move has been read, a placement holds again.
  tracker.SetPosition(0, 0);
  EXPECT_EQ(tracker.Read(1100).y, 0);
}


// A tap and then a move away, all before the program reads (one read of
// the terminal, or the move in the next): every read that shows the press
// or waits for its release shows the tapped cell, and only the read after
// the release shows where the pointer went. Each case reads the way a
// dialog's pass does: position read, click test, pause, second look.
TEST(HostMouse, ATapIsShownWhereItHappenedWhileItsChangesWait) {
  struct Case {
    const char* name;
    std::vector<const char*> reports;  // arriving before the first read
  } cases[] = {
      {"tap, then a move off the row", {"\x1b[<0;39;13M", "\x1b[<0;39;13m", "\x1b[<35;40;20M"}},
      {"tap, then a move to the next cell", {"\x1b[<0;39;13M", "\x1b[<0;39;13m", "\x1b[<35;36;13M"}},
      {"move, tap, move", {"\x1b[<35;39;13M", "\x1b[<0;39;13M", "\x1b[<0;39;13m", "\x1b[<35;1;1M"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MouseTracker tracker;
    tracker.Report(Report("\x1b[<35;70;3M"));
    EXPECT_EQ(tracker.Read(0).buttons, 0);
    for (const char* report : c.reports) tracker.Report(Report(report));
    // Reads until the press shows, then the click test's two looks.
    MouseStatus status = tracker.Read(1000);
    for (int reads = 1; status.buttons == 0 && reads < 3; ++reads) {
      EXPECT_EQ(status.x, 38 * 8);
      EXPECT_EQ(status.y, 12 * 8);
      status = tracker.Read(1000);
    }
    ASSERT_EQ(status.buttons, 1);
    EXPECT_EQ(status.x, 38 * 8);
    EXPECT_EQ(status.y, 12 * 8);
    status = tracker.Read(1000);
    EXPECT_EQ(status.buttons, 1);
    EXPECT_EQ(status.x, 38 * 8);
    EXPECT_EQ(status.y, 12 * 8);
    tracker.Paused();
    status = tracker.Read(1050);
    EXPECT_EQ(status.buttons, 0);
    MouseReport last = Report(c.reports.back());
    EXPECT_EQ(status.x, (last.col - 1) * 8);
    EXPECT_EQ(status.y, (last.row - 1) * 8);
  }
}

}  // namespace
