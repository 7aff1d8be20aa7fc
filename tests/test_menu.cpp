// The start-up and the main menu, run as whole programs on the emulated
// machine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fat12/diskette_formats.h"
#include "platform/machine/emulated.h"
#include "tests/doubles/mem_drive.h"
#include "tests/doubles/drive_doubles.h"
#include "shell/data_files.h"
#include "shell/menu.h"
#include "shell/settings.h"
#include "tests/fixtures/recording_machine.h"

namespace {

// A text attribute is background times 16 plus foreground, so 31 is 1 * 16 + 15 and 30 is 1 * 16 +
// 14.
constexpr uint8_t kFrameAttr = 31;  // bright white on blue
constexpr uint8_t kLineAttr = 30;   // yellow on blue
constexpr uint8_t kShadowAttr = 7;  // light grey on black
constexpr uint8_t kStartAttr = 0x7F;  // the start-up screen, 15 on 7

// Each test queues its keys first and then calls RunProgram, which reads them from the installed
// machine; the test afterwards inspects the screen, the settings and the status left behind. Tests
// that loop over cases install a fresh machine per case in place of the member one.
class MenuTest : public ::testing::Test {
 protected:
  // The machine pointer, MousePresent and the data drive are global and outlive a test, so they
  // are set again here to keep one test's state out of the next.
  void SetUp() override {
    plat::SetMachine(&machine);
    MousePresent = 0;
    SetDataDrive(-1);
  }
  // Runs before the member machine is destroyed, so the global pointer is cleared while its target
  // still exists.
  void TearDown() override { plat::SetMachine(nullptr); }

  // The usual machine: diskette drives A and B and a fixed disk C.
  void MountDefaultDrives() {
    machine.Dos().Mount(0, std::make_unique<plat::MemDrive>(*plat::FindDisketteFormat("1.44M")));
    machine.Dos().Mount(1, std::make_unique<plat::MemDrive>(*plat::FindDisketteFormat("720K")));
    machine.Dos().Mount(2, std::make_unique<plat::MemDrive>());
    machine.Dos().SelectDrive(2);
  }

  RecordingMachine machine;
};

// Takes item 1 to 9; nothing checks the range. Each label is padded to 31 characters, so text
// drawn from column 14 puts the value at 14 + 31 = 45.
std::string Label(int item) {
  static const char* const kLabels[] = {
      "[1] Source Drive               ", "[2] Source Directory           ",
      "[3] Destination Drive          ", "[4] File Pattern               ",
      "[5] Copy Options               ", "[6] Disk Options               ",
      "[7] Help                       ", "[8] Execute Routine            ",
      "[9] Quit Program               "};
  return kLabels[item - 1];
}

struct Cell {
  uint8_t ch, attr;
};

// The whole screen as the default menu leaves it over the start-up screen.
std::vector<Cell> ExpectedDefaultMenu() {
  // Painting starts from the blank start-up screen; cells that nothing below overwrites must still
  // show it.
  std::vector<Cell> cells(25 * 80, Cell{' ', kStartAttr});
  // Rows and columns count from 1 as on the machine: row 4, column 12 is index 3 * 80 + 11 = 251.
  auto at = [&](int row, int col) -> Cell& { return cells[(row - 1) * 80 + col - 1]; };
  const std::string title = " " + ProgramTitle + " ";
  // Inner width 57 less the title and its two joints leaves 9 + 9 lines.
  std::string top = "\xDA" + std::string(9, '\xC4') + "\xB4" + title + "\xC3" +
                    std::string(9, '\xC4') + "\xBF";
  // Both border strings are indexed 0 to 58 for columns 12 to 70, so each needs 59 characters. The
  // top line reaches that only with a 35-character ProgramTitle: 1 + 9 + 1 + 37 + 1 + 9 + 1, the
  // 37 including the title's two spaces.
  std::string bottom = "\xC0" + std::string(57, '\xC4') + "\xD9";
  for (int col = 12; col <= 70; ++col) {
    at(4, col) = {static_cast<uint8_t>(top[col - 12]), kFrameAttr};
    at(22, col) = {static_cast<uint8_t>(bottom[col - 12]), kFrameAttr};
  }
  for (int row = 5; row <= 21; ++row) {
    at(row, 12) = {0xB3, kFrameAttr};
    at(row, 70) = {0xB3, kFrameAttr};
    for (int col = 13; col <= 69; ++col) at(row, col) = {' ', kFrameAttr};
  }
  // Items 7 to 9 are plain actions without a setting, hence the empty values.
  const char* values[] = {"C", "\\", "A", "*.*", "NO DELETE", "EXPERT", "", "", ""};
  // Items stand on every second row: item 1 on row 3 + 2 = 5, item 9 on row 3 + 18 = 21.
  for (int item = 1; item <= 9; ++item) {
    std::string text = Label(item) + values[item - 1];
    for (size_t i = 0; i < text.size(); ++i)
      at(3 + 2 * item, 14 + static_cast<int>(i)) = {static_cast<uint8_t>(text[i]), kLineAttr};
  }
  // The shadow lies one row down and two columns right of the frame. Its bottom strip can stop at
  // column 71 because this loop already covers column 72 on row 23.
  for (int row = 5; row <= 23; ++row) at(row, 71) = at(row, 72) = {' ', kShadowAttr};
  for (int col = 14; col <= 71; ++col) at(23, col) = {' ', kShadowAttr};
  return cells;
}

// ASSERT stops at the first wrong cell, which avoids up to 4000 failures for one shifted screen,
// but it leaves only this helper; the calling test goes on.
void ExpectScreen(const plat::EmulatedMachine& m, const std::vector<Cell>& expected) {
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      const Cell& e = expected[(row - 1) * 80 + col - 1];
      ASSERT_EQ(m.CharAt(row, col), e.ch) << "char at row " << row << ", column " << col;
      ASSERT_EQ(m.AttrAt(row, col), e.attr) << "attribute at row " << row << ", column " << col;
    }
}

TEST_F(MenuTest, DefaultMenuCellByCell) {
  MountDefaultDrives();
  machine.Type("x");
  EXPECT_EQ(RunProgram(), 0);
  ExpectScreen(machine, ExpectedDefaultMenu());
  EXPECT_FALSE(machine.CursorVisible());
  // The values start at column 45.
  EXPECT_EQ(machine.Text(13, 45, 9), "NO DELETE");
  EXPECT_EQ(machine.Text(15, 45, 6), "EXPERT");
}

TEST_F(MenuTest, EveryRedrawLooksTheSame) {
  // Twelve passes through the menu: cancelled pick lists leave nothing changed,
  // so the frame and its title must read as on the first pass.
  MountDefaultDrives();
  for (int i = 0; i < 11; ++i) {
    machine.Type("5");
    machine.Key(27, 1);
  }
  machine.Type("x");
  EXPECT_EQ(RunProgram(), 0);
  ExpectScreen(machine, ExpectedDefaultMenu());
  // The expected screen is built from ProgramTitle itself, so a title altered by the redraws would
  // alter both sides alike. This checks its first letter independently.
  EXPECT_EQ(ProgramTitle.front(), 'S');
}

// For an extended key, ascii is 0 and last_key is a NUL followed by the scan code as a character:
// F1 is 59, which is ';'. Such strings need an explicit length, since a plain literal would end at
// the NUL.
struct EndingKey {
  const char* name;
  uint8_t ascii, scan;
  std::string last_key;
};

TEST_F(MenuTest, AnyKeyButOneToNineEndsAtOnceWithTheMenuLeft) {
  const EndingKey keys[] = {
      {"letter x", 'x', 0x2D, "X"},        {"Esc", 27, 1, "\x1B"},
      {"Enter", 13, 0x1C, "\r"},           {"F1", 0, 59, std::string("\0;", 2)},
      {"Up", 0, 72, std::string("\0H", 2)}, {"digit 0", '0', 0x0B, "0"},
      {"space", ' ', 0x39, " "},
  };
  for (const EndingKey& key : keys) {
    SCOPED_TRACE(key.name);
    RecordingMachine fresh;
    plat::SetMachine(&fresh);
    fresh.Dos().Mount(2, std::make_unique<plat::MemDrive>());
    fresh.Key(key.ascii, key.scan);
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(LastKey, key.last_key);
    EXPECT_EQ(fresh.KeysLeft(), 0u);
    EXPECT_EQ(fresh.Text(21, 14, 31), Label(9));
    // The corner still has the start-up colours, which tells this ending from that of key 9, where
    // the whole screen turns blue.
    EXPECT_EQ(fresh.AttrAt(1, 1), kStartAttr);
  }
}

TEST_F(MenuTest, NineClearsTheScreenToBlue) {
  MountDefaultDrives();
  machine.Type("9");
  EXPECT_EQ(RunProgram(), 0);
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(machine.CharAt(row, col), ' ') << row << "," << col;
      ASSERT_EQ(machine.AttrAt(row, col), 0x1E) << row << "," << col;
    }
  EXPECT_EQ(machine.CursorRow(), 1);
  EXPECT_EQ(machine.CursorCol(), 1);
}

TEST_F(MenuTest, StartUpSetsTheDefaultsWhateverCameBefore) {
  MountDefaultDrives();
  // Values that differ from the defaults, so the checks below cannot pass on leftovers.
  SourceDrive = "Q";
  CopyOption = "DELETE";
  machine.Type("x");
  RunProgram();
  EXPECT_EQ(SourceDrive, "C");
  EXPECT_EQ(SourceDirectory, "\\");
  EXPECT_EQ(DestinationDrive, "A");
  EXPECT_EQ(FilePattern, "*.*");
  EXPECT_EQ(CopyOption, "NO DELETE");
  EXPECT_EQ(DiskOption, "EXPERT");
  EXPECT_EQ(DriveLetters, "ABC");
}

TEST_F(MenuTest, MousePresentFollowsTheDriver) {
  for (bool present : {false, true}) {
    RecordingMachine fresh;
    plat::SetMachine(&fresh);
    fresh.Dos().Mount(2, std::make_unique<plat::MemDrive>());
    fresh.SetMousePresent(present);
    EXPECT_EQ(MouseReset(), present ? -1 : 0);
    EXPECT_FALSE(fresh.PointerVisible());
    // Cleared so that the value checked below comes from RunProgram's own detection.
    MousePresent = 0;
    fresh.Type("x");
    RunProgram();
    EXPECT_EQ(MousePresent, present ? 1 : 0) << "driver present: " << present;
  }
}

struct DriveCase {
  std::vector<int> mounted;  // 0 = A
  int current;
  std::string expected;
};

TEST_F(MenuTest, ListDrivesGivesTheLettersInDriveOrder) {
  const DriveCase cases[] = {
      {{0, 1, 2}, 2, "ABC"},
      {{0, 2, 4}, 2, "ACE"},
      {{0, 1, 2, 3}, 3, "ABCD"},
      {{0, 2}, 0, "AC"},
      {{0, 1, 2, 3, 4, 5, 6}, 2, "ABCDEFG"},
      {{0, 2, 25}, 2, "ACZ"},
  };
  for (const DriveCase& c : cases) {
    RecordingMachine fresh;
    plat::SetMachine(&fresh);
    std::string mounted;
    for (int d : c.mounted) {
      fresh.Dos().Mount(d, std::make_unique<plat::MemDrive>());
      mounted += static_cast<char>('A' + d);
    }
    fresh.Dos().SelectDrive(c.current);
    // Gaps must be skipped without ending the search: drives 0, 2 and 25 give "ACZ".
    EXPECT_EQ(ListDrives(), c.expected) << "mounted " << mounted;
    // Listing must leave the current drive as it was, even when that is not C.
    EXPECT_EQ(fresh.Dos().CurrentDrive(), c.current) << "mounted " << mounted;
  }
}

TEST_F(MenuTest, WaitKeyUpperCasesTheKey) {
  // Only letters change: the digit and the byte 0x84, which is above ASCII, come back as they went
  // in.
  const std::pair<uint8_t, std::string> keys[] = {{'a', "A"}, {'z', "Z"}, {'5', "5"}, {0x84, "\x84"}};
  for (const auto& [ascii, expected] : keys) {
    machine.Key(ascii);
    WaitKey();
    EXPECT_EQ(LastKey, expected) << int(ascii);
  }
}

TEST_F(MenuTest, TheRunEndsTheProgramWithItsStatus) {
  // Esc at the first insert-disk prompt ends the program as the user's end.
  MountDefaultDrives();
  // The cast holds because MountDefaultDrives put a MemDrive at 2.
  static_cast<plat::MemDrive*>(machine.Dos().DriveAt(2))->AddFile("A.TXT", "a file to copy");
  machine.Type("8");
  machine.Key(27, 1);
  EXPECT_EQ(RunProgram(), 3);
}

TEST_F(MenuTest, AFatalErrorInTheRunEndsWithTheReportAndStatusFour) {
  // The flush before the completion screen is outside any error trap.
  machine.Dos().Mount(0, std::make_unique<UnflushableDrive>(*plat::FindDisketteFormat("1.44M")));
  // The file is added before the mount, since std::move hands the drive to the machine and leaves
  // this pointer null.
  auto fixed = std::make_unique<plat::MemDrive>();
  fixed->AddFile("A.TXT", "some text");
  machine.Dos().Mount(2, std::move(fixed));
  machine.Dos().SelectDrive(2);
  machine.Type("8");
  machine.Key(13, 0x1C);
  EXPECT_EQ(RunProgram(), 4);
  // The report is expected on the line above the one where the cursor comes to rest.
  int row = machine.CursorRow() - 1;
  EXPECT_EQ(machine.Text(row, 1, 9), "Error 57 ");
  EXPECT_EQ(machine.AttrAt(row, 1), kShadowAttr);  // light grey on black
  // No completion message claims success.
  EXPECT_EQ(machine.RowText(8).find("sucessfully"), std::string::npos);
}

TEST_F(MenuTest, AStopSignalEndsWithOneHundredTwentyEightPlusItsNumber) {
  MountDefaultDrives();
  static_cast<plat::MemDrive*>(machine.Dos().DriveAt(2))->AddFile("A.TXT", "some text");
  machine.Type("8");
  machine.Key(13, 0x1C);
  // Raised before the program starts, so it stays pending through the menu and the Enter; the
  // status is then 128 + 15 = 143.
  machine.RaiseStopSignal(15);  // seen at the copy loop's first safe point
  EXPECT_EQ(RunProgram(), 128 + 15);
}

}  // namespace
