#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/copy_loop.h"
#include "shell/settings.h"
#include "tests/support/emu_fixture.h"
#include "ui/console.h"

namespace {

// One screen row: its 80 characters and a code per cell for its attribute.
struct RowPicture {
  int row;
  std::string text;
  std::string attrs;
};

// Attribute codes of the status screen.
uint8_t AttrOfCode(char code) {
  switch (code) {
    case 'w': return 0x7F;  // the cleared run screen, bright white on grey
    case 'b': return 0x61;  // top window, blue on brown
    case 'y': return 0x1E;  // program windows, yellow on blue
    case 's': return 0x07;  // shadow
    case 'g': return 0x0A;  // scale
    case 'c': return 0x3A;  // bar
  }
  return 0xFF;
}

std::string Cells(const std::string& lead, const std::string& text, int col, int width, const std::string& tail) {
  std::string inner(width, ' ');
  inner.replace(col, text.size(), text);
  return lead + inner + tail;
}

// A row of the program window (columns 10-70, shadow 71-72) over the grey
// run screen, with text from column 12.
RowPicture WindowRow(int row, const std::string& text) {
  std::string line = std::string(9, ' ') + Cells("\xB3", text, 1, 59, "\xB3") + std::string(10, ' ');
  std::string attrs = std::string(9, 'w') + std::string(61, 'y') + "ss" + std::string(8, 'w');
  return {row, line, attrs};
}

void ExpectRows(const plat::EmulatedMachine& m, const std::vector<RowPicture>& rows) {
  for (const RowPicture& r : rows) {
    ASSERT_EQ(r.text.size(), 80u) << "row " << r.row;
    ASSERT_EQ(r.attrs.size(), 80u) << "row " << r.row;
    EXPECT_EQ(m.RowText(r.row), r.text) << "row " << r.row;
    for (int col = 1; col <= 80; ++col)
      EXPECT_EQ(m.AttrAt(r.row, col), AttrOfCode(r.attrs[col - 1])) << "row " << r.row << " col " << col;
  }
}

class StatusScreenTest : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    machine.SetClock({1996, 3, 7}, {13, 5, 9, 0});
    SetColours(15, 7);
    ClearScreen();
  }
};

TEST_F(StatusScreenTest, FirstFileOfAThreeFileRunCellByCell) {
  DrawStatusScreen(3, "ONE.DAT", 600000, 1457664, 3, 0, "A:", "NO DELETE");
  const std::string top = "13:05:09    There are a total of  3 files to copy.    03-07-1996";
  std::vector<RowPicture> rows = {
      {2, Cells("\xB3", top, 6, 78, "\xB3"), std::string(80, 'b')},
      WindowRow(7, "Bytes free on A: - 1,457,664"),
      WindowRow(9, "Files left to copy -  3  "),
      WindowRow(11, "Working on file - ONE.DAT        "),
      WindowRow(13, "Bytes being transferred -   600,000"),
      WindowRow(15, "Files are being copied only."),
  };
  // The scale and the empty bar inside the "Percentage Complete" window.
  rows.push_back({21, std::string(9, ' ') + Cells("\xB3", "0        20        40        60        80      100", 4, 59, "\xB3") + std::string(10, ' '),
                  std::string(9, 'w') + std::string(5, 'y') + std::string(50, 'g') + std::string(6, 'y') + "ss" + std::string(8, 'w')});
  rows.push_back({22, WindowRow(22, "").text,
                  std::string(9, 'w') + std::string(5, 'y') + std::string(50, 'c') + std::string(6, 'y') + "ss" + std::string(8, 'w')});
  ExpectRows(machine, rows);
}

TEST_F(StatusScreenTest, CopyOptionSetsRowFifteen) {
  struct Case {
    const char* option;
    const char* row15;
  };
  const Case cases[] = {{"NO DELETE", "Files are being copied only."},
                        {"DELETE", "Files are being deleted as they are copied."}};
  for (const Case& c : cases) {
    DrawStatusScreen(3, "ONE.DAT", 600000, 1457664, 3, 0, "A:", c.option);
    EXPECT_EQ(machine.RowText(15), WindowRow(15, c.row15).text) << c.option;
  }
}

TEST_F(StatusScreenTest, BarShowsTheFilesHandledBeforeThisOne) {
  struct Case {
    int16_t copied;
    int full;
  };
  // Four files: 0, 25, 50 and 75 percent.
  const Case cases[] = {{0, 0}, {1, 12}, {2, 25}, {3, 37}};
  for (const Case& c : cases) {
    DrawStatusScreen(4, "F.DAT", 10, 1457664, static_cast<int16_t>(4 - c.copied), c.copied, "A:", "NO DELETE");
    std::string bar = machine.Text(22, 15, 50);
    std::string expected(c.full, '\xDB');
    if (c.copied % 2 == 1) expected += '\xDD';
    expected.resize(50, ' ');
    EXPECT_EQ(bar, expected) << c.copied << " files copied";
  }
}

TEST_F(StatusScreenTest, TitleStaysTheSameFromFileToFile) {
  const std::string titleBefore = ProgramTitle;
  DrawStatusScreen(3, "ONE.DAT", 600000, 1457664, 3, 0, "A:", "NO DELETE");
  const std::string firstTitleRow = machine.RowText(5);
  for (int16_t copied = 1; copied < 3; ++copied)
    DrawStatusScreen(3, "TWO.DAT", 900000, 857600, static_cast<int16_t>(3 - copied), copied, "A:", "NO DELETE");
  EXPECT_EQ(machine.RowText(5), firstTitleRow);
  EXPECT_NE(firstTitleRow.find(" " + ProgramTitle + " "), std::string::npos);
  EXPECT_EQ(ProgramTitle, titleBefore);
}

TEST_F(StatusScreenTest, AbortScreenEndsTheProgramWithStatusThree) {
  int status = -1;
  try {
    ShowAbortScreen();
  } catch (const ProgramEnd& end) {
    status = end.exit_status;
  }
  EXPECT_EQ(status, 3);
  std::string row8(80, ' ');
  row8.replace(27, 24, "Spanlet aborted by user!");
  EXPECT_EQ(machine.RowText(8), row8);
  EXPECT_EQ(machine.AttrAt(8, 28), 0x0B);
  EXPECT_EQ(machine.AttrAt(8, 1), 0x07);
  EXPECT_EQ(machine.CursorRow(), 21);
  EXPECT_EQ(machine.CursorCol(), 1);
}

}  // namespace
