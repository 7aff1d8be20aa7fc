#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/record/run_record.h"
#include "engine/run/copy_loop.h"
#include "engine/run/status_screen.h"
#include "platform/machine/machine.h"
#include "shell/settings.h"
#include "tests/fixtures/emu_fixture.h"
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
  StatusScreen().Draw(3, "ONE.DAT", 600000, 1457664, 3, 0, "A:", "NO DELETE");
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
    StatusScreen().Draw(3, "ONE.DAT", 600000, 1457664, 3, 0, "A:", c.option);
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
    StatusScreen().Draw(4, "F.DAT", 10, 1457664, static_cast<int16_t>(4 - c.copied), c.copied, "A:", "NO DELETE");
    std::string bar = machine.Text(22, 15, 50);
    std::string expected(c.full, '\xDB');
    if (c.copied % 2 == 1) expected += '\xDD';
    expected.resize(50, ' ');
    EXPECT_EQ(bar, expected) << c.copied << " files copied";
  }
}

TEST_F(StatusScreenTest, TitleStaysTheSameFromFileToFile) {
  const std::string titleBefore = ProgramTitle;
  StatusScreen().Draw(3, "ONE.DAT", 600000, 1457664, 3, 0, "A:", "NO DELETE");
  const std::string firstTitleRow = machine.RowText(5);
  for (int16_t copied = 1; copied < 3; ++copied)
    StatusScreen().Draw(3, "TWO.DAT", 900000, 857600, static_cast<int16_t>(3 - copied), copied, "A:", "NO DELETE");
  EXPECT_EQ(machine.RowText(5), firstTitleRow);
  EXPECT_NE(firstTitleRow.find(" " + ProgramTitle + " "), std::string::npos);
  EXPECT_EQ(ProgramTitle, titleBefore);
}

// What the screen holds after a drawing: every cell and the cursor.
struct ScreenState {
  std::string cells;
  int row, col;
  bool visible;
  uint8_t attribute;
  bool operator==(const ScreenState&) const = default;
};

ScreenState StateOf(plat::EmulatedMachine& m) {
  return {std::string(reinterpret_cast<const char*>(m.ScreenMemory()), plat::kScreenMemoryBytes), m.CursorRow(),
          m.CursorCol(), m.CursorVisible(), CurrentAttribute()};
}

void PutState(plat::EmulatedMachine& m, const ScreenState& s) {
  std::copy(s.cells.begin(), s.cells.end(), m.ScreenMemory());
  SetColours(s.attribute & 15, s.attribute >> 4);
  MoveCursor(static_cast<int16_t>(s.row), static_cast<int16_t>(s.col));
  ShowCursor(s.visible ? 1 : 0);
}

// File after file, the screen the run keeps drawing is at every file the
// one a whole drawing over the same screen leaves: a shorter name leaves
// nothing of a longer one, the bar grows, the clock and the disk move on,
// and what was drawn between files (a prompt over the window, a cell
// beneath a shadow) is drawn over again.
TEST_F(StatusScreenTest, EachFileShowsWhatAWholeDrawingShows) {
  struct Step {
    const char* name;
    int64_t bytesFree;
    int16_t copied;
    const char* destination;
    const char* option;
    int second;      // the clock's seconds
    int poke_row;    // a cell written before this file (0: none)
    int poke_col;
  };
  const Step steps[] = {
      {"A-RATHER-LONG-NAME-OF-A-FILE.DAT", 1457664, 0, "A:\\", "NO DELETE", 9, 0, 0},
      {"B.DAT", 1451520, 1, "A:", "NO DELETE", 9, 0, 0},
      {"DOCS\\REPORTS\\A-PATH-LONGER-THAN-THE-WINDOW-SHOWS\\C.DAT", 1445376, 2, "A:", "NO DELETE", 10, 0, 0},
      {"D.DAT", 900, 3, "A:", "NO DELETE", 10, 0, 0},
      {"E.DAT", 1457664, 4, "A:", "NO DELETE", 11, 10, 30},  // a prompt drew over the window
      {"F.DAT", 1451520, 5, "A:", "NO DELETE", 11, 12, 71},  // beneath the program window's shadow
      {"G.DAT", 1445376, 6, "A:", "NO DELETE", 12, 25, 40},  // beneath the bar window's shadow
      {"H.DAT", 1439232, 6, "A:", "DELETE", 12, 0, 0},
      {"I.DAT", 1433088, 7, "A:", "DELETE", 13, 0, 0},
      // A figure that spills out of its window and over the lines below.
      {"J.DAT", 1426944, 8, nullptr, "DELETE", 14, 0, 0},
      {"K.DAT", 1420800, 8, nullptr, "DELETE", 14, 0, 0},
  };
  const std::string spilling = "A:\\" + std::string(700, 'P');
  StatusScreen status;
  int n = 0;
  for (const Step& s : steps) {
    machine.SetClock({1996, 3, 7}, {13, 5, s.second, 0});
    if (s.poke_row != 0) {
      MoveCursor(static_cast<int16_t>(s.poke_row), static_cast<int16_t>(s.poke_col));
      SetColours(12, 0);
      WriteText("X");
    }
    const ScreenState before = StateOf(machine);
    const std::string destination = s.destination != nullptr ? s.destination : spilling;
    status.Draw(9, s.name, 6000, s.bytesFree, static_cast<int16_t>(9 - s.copied), s.copied, destination, s.option);
    const ScreenState kept = StateOf(machine);
    PutState(machine, before);
    StatusScreen().Draw(9, s.name, 6000, s.bytesFree, static_cast<int16_t>(9 - s.copied), s.copied, destination,
                        s.option);
    const ScreenState whole = StateOf(machine);
    ++n;
    for (int row = 1; row <= plat::kScreenRows + 2; ++row)
      EXPECT_EQ(kept.cells.substr((row - 1) * 160, 160), whole.cells.substr((row - 1) * 160, 160))
          << "file " << n << " row " << row;
    EXPECT_EQ(kept, whole) << "file " << n;
    PutState(machine, kept);
  }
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

// ---------------------------------------------------------------------------
// The loop itself, over a source on C and a disk changer in A.

#include <functional>
#include <memory>
#include <utility>

#include "engine/run/disk_prep.h"
#include "engine/set/catalogue.h"
#include "tests/doubles/mem_drive.h"
#include "tests/doubles/drive_doubles.h"
#include "tests/fixtures/recording_machine.h"
#include "tests/doubles/changer_doubles.h"

namespace {

const std::string kInsert = "Insert disk into DESTINATION drive and hit <Enter>";

class HookedMachine : public RecordingMachine {
 public:
  plat::KeyPair ReadKey() override {
    if (on_read_key) on_read_key();
    return RecordingMachine::ReadKey();
  }
  std::function<void()> on_read_key;
};

std::string Content(char fill, int32_t size) { return std::string(static_cast<size_t>(size), fill); }

class CopyLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMachine(&machine);
    MousePresent = 0;
    auto source = std::make_unique<SourceDisk>();
    src = source.get();
    machine.Dos().Mount(2, std::move(source));
    UseDisks("1.44M");
    SourcePath = "C:\\";
    DestinationPath = "A:\\";
    FileCount = 0;
    FileNames.assign(1, "");
    FileSizes.assign(1, 0);
    FileCopied.assign(1, 0);
    problems.clear();
    verify = false;
    keys.clear();
    machine.pictures.clear();
  }
  void TearDown() override { plat::SetMachine(nullptr); }

  void UseDisks(const char* format) {
    auto changer = std::make_unique<plat::MemDiskChanger>(*plat::FindDisketteFormat(format));
    disks = changer.get();
    machine.Dos().Mount(0, std::move(changer));
  }

  // Puts a file on the source and into the catalogue.
  void AddSource(const std::string& name, int32_t size, uint8_t attributes = 0) {
    src->AddFile(name, Content(static_cast<char>('a' + FileCount), size), attributes);
    Catalogue(name, size);
  }
  void Catalogue(const std::string& name, int32_t size) {
    ++FileCount;
    FileNames.push_back(name);
    FileSizes.push_back(size);
    FileCopied.push_back(0);
  }

  // The first disk goes in (one Enter), then the loop runs with the keys
  // scripted after it. The exit status when the program ended, else -1.
  int Run(const std::string& copyOption, const std::string& diskOption = "EXPERT") {
    copy = copyOption;
    disk = diskOption;
    machine.Key(13);
    for (const plat::KeyPair& k : keys) machine.Key(k.ascii, k.scan);
    try {
      // The run sequence's own steps around the first disk.
      BeginRunRecord();
      PrepareDestinationDisk(DestinationPath, disk);
      RecordDiskTaken(DestinationPath);
      SetColours(15, 7);
      ClearScreen();
      RunCopyLoop(FileCount, FileNames, FileSizes, FileCopied, SourcePath, DestinationPath, copy, disk,
                  problems, verify);
    } catch (const ProgramEnd& end) {
      return end.exit_status;
    }
    return -1;
  }

  int InsertPrompts() const {
    int n = 0;
    for (const ScreenPicture& p : machine.WaitsOf(500))
      if (p.Text(11, 15, 50) == kInsert) ++n;
    return n;
  }

  HookedMachine machine;
  SourceDisk* src = nullptr;
  plat::MemDiskChanger* disks = nullptr;
  std::vector<plat::KeyPair> keys;
  std::vector<FileProblem> problems;
  std::string copy, disk;
  bool verify = false;
};

using Names = std::vector<std::string>;

void ExpectProblems(const std::vector<FileProblem>& got,
                    const std::vector<std::tuple<std::string, bool, int>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].name, std::get<0>(want[k])) << k;
    EXPECT_EQ(got[k].copied, std::get<1>(want[k])) << got[k].name;
    EXPECT_EQ(got[k].error_number, std::get<2>(want[k])) << got[k].name;
  }
}

TEST_F(CopyLoopTest, FirstFitInCatalogueOrderFillsEachDisk) {
  AddSource("ONE.DAT", 600000);
  AddSource("TWO.DAT", 900000);
  AddSource("THREE.DAT", 500000);
  // Keys wait in the buffer and each turn takes one: two copies and the turn
  // that finds nothing fitting go by before the second prompt reads Enter.
  keys = {{'x', 0}, {'x', 0}, {'x', 0}, {13, 0}};
  EXPECT_EQ(Run("NO DELETE"), -1);
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"ONE.DAT", "THREE.DAT"}));
  EXPECT_EQ(disks->Disk(1).Names(), (Names{"TWO.DAT"}));
  EXPECT_EQ(disks->Disk(0).FileData("ONE.DAT"), Content('a', 600000));
  EXPECT_EQ(disks->Disk(0).FileData("THREE.DAT"), Content('c', 500000));
  EXPECT_EQ(disks->Disk(1).FileData("TWO.DAT"), Content('b', 900000));
  EXPECT_EQ(InsertPrompts(), 2);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(src->Names(), (Names{"ONE.DAT", "TWO.DAT", "THREE.DAT"}));
  EXPECT_EQ(DestinationPath, "A:");
  // The last status screen: the second disk, one file left, two of three done.
  EXPECT_EQ(machine.Text(7, 12, 28), "Bytes free on A: - 1,457,664");
  EXPECT_EQ(machine.Text(9, 12, 25), "Files left to copy -  1  ");
  EXPECT_EQ(machine.Text(11, 12, 33), "Working on file - TWO.DAT        ");
  EXPECT_EQ(machine.Text(22, 15, 34), std::string(33, '\xDB') + " ");
}

TEST_F(CopyLoopTest, FileExactlyAsLargeAsTheFreeBytesIsChosen) {
  AddSource("FULL.DAT", 1457664);
  EXPECT_EQ(Run("NO DELETE"), -1);
  EXPECT_EQ(disks->Disk(0).FileData("FULL.DAT").size(), 1457664u);
  EXPECT_EQ(InsertPrompts(), 1);
  EXPECT_TRUE(problems.empty());
}

TEST_F(CopyLoopTest, NoFilesReturnsAtOnceAndDrawsNothing) {
  machine.Key(13);
  std::string copyOption = "NO DELETE", diskOption = "EXPERT";
  PrepareDestinationDisk(DestinationPath, diskOption);
  std::vector<uint8_t> before = machine.VisibleCells();
  RunCopyLoop(FileCount, FileNames, FileSizes, FileCopied, SourcePath, DestinationPath, copyOption,
              diskOption, problems);
  EXPECT_EQ(machine.VisibleCells(), before);
  EXPECT_TRUE(problems.empty());
}

TEST_F(CopyLoopTest, DeleteMovesCopiedFilesAndKeepsSourcesOfFailedCopies) {
  AddSource("ONE.DAT", 1000);
  AddSource("BAD.DAT", 40000);
  AddSource("THREE.DAT", 3000);
  src->SetReadError("BAD.DAT");
  EXPECT_EQ(Run("DELETE"), -1);
  EXPECT_EQ(src->Names(), (Names{"BAD.DAT"}));
  EXPECT_EQ(src->FileData("BAD.DAT"), Content('b', 40000));
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"ONE.DAT", "THREE.DAT"}));
  ExpectProblems(problems, {{"BAD.DAT", false, 72}});
}

TEST_F(CopyLoopTest, ReadOnlySourceUnderDeleteStaysAndTheRunGoesOn) {
  AddSource("LOCKED.DAT", 1000, dos::kAttrReadOnly);
  AddSource("TWO.DAT", 2000);
  EXPECT_EQ(Run("DELETE"), -1);
  EXPECT_EQ(src->Names(), (Names{"LOCKED.DAT"}));
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"LOCKED.DAT", "TWO.DAT"}));
  EXPECT_EQ(disks->Disk(0).FileData("LOCKED.DAT"), Content('a', 1000));
  ExpectProblems(problems, {{"LOCKED.DAT", true, 75}});
}

TEST_F(CopyLoopTest, CtrlXEndsTheRunAfterTheCopyWithTheAbortScreen) {
  struct Case {
    std::vector<plat::KeyPair> keys;
    Names copied;
  };
  // Each turn looks at one key only: a key typed before Ctrl+X costs a file.
  const Case cases[] = {{{{24, 45}}, {"ONE.DAT"}}, {{{'a', 30}, {24, 45}}, {"ONE.DAT", "TWO.DAT"}}};
  for (const Case& c : cases) {
    SetUp();
    AddSource("ONE.DAT", 1000);
    AddSource("TWO.DAT", 1000);
    AddSource("THREE.DAT", 1000);
    keys = c.keys;
    EXPECT_EQ(Run("DELETE"), 3) << c.keys.size() << " keys";
    EXPECT_EQ(disks->Disk(0).Names(), c.copied) << c.keys.size() << " keys";
    EXPECT_EQ(src->Names().size(), 3 - c.copied.size());
    EXPECT_EQ(machine.Text(8, 28, 24), "Spanlet aborted by user!");
    EXPECT_EQ(machine.AttrAt(8, 28), 0x0B);
  }
}

// A file larger than an empty disk of the destination, though within a
// diskette's 1,440,000 bytes, is known too large once such a disk was seen
// empty in the run: it is listed in words naming the format, and no disk
// is asked for it (none would take it). Until an empty disk was seen (a
// used first disk under STANDARD) the next disk is asked for as before.
TEST_F(CopyLoopTest, AFileLargerThanAnEmptyDiskIsListedWithoutAskingForADisk) {
  // Not a diskette format: 1000 clusters of 512 bytes.
  static const plat::DisketteFormat kOdd{"odd", 1100, 1, 64, 3, 0xF0, 9, 2, 1000};
  const plat::DisketteFormat* k720 = plat::FindDisketteFormat("720K");
  const plat::KeyPair x{'x', 0}, enter{13, 0};
  struct Case {
    const char* what;
    const plat::DisketteFormat* format;
    bool usedFirstDisk;  // the first disk holds a 100,000-byte file
    std::vector<std::pair<const char*, int32_t>> files;
    // One key for each turn before a prompt (the loop reads one after each
    // copy and each look that finds nothing fitting), Enter at a prompt.
    std::vector<plat::KeyPair> keys;
    std::vector<Names> disks;  // what each disk holds at the end
    int prompts;
    std::string listed;  // the one file listed, and its words
  } cases[] = {
      {"800,000 bytes onto 720K", k720, false, {{"BIG.DAT", 800000}, {"SMALL.DAT", 1000}}, {}, {{"SMALL.DAT"}}, 1,
       "BIG.DAT: not copied, larger than a 720K diskette"},
      {"1,440,000 bytes onto 720K", k720, false, {{"SMALL.DAT", 1000}, {"BIG.DAT", 1440000}}, {}, {{"SMALL.DAT"}}, 1,
       "BIG.DAT: not copied, larger than a 720K diskette"},
      {"a file that fits the next disk still gets it", k720, false,
       {{"A.DAT", 500000}, {"BIG.DAT", 800000}, {"B.DAT", 500000}}, {x, x, enter}, {{"A.DAT"}, {"B.DAT"}}, 2,
       "BIG.DAT: not copied, larger than a 720K diskette"},
      {"400,000 bytes onto 360K", plat::FindDisketteFormat("360K"), false, {{"BIG.DAT", 400000}}, {}, {{}}, 1,
       "BIG.DAT: not copied, larger than a 360K diskette"},
      {"1,300,000 bytes onto 1.2M", plat::FindDisketteFormat("1.2M"), false,
       {{"BIG.DAT", 1300000}, {"SMALL.DAT", 1000}}, {}, {{"SMALL.DAT"}}, 1,
       "BIG.DAT: not copied, larger than a 1.2M diskette"},
      {"600,000 bytes onto a disk of no diskette format", &kOdd, false, {{"BIG.DAT", 600000}, {"SMALL.DAT", 1000}},
       {}, {{"SMALL.DAT"}}, 1, "BIG.DAT: not copied, larger than an empty disk"},
      {"a used first disk: the second is asked for, and found too small", k720, true, {{"BIG.DAT", 800000}},
       {x, enter}, {{"OLD.DAT"}, {}}, 2, "BIG.DAT: not copied, larger than a 720K diskette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    auto changer = std::make_unique<plat::MemDiskChanger>(*c.format);
    disks = changer.get();
    machine.Dos().Mount(0, std::move(changer));
    if (c.usedFirstDisk) disks->AddDisk().AddFile("OLD.DAT", std::string(100000, 'o'));
    for (const auto& [name, size] : c.files) AddSource(name, size);
    keys = c.keys;
    // A prompt the case does not expect fails at once.
    machine.SetIdlePollLimit(5);
    EXPECT_EQ(Run("DELETE", "STANDARD"), -1);
    EXPECT_EQ(machine.KeysLeft(), 0u);
    EXPECT_TRUE(machine.Beeps().empty());
    EXPECT_EQ(InsertPrompts(), c.prompts);
    ASSERT_EQ(disks->DiskCount(), c.disks.size());
    for (size_t d = 0; d < c.disks.size(); ++d) EXPECT_EQ(disks->Disk(d).Names(), c.disks[d]) << "disk " << d + 1;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].name + ": " + ProblemReason(problems[0]), c.listed);
    EXPECT_EQ(src->Names(), Names{"BIG.DAT"});
  }
}

TEST_F(CopyLoopTest, FullRootDirectorySendsTheRestToTheNextDisk) {
  // A 720K diskette's root holds 112 entries: the 113th small file is
  // refused although bytes are free, and waits for the second disk.
  UseDisks("720K");
  Names names;
  for (int k = 1; k <= 115; ++k) {
    names.push_back("F" + std::to_string(k) + ".TXT");
    AddSource(names.back(), 10);
  }
  keys.assign(113, {'x', 0});  // one key per turn: 112 copies and the refused one
  keys.push_back({13, 0});
  EXPECT_EQ(Run("DELETE"), -1);
  EXPECT_EQ(disks->Disk(0).Names(), Names(names.begin(), names.begin() + 112));
  EXPECT_EQ(disks->Disk(1).Names(), Names(names.begin() + 112, names.end()));
  EXPECT_EQ(InsertPrompts(), 2);
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(src->Names().empty());
}

TEST_F(CopyLoopTest, DiskWithoutFiguresIsExchangedRatherThanItsFilesListedAsTooLarge) {
  auto changer = std::make_unique<FlakyChanger>(*plat::FindDisketteFormat("1.44M"));
  changer->fail_on_call_ = 3;  // the preparation's, the first turn's, then this one
  disks = changer.get();
  machine.Dos().Mount(0, std::move(changer));
  AddSource("ONE.DAT", 1000);
  AddSource("TWO.DAT", 2000);
  keys = {{'x', 0}, {'x', 0}, {13, 0}};
  EXPECT_EQ(Run("NO DELETE"), -1);
  EXPECT_EQ(InsertPrompts(), 2);
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"ONE.DAT"}));
  EXPECT_EQ(disks->Disk(1).Names(), (Names{"TWO.DAT"}));
  EXPECT_TRUE(problems.empty());
}

TEST_F(CopyLoopTest, DiskIsFlushedBeforeTheNextPromptAndFilesCommittedBeforeTheirSourceGoes) {
  AddSource("ONE.DAT", 900000);
  AddSource("TWO.DAT", 900000);
  keys = {{'x', 0}, {'x', 0}, {13, 0}};
  std::vector<int> flushesAtPrompt;  // disk 1's flushes while a prompt shows
  machine.on_read_key = [&] {
    if (disks->Inserted() == 0 && machine.Text(11, 15, 50) == kInsert)
      flushesAtPrompt.push_back(disks->Disk(0).Flushes());
  };
  std::vector<std::string> committedAtDelete;
  src->on_delete = [&](const std::string& name) {
    plat::MemDrive& d = disks->Disk(disks->Inserted());
    if (d.Syncs() >= 1 && d.FileData(name).size() == 900000u) committedAtDelete.push_back(name);
  };
  EXPECT_EQ(Run("DELETE"), -1);
  ASSERT_EQ(flushesAtPrompt.size(), 1u);
  EXPECT_GE(flushesAtPrompt[0], 1);
  EXPECT_EQ(committedAtDelete, (Names{"ONE.DAT", "TWO.DAT"}));
}

TEST_F(CopyLoopTest, StopSignalEndsTheRunBetweenFiles) {
  AddSource("ONE.DAT", 70000);
  AddSource("TWO.DAT", 70000);
  src->on_open = [&](const std::string& name) {
    if (name == "ONE.DAT") machine.RaiseStopSignal(15);
  };
  int signal_number = 0;
  try {
    Run("DELETE");
  } catch (const plat::StopSignal& stop) {
    signal_number = stop.signal_number;
  }
  EXPECT_EQ(signal_number, 15);
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"ONE.DAT"}));
  EXPECT_EQ(disks->Disk(0).FileData("ONE.DAT"), Content('a', 70000));
  EXPECT_EQ(src->Names(), (Names{"TWO.DAT"}));
}

}  // namespace

// ---------------------------------------------------------------------------
// What the loop checks so that no file is lost and no success claimed that
// did not happen.

namespace {

TEST_F(CopyLoopTest, ADestinationThatIsTheSourceNeverWritesOverIt) {
  struct Case {
    const char* what;
    const char* sourcePath;
    std::function<std::unique_ptr<dos::Drive>(plat::MemDrive& source)> destination;
    Names failed;  // listed as the source itself
    Names copied;  // onto the destination
  } cases[] = {
      {"a folder disk that is the source folder", "C:\\",
       [](plat::MemDrive& s) { return std::make_unique<SourceFolderDisk>(s, dos::Path{}); },
       {"F1.DAT", "F2.DAT", "DISK001.IMG"}, {}},
      {"a medium mounted on the source folder", "C:\\USB\\",
       [](plat::MemDrive& s) { return std::make_unique<SourceFolderDisk>(s, dos::Path{"USB"}); },
       {"F1.DAT", "F2.DAT", "DISK001.IMG"}, {}},
      {"an image in the source folder", "C:\\USB\\",
       [](plat::MemDrive& s) { return std::make_unique<ImageInTheSource>(s, dos::Path{"USB", "DISK001.IMG"}); },
       {"DISK001.IMG"}, {"F1.DAT", "F2.DAT"}},
  };
  for (const Case& c : cases) {
    for (const char* option : {"NO DELETE", "DELETE"}) {
      SetUp();
      SourcePath = c.sourcePath;
      std::string folder = SourcePath == "C:\\" ? "" : "USB\\";
      for (const char* name : {"F1.DAT", "F2.DAT", "DISK001.IMG"}) {
        src->AddFile(folder + name, Content('s', 50000));
        Catalogue(name, 50000);
      }
      auto destination = c.destination(*src);
      ImageInTheSource* image = dynamic_cast<ImageInTheSource*>(destination.get());
      machine.Dos().Mount(0, std::move(destination));
      std::string what = std::string(c.what) + ", " + option;
      EXPECT_EQ(Run(option, "STANDARD"), -1) << what;
      for (const std::string& name : c.failed)
        EXPECT_TRUE(src->FileData(folder + name) == Content('s', 50000)) << what << ": " << name << " written over";
      std::vector<std::tuple<std::string, bool, int>> want;
      for (const std::string& name : c.failed) want.emplace_back(name, false, 75);
      ExpectProblems(problems, want);
      for (const FileProblem& p : problems) EXPECT_EQ(p.kind, ProblemKind::kSameAsSource) << what << ": " << p.name;
      EXPECT_EQ(InsertPrompts(), 1) << what << ": not sent to another disk";
      if (image != nullptr) {
        EXPECT_EQ(image->Names(), c.copied) << what;
        for (const std::string& name : c.copied) EXPECT_TRUE(image->FileData(name) == Content('s', 50000)) << what;
      }
    }
  }
}

// A source cut short while it is read, or deleted: the listing says what
// happened. A copy of a source cut short would hold less than the file had
// (or zeros in its place), so none stays on the disk and the source stays,
// under DELETE too. A source deleted meanwhile was read whole through its
// open handle: its copy stays and is the file as it was.
TEST_F(CopyLoopTest, ASourceCutShortOrDeletedWhileCopiedSaysWhatHappened) {
  struct Case {
    const char* what;
    std::function<void(plat::MemDrive& source)> change;  // at the second read of APP.LOG
    const char* listed;
    Names disk;                    // what the disk holds at the end
    Names keptCopying, keptMoving;  // what the source folder holds, under NO DELETE and DELETE
  } cases[] = {
      {"cut short", [](plat::MemDrive& s) { s.TruncateFile("APP.LOG", 40000); },
       "APP.LOG: not copied, its source was cut short while it was copied", {"OTHER.DAT"},
       {"APP.LOG", "OTHER.DAT"}, {"APP.LOG"}},
      {"cut to nothing", [](plat::MemDrive& s) { s.TruncateFile("APP.LOG", 0); },
       "APP.LOG: not copied, its source was cut short while it was copied", {"OTHER.DAT"},
       {"APP.LOG", "OTHER.DAT"}, {"APP.LOG"}},
      {"deleted", [](plat::MemDrive& s) { s.Delete({"APP.LOG"}); },
       "APP.LOG: copied, source gone: deleted or moved while it was copied", {"APP.LOG", "OTHER.DAT"},
       {"OTHER.DAT"}, {}},
  };
  for (const char* option : {"NO DELETE", "DELETE"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + option);
      SetUp();
      AddSource("APP.LOG", 70000);
      AddSource("OTHER.DAT", 100);
      plat::MemDrive* source = src;
      int reads = 0;
      source->SetBeforeCall([&](const std::string& call, const std::string& path) {
        if (call == "read" && path == "APP.LOG" && ++reads == 2) c.change(*source);
      });
      EXPECT_EQ(Run(option), -1);
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems[0].name + ": " + ProblemReason(problems[0]), c.listed);
      EXPECT_EQ(disks->Disk(0).Names(), c.disk);
      if (disks->Disk(0).Exists("APP.LOG")) {
        EXPECT_EQ(disks->Disk(0).FileData("APP.LOG"), Content('a', 70000));
      }
      EXPECT_EQ(src->Names(), std::string(option) == "DELETE" ? c.keptMoving : c.keptCopying);
    }
  }
}

// A source that changes while it is copied (a log appended to, a file
// replaced) keeps both the copy and itself, under DELETE too, and is listed.
TEST_F(CopyLoopTest, ASourceThatChangedWhileCopiedIsKeptAndListed) {
  struct Case {
    const char* what;
    std::function<void(plat::MemDrive& source, const std::string& call, const std::string& path)> change;
  } cases[] = {
      {"appended to while read",
       [](plat::MemDrive& s, const std::string& call, const std::string& path) {
         if (call == "read" && path == "APP.LOG" && s.FileData("APP.LOG").size() == 70000) s.AppendToFile("APP.LOG", "151 more lines\n");
       }},
      {"appended to after its copy, before the delete",
       [](plat::MemDrive& s, const std::string& call, const std::string& path) {
         if (call == "close" && path == "APP.LOG" && s.FileData("APP.LOG").size() == 70000) s.AppendToFile("APP.LOG", "151 more lines\n");
       }},
      {"replaced by another file of the same size",
       [](plat::MemDrive& s, const std::string& call, const std::string& path) {
         if (call == "close" && path == "APP.LOG" && s.FileData("APP.LOG")[0] == 'a') s.AddFile("APP.LOG", Content('z', 70000));
       }},
  };
  for (const Case& c : cases) {
    SetUp();
    AddSource("APP.LOG", 70000);
    AddSource("OTHER.DAT", 100);
    plat::MemDrive* source = src;
    source->SetBeforeCall([&c, source](const std::string& call, const std::string& path) { c.change(*source, call, path); });
    EXPECT_EQ(Run("DELETE"), -1) << c.what;
    EXPECT_TRUE(src->Exists("APP.LOG")) << c.what;
    EXPECT_FALSE(src->FileData("APP.LOG") == Content('a', 70000)) << c.what << ": the change is kept";
    EXPECT_EQ(src->Names(), (Names{"APP.LOG"})) << c.what << ": the unchanged file was moved";
    EXPECT_EQ(disks->Disk(0).Names(), (Names{"APP.LOG", "OTHER.DAT"})) << c.what;
    ExpectProblems(problems, {{"APP.LOG", true, 0}});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, ProblemKind::kChanged) << c.what;
  }
}

// A source that can no longer be looked at once it is copied (gone from
// its folder, its name failing to stat, its open handle failing to stat at
// the end of the copy) is not known to be unchanged: under DELETE it is not
// deleted, its copy stays, and it is listed as changed (or as gone, when it
// is), not as a source that could not be deleted.
TEST_F(CopyLoopTest, ASourceThatCannotBeLookedAtAfterItsCopyIsNotSettled) {
  struct Case {
    const char* what;
    const char* when;  // the source's call before which it changes
    std::function<void(plat::MemDrive& source)> change;
    bool source_stays;
    const char* reason;
  } cases[] = {
      {"removed while it was copied", "close", [](plat::MemDrive& s) { s.Delete({"APP.LOG"}); }, false,
       "copied, source gone: deleted or moved while it was copied"},
      {"its name no longer stats", "close", [](plat::MemDrive& s) { s.SetStampError("APP.LOG"); }, true,
       "copied, source kept: it changed while it was copied"},
      {"it no longer stats from the middle of its copy on", "read",
       [](plat::MemDrive& s) { s.SetStampError("APP.LOG", dos::kGeneralFailure); }, true,
       "copied, source kept: it changed while it was copied"},
  };
  for (const Case& c : cases) {
    SetUp();
    AddSource("APP.LOG", 70000);
    plat::MemDrive* source = src;
    bool changed = false;
    source->SetBeforeCall([&c, &changed, source](const std::string& call, const std::string& path) {
      if (call == c.when && path == "APP.LOG" && !changed) {
        changed = true;
        c.change(*source);
      }
    });
    EXPECT_EQ(Run("DELETE"), -1) << c.what;
    EXPECT_TRUE(changed) << c.what;
    EXPECT_EQ(src->Exists("APP.LOG"), c.source_stays) << c.what;
    if (c.source_stays) {
      EXPECT_TRUE(src->FileData("APP.LOG") == Content('a', 70000)) << c.what;
    }
    EXPECT_EQ(disks->Disk(0).Names(), (Names{"APP.LOG"})) << c.what;
    EXPECT_TRUE(disks->Disk(0).FileData("APP.LOG") == Content('a', 70000)) << c.what;
    ASSERT_EQ(problems.size(), 1u) << c.what;
    EXPECT_TRUE(problems[0].copied) << c.what;
    EXPECT_EQ(ProblemReason(problems[0]), c.reason) << c.what;
  }
}

// A copy that is no longer on the disk when it is checked (the file removed,
// the disk taken out) keeps its source and is listed.
TEST_F(CopyLoopTest, ACopyGoneFromTheDiskKeepsItsSource) {
  struct Case {
    const char* what;
    std::function<void(plat::MemDrive& disk)> remove;
    int error_number;
  } cases[] = {
      {"the copy deleted", [](plat::MemDrive& d) { d.Delete({"MOVE.DAT"}); }, 53},
      {"the disk taken out", [](plat::MemDrive& d) { d.SetNotReady(true); }, 71},
  };
  for (const Case& c : cases) {
    SetUp();
    AddSource("MOVE.DAT", 40000);
    plat::MemDrive& disk = disks->Disk(0);
    bool removed = false;
    disk.SetBeforeCall([&c, &disk, &removed](const std::string& call, const std::string& path) {
      if (call == "close" && path == "MOVE.DAT" && !removed) {
        removed = true;
        c.remove(disk);
      }
    });
    EXPECT_EQ(Run("DELETE"), -1) << c.what;
    EXPECT_TRUE(src->FileData("MOVE.DAT") == Content('a', 40000)) << c.what << ": the source is gone";
    ExpectProblems(problems, {{"MOVE.DAT", false, c.error_number}});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, ProblemKind::kCopyGone) << c.what;
  }
}

// Only the destination's refusals send a file to the next disk: a source
// that cannot be read is the file's own failure, and the disk is kept.
TEST_F(CopyLoopTest, ASourceThatCannotBeOpenedIsListedAndTheDiskKept) {
  AddSource("ONE.DAT", 1000);
  AddSource("LOCKED.DAT", 1000);
  AddSource("THREE.DAT", 1000);
  src->SetOpenError("LOCKED.DAT", dos::kAccessDenied);
  EXPECT_EQ(Run("DELETE"), -1);
  EXPECT_EQ(InsertPrompts(), 1);
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"ONE.DAT", "THREE.DAT"}));
  EXPECT_EQ(src->Names(), (Names{"LOCKED.DAT"}));
  ExpectProblems(problems, {{"LOCKED.DAT", false, 75}});
}

// A disk full already although it reports free bytes (its host file system
// ran out) takes nothing: the files are listed instead of disks being asked
// for without end. A disk that took files and then filled up sends the rest
// on.
TEST_F(CopyLoopTest, ADiskFullBeforeItsFirstFileListsTheFileInsteadOfAskingForever) {
  for (int disk = 0; disk < 4; ++disk) disks->AddDisk().SetDiskFullAfter(0);
  AddSource("ONE.DAT", 5000);
  AddSource("TWO.DAT", 5000);
  keys.assign(3, {13, 0});  // a disk more for each time the loop might ask
  EXPECT_EQ(Run("NO DELETE"), -1);
  EXPECT_EQ(InsertPrompts(), 1);
  ExpectProblems(problems, {{"ONE.DAT", false, 61}, {"TWO.DAT", false, 61}});

  SetUp();
  disks->AddDisk().SetDiskFullAfter(6000);
  AddSource("ONE.DAT", 5000);
  AddSource("TWO.DAT", 5000);
  keys = {{'x', 0}, {'x', 0}, {13, 0}};
  EXPECT_EQ(Run("NO DELETE"), -1);
  EXPECT_EQ(InsertPrompts(), 2);
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"ONE.DAT"}));
  EXPECT_EQ(disks->Disk(1).Names(), (Names{"TWO.DAT"}));
  EXPECT_TRUE(problems.empty());
}

// A root directory full of empty files has every byte free, but no entry:
// a file refused for that goes to the next disk even though this disk took
// nothing.
TEST_F(CopyLoopTest, ARootFullOfEmptyFilesSendsTheFileToTheNextDisk) {
  UseDisks("720K");
  plat::MemDrive& full = disks->AddDisk();
  for (int k = 0; k < 112; ++k) full.AddFile("E" + std::to_string(k), "");
  AddSource("ONE.DAT", 1000);
  keys = {{'x', 0}, {13, 0}};
  EXPECT_EQ(Run("DELETE", "STANDARD"), -1);
  EXPECT_EQ(InsertPrompts(), 2);
  EXPECT_EQ(disks->Disk(1).Names(), (Names{"ONE.DAT"}));
  EXPECT_EQ(full.Names().size(), 112u);
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(src->Names().empty());
}

TEST_F(CopyLoopTest, AFileOfTheSameNameOnTheDiskStaysAndTheCopyGoesToTheNextDisk) {
  plat::MemDrive& old = disks->AddDisk();
  old.AddFile("TWO.DAT", "an older two");
  AddSource("ONE.DAT", 1000);
  AddSource("TWO.DAT", 2000);
  AddSource("THREE.DAT", 3000);
  // Turns: ONE, TWO refused (it waits for the next disk alone), THREE,
  // none left that fits; then the second disk: TWO.
  keys = {{'x', 0}, {'x', 0}, {'x', 0}, {'x', 0}, {13, 0}};
  EXPECT_EQ(Run("DELETE", "STANDARD"), -1);
  EXPECT_EQ(InsertPrompts(), 2);
  EXPECT_EQ(old.Names(), (Names{"TWO.DAT", "ONE.DAT", "THREE.DAT"}));
  EXPECT_EQ(old.FileData("TWO.DAT"), "an older two");
  EXPECT_EQ(disks->Disk(1).Names(), (Names{"TWO.DAT"}));
  EXPECT_EQ(disks->Disk(1).FileData("TWO.DAT"), Content('b', 2000));
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(src->Names().empty());
}

// Under verify a move commits every copy on its own and reads it back
// before it deletes the source; a copy without a move waits for its disk,
// which is committed once and then has all its copies read back. A clean
// run copies and moves as without it.
TEST_F(CopyLoopTest, AVerifiedRunReadsEachCopyBackBeforeItCountsAndEndsAsAnUnverifiedOne) {
  for (const char* option : {"NO DELETE", "DELETE"}) {
    for (bool verified : {false, true}) {
      SetUp();
      verify = verified;
      AddSource("ONE.DAT", 600000);
      AddSource("TWO.DAT", 70000);
      AddSource("EMPTY.DAT", 0);
      std::vector<std::string> events;
      plat::MemDrive& d = disks->Disk(0);
      d.SetBeforeCall([&events](const std::string& call, const std::string& path) {
        if (call == "sync" || call == "read back" || call == "flush") events.push_back(call + " " + path);
      });
      src->on_delete = [&events](const std::string& name) { events.push_back("delete source " + name); };
      std::string what = std::string(option) + (verified ? ", verified" : "");
      EXPECT_EQ(Run(option), -1) << what;
      EXPECT_TRUE(problems.empty()) << what;
      EXPECT_EQ(d.Names(), (Names{"ONE.DAT", "TWO.DAT", "EMPTY.DAT"})) << what;
      EXPECT_TRUE(d.FileData("ONE.DAT") == Content('a', 600000)) << what;
      EXPECT_TRUE(d.FileData("TWO.DAT") == Content('b', 70000)) << what;
      EXPECT_EQ(src->Names().size(), std::string(option) == "DELETE" ? 0u : 3u) << what;
      const bool move = std::string(option) == "DELETE";
      Names want;
      if (verified && !move) want.push_back("flush ");
      for (const char* name : {"ONE.DAT", "TWO.DAT", "EMPTY.DAT"}) {
        if (move) want.push_back(std::string("sync ") + name);
        if (verified) want.push_back(std::string("read back ") + name);
        if (move) want.push_back(std::string("delete source ") + name);
      }
      if (verified && !move) want.push_back("flush ");
      EXPECT_EQ(events, want) << what;
    }
  }
}

// Ctrl+X ends a verified run once the disk in the drive has been read
// back: a copy found bad is not left behind for a good one.
TEST_F(CopyLoopTest, AVerifiedRunAbortedReadsItsDiskBackFirst) {
  verify = true;
  AddSource("ONE.DAT", 1000);
  AddSource("TWO.DAT", 2000);
  plat::MemDrive& d = disks->Disk(0);
  d.SetReadBackFlip("ONE.DAT", 10);
  keys = {{24, 0}};
  EXPECT_EQ(Run("NO DELETE"), 3);
  EXPECT_EQ(d.Names(), Names{});
  ExpectProblems(problems, {{"ONE.DAT", false, 72}});
}

// On a destination that takes more than a diskette, a verified run holds
// no more than 8 MiB of copies for their read-back: past that the disk is
// committed and they are read back before the next file is copied.
TEST_F(CopyLoopTest, AVerifiedRunReadsBackBeforeItHoldsMoreThanEightMegabytes) {
  verify = true;
  auto fixed = std::make_unique<plat::MemDrive>();
  plat::MemDrive& d = *fixed;
  machine.Dos().Mount(0, std::move(fixed));
  std::vector<std::string> events;
  for (int i = 1; i <= 7; ++i) AddSource("F" + std::to_string(i) + ".DAT", 1400000);
  src->on_open = [&events](const std::string& name) { events.push_back("copy " + name); };
  d.SetBeforeCall([&events](const std::string& call, const std::string& path) {
    if (call == "read back") events.push_back("read back " + path);
  });
  EXPECT_EQ(Run("NO DELETE", "STANDARD"), -1);
  EXPECT_TRUE(problems.empty());
  Names want;
  for (int i = 1; i <= 6; ++i) want.push_back("copy F" + std::to_string(i) + ".DAT");
  for (int i = 1; i <= 6; ++i) want.push_back("read back F" + std::to_string(i) + ".DAT");
  want.push_back("copy F7.DAT");
  want.push_back("read back F7.DAT");
  EXPECT_EQ(events, want);
}

// A copy the disk does not give back as written (a byte changed, or no
// read-back at all) is deleted from the disk and listed as error 72, and
// its source stays, under DELETE too; the files around it are copied.
TEST_F(CopyLoopTest, AVerifiedCopyThatDoesNotReadBackAsWrittenIsDeletedAndItsSourceKept) {
  struct Case {
    const char* what;
    std::function<void(plat::MemDrive& disk)> fault;
  } cases[] = {
      {"a byte flipped", [](plat::MemDrive& d) { d.SetReadBackFlip("BAD.DAT", 39999); }},
      {"a byte flipped at the start", [](plat::MemDrive& d) { d.SetReadBackFlip("BAD.DAT", 0); }},
      {"the read-back fails", [](plat::MemDrive& d) { d.SetReadBackError("BAD.DAT", dos::kReadFault); }},
      {"the disk not ready for it", [](plat::MemDrive& d) { d.SetReadBackError("BAD.DAT", dos::kNotReady); }},
  };
  for (const Case& c : cases) {
    for (const char* option : {"NO DELETE", "DELETE"}) {
      SetUp();
      verify = true;
      AddSource("ONE.DAT", 1000);
      AddSource("BAD.DAT", 40000);
      AddSource("THREE.DAT", 3000);
      plat::MemDrive& d = disks->Disk(0);
      c.fault(d);
      std::string what = std::string(c.what) + ", " + option;
      EXPECT_EQ(Run(option), -1) << what;
      ExpectProblems(problems, {{"BAD.DAT", false, 72}});
      ASSERT_EQ(problems.size(), 1u) << what;
      EXPECT_EQ(problems[0].kind, ProblemKind::kError) << what;
      EXPECT_EQ(d.Names(), (Names{"ONE.DAT", "THREE.DAT"})) << what;
      EXPECT_FALSE(d.Exists("BAD.DAT")) << what;
      EXPECT_GE(d.Flushes(), 1) << what << ": the deletion was not committed";
      EXPECT_TRUE(src->FileData("BAD.DAT") == Content('b', 40000)) << what << ": the source is gone";
      EXPECT_EQ(src->Names(), std::string(option) == "DELETE" ? (Names{"BAD.DAT"})
                                                              : (Names{"ONE.DAT", "BAD.DAT", "THREE.DAT"}))
          << what;
    }
  }
}

}  // namespace
