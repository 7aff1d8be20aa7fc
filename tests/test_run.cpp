#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/run.h"
#include "tests/support/emu_fixture.h"
#include "ui/console.h"

namespace {

TEST(SourcePathTest, DriveAndDirectoryBecomeOnePathEndingInBackslash) {
  struct Case {
    const char* drive;
    const char* directory;
    const char* expected;
  };
  const Case cases[] = {
      {"C", "\\", "C:\\"},           {"C", "GAMES", "C:\\GAMES\\"},   {"C", "\\GAMES", "C:\\GAMES\\"},
      {"C", "\\GAMES\\", "C:\\GAMES\\"}, {"C", "GAMES\\", "C:\\GAMES\\"}, {"D", "", "D:\\"},
      {"C", "X", "C:\\X\\"},          {"C", "\\A\\B", "C:\\A\\B\\"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComposeSourcePath(c.drive, c.directory), c.expected)
        << "drive " << c.drive << " directory '" << c.directory << "'";
}

class CompletionTest : public EmuTest {
 protected:
  // Runs the completion screen and returns the exit status it ends with.
  int Complete(const std::vector<FileProblem>& problems) {
    SetColours(15, 7);
    ClearScreen();
    try {
      ShowCompletionScreen(problems);
    } catch (const ProgramEnd& end) {
      return end.exit_status;
    }
    ADD_FAILURE() << "the completion screen did not end the program";
    return -1;
  }
  std::string Padded(const std::string& text, int col) {
    std::string row(80, ' ');
    row.replace(col - 1, text.size(), text);
    return row;
  }
};

TEST_F(CompletionTest, EverythingCopiedShowsTheSuccessMessageAndEndsWithZero) {
  EXPECT_EQ(Complete({}), 0);
  EXPECT_EQ(machine.RowText(8), Padded("Spanlet has completed sucessfully!", 23));
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(machine.AttrAt(8, col), col >= 23 && col < 23 + 34 ? 0x0B : 0x0E) << "col " << col;
    EXPECT_EQ(machine.AttrAt(1, col), 0x0E);
  }
  for (int row : {1, 9, 10, 20, 25}) EXPECT_EQ(machine.RowText(row), std::string(80, ' ')) << row;
  EXPECT_EQ(machine.CursorRow(), 21);
  EXPECT_EQ(machine.CursorCol(), 1);
}

TEST_F(CompletionTest, ProblemsAreListedUnderTheErrorsMessageAndEndWithOne) {
  EXPECT_EQ(Complete({{"BIG.DAT", false, 61}, {"LOCKED.TXT", true, 75}}), 1);
  EXPECT_EQ(machine.RowText(8), Padded("Spanlet completed with errors!", 25));
  for (int col = 25; col < 25 + 30; ++col) EXPECT_EQ(machine.AttrAt(8, col), 0x0C) << col;
  EXPECT_EQ(machine.RowText(10), Padded("BIG.DAT      not copied, error 61", 3));
  EXPECT_EQ(machine.RowText(11), Padded("LOCKED.TXT   copied, source not deleted, error 75", 3));
  EXPECT_EQ(machine.AttrAt(10, 3), 0x07);
  EXPECT_EQ(machine.AttrAt(11, 20), 0x07);
  EXPECT_EQ(machine.RowText(12), std::string(80, ' '));
  EXPECT_EQ(machine.CursorRow(), 22);
  EXPECT_EQ(machine.CursorCol(), 1);
}

TEST_F(CompletionTest, MoreThanTenProblemsEndInACountOfTheRest) {
  std::vector<FileProblem> problems;
  for (int i = 1; i <= 13; ++i) problems.push_back({"F" + std::to_string(i) + ".DAT", false, 72});
  EXPECT_EQ(Complete(problems), 1);
  EXPECT_EQ(machine.RowText(10), Padded("F1.DAT       not copied, error 72", 3));
  EXPECT_EQ(machine.RowText(19), Padded("F10.DAT      not copied, error 72", 3));
  EXPECT_EQ(machine.RowText(20), Padded("... and 3 more", 3));
  EXPECT_EQ(machine.AttrAt(20, 3), 0x07);
  EXPECT_EQ(machine.RowText(21), std::string(80, ' '));
}

}  // namespace
