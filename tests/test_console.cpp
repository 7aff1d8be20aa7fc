/*
 * Drives the console functions against an emulated machine and checks what reaches its screen
 * cells, cursor, clock and key queue. The console calls take no machine argument: they act on the
 * one the fixture installs with SetMachine, so each test prepares that machine, calls the console
 * and reads the result back from it.
 */
#include <gtest/gtest.h>

#include "platform/machine/emulated.h"
#include "ui/console.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::SetMachine(&machine); }
  // Runs before the machine member is destroyed, so the global pointer never outlives it.
  void TearDown() override { plat::SetMachine(nullptr); }
  plat::EmulatedMachine machine;
};

TEST_F(ConsoleTest, ClearScreenFillsBlanksInCurrentColours) {
  SetColours(15, 7);
  ClearScreen();
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(machine.CharAt(row, col), ' ');
      // Background in the high four bits, foreground in the low: 7 * 16 + 15 = 0x7F.
      ASSERT_EQ(machine.AttrAt(row, col), 0x7F);
    }
  EXPECT_EQ(machine.CursorRow(), 1);
  EXPECT_EQ(machine.CursorCol(), 1);
}

TEST_F(ConsoleTest, BrightBackgroundLosesItsHighBit) {
  SetColours(1, 14);
  MoveCursor(3, 5);
  WriteText("x");
  // Only three background bits survive: 14 & 7 = 6, which with foreground 1 gives 0x61.
  EXPECT_EQ(machine.AttrAt(3, 5), 0x61);
}

struct TimeCase {
  int h, m, s, cs;
  const char* expected;
};

TEST_F(ConsoleTest, TimeTextRoundsToTheNearestSecondWithCarries) {
  // Hundredths from 50 up add a second, which may carry through to the hour and wrap at midnight;
  // 49 is dropped.
  const TimeCase cases[] = {
      {13, 59, 59, 50, "14:00:00"}, {23, 59, 59, 60, "00:00:00"}, {9, 5, 7, 49, "09:05:07"},
      {9, 5, 59, 99, "09:06:00"},   {0, 0, 0, 0, "00:00:00"},
  };
  for (const TimeCase& c : cases) {
    machine.SetClock({1996, 3, 7}, {c.h, c.m, c.s, c.cs});
    EXPECT_EQ(TimeText(), c.expected) << c.h << ":" << c.m << ":" << c.s << "." << c.cs;
  }
}

TEST_F(ConsoleTest, DateTextIsMonthDayYear) {
  machine.SetClock({1996, 3, 7}, {});
  EXPECT_EQ(DateText(), "03-07-1996");
  machine.SetClock({2026, 12, 22}, {});
  EXPECT_EQ(DateText(), "12-22-2026");
  // Zeros inside the year and the day, and a year of three digits.
  machine.SetClock({2005, 10, 1}, {});
  EXPECT_EQ(DateText(), "10-01-2005");
  machine.SetClock({987, 1, 9}, {});
  EXPECT_EQ(DateText(), "01-09-0987");
}

TEST_F(ConsoleTest, NumberFormats) {
  EXPECT_EQ(NumberText(7), " 7");
  EXPECT_EQ(NumberText(0), " 0");
  EXPECT_EQ(NumberText(-12), "-12");
  // Texts are right-aligned to nine characters, the width of "1,457,664".
  const std::pair<int64_t, const char*> thousands[] = {
      {1457664, "1,457,664"}, {512, "      512"}, {0, "        0"}, {1000, "    1,000"}, {999999, "  999,999"}};
  for (auto& [n, text] : thousands) EXPECT_EQ(FormatThousands(n), text) << n;
}

TEST_F(ConsoleTest, WriteNumberWritesBlankDigitsBlank) {
  SetColours(7, 0);
  MoveCursor(1, 1);
  WriteNumber(7);
  EXPECT_EQ(machine.Text(1, 1, 3), " 7 ");
  EXPECT_EQ(CursorCol(), 4);
}

TEST_F(ConsoleTest, PrintCenteredColumns) {
  SetColours(7, 0);
  PrintCentered(std::string(24, 'a'), 8);
  // The start column matches (80 - length) / 2 rounded down: 28 for 24 characters, 27 for 25.
  EXPECT_EQ(machine.CharAt(8, 28), 'a');
  EXPECT_EQ(machine.CharAt(8, 27), ' ');
  PrintCentered(std::string(25, 'b'), 9);
  EXPECT_EQ(machine.CharAt(9, 27), 'b');
  EXPECT_EQ(machine.CharAt(9, 26), ' ');
  EXPECT_EQ(CursorRow(), 10);
  EXPECT_EQ(CursorCol(), 1);
}

TEST_F(ConsoleTest, ReadKeyGivesPairsAndKeyCodes) {
  // With no key waiting, ReadKey returns an empty string instead of blocking.
  EXPECT_EQ(ReadKey(), "");
  machine.ExtendedKey(72);
  machine.ExtendedKey(72, 0xE0);
  machine.Type("aA");
  // An extended key gives its scan code negated, with or without the 0xE0; a plain key gives its
  // character code.
  EXPECT_EQ(KeyCodeOf(ReadKey()), -72);
  EXPECT_EQ(KeyCodeOf(ReadKey()), -72);
  EXPECT_EQ(KeyCodeOf(ReadKey()), 97);
  EXPECT_EQ(KeyCodeOf(ReadKey()), 65);
}

TEST_F(ConsoleTest, BeepSoundsAndHoldsTheCaller) {
  int64_t before = machine.NowMs();
  Beep();
  ASSERT_EQ(machine.Beeps().size(), 1u);
  EXPECT_EQ(machine.NowMs() - before, 440);
  Pause(0.5);
  // 440 ms of beep plus 500 ms of pause, on the machine's own clock.
  EXPECT_EQ(machine.NowMs() - before, 940);
}

TEST_F(ConsoleTest, EndProgramUnwindsWithTheStatus) {
  try {
    EndProgram(3);
    // Reached only if EndProgram returns instead of throwing.
    FAIL();
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exit_status, 3);
  }
}

}  // namespace
