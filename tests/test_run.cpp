/*
 * Checks the last screen of a run, first on its own and then at the end of complete runs against
 * drives held in memory. The completion screen ends the program by throwing ProgramEnd, so both
 * fixtures catch that and hand its exit status to the test, which then reads text, colours and
 * cursor from the emulated machine. The first fixture feeds the screen a hand-made problem list;
 * the second sets global settings, mounts a source drive and a stack of diskettes, queues keys and
 * lets the run build the list itself. Keys must be queued before the run starts, because nothing
 * can type while it waits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/run/file_errors.h"
#include "shell/run.h"
#include "tests/fixtures/emu_fixture.h"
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
    // The screen is left in a different colour pair first, so the attributes checked later can
    // only come from the completion screen itself.
    SetColours(15, 7);
    ClearScreen();
    try {
      ShowCompletionScreen(problems);
    } catch (const ProgramEnd& end) {
      return end.exit_status;
    }
    ADD_FAILURE() << "the completion screen did not end the program";
    // No test expects -1, so a screen that returns normally also fails the status comparison.
    return -1;
  }
  // Builds a full 80-column row with the text starting at a 1-based column. Comparing whole rows
  // also proves that the cells around the text are blank. A text that runs past column 80 makes
  // the string longer than any screen row, so the comparison fails instead of being cut off.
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
    // The message is 34 characters long, so columns 23 to 56 carry its own colour and the rest of
    // the row keeps the screen colour. Row 1 is checked as well because the whole screen must be
    // recoloured, not just the message row.
    EXPECT_EQ(machine.AttrAt(8, col), col >= 23 && col < 23 + 34 ? 0x0B : 0x0E) << "col " << col;
    EXPECT_EQ(machine.AttrAt(1, col), 0x0E);
  }
  for (int row : {1, 9, 10, 20, 25}) EXPECT_EQ(machine.RowText(row), std::string(80, ' ')) << row;
  EXPECT_EQ(machine.CursorRow(), 21);
  EXPECT_EQ(machine.CursorCol(), 1);
}

TEST_F(CompletionTest, ProblemsAreListedUnderTheErrorsMessageAndEndWithOne) {
  // The second field says whether the copy was made, and it selects the wording: false gives "not
  // copied", true with a plain error gives "copied, source not deleted".
  EXPECT_EQ(Complete({{"BIG.DAT", false, 61}, {"LOCKED.TXT", true, 75}}), 1);
  EXPECT_EQ(machine.RowText(8), Padded("Spanlet completed with errors!", 25));
  for (int col = 25; col < 25 + 30; ++col) EXPECT_EQ(machine.AttrAt(8, col), 0x0C) << col;
  // Names are padded to 12 characters, the longest 8.3 name, plus one space. Starting at column 3,
  // the words therefore line up at column 16.
  EXPECT_EQ(machine.RowText(10), Padded("BIG.DAT      not copied, error 61 (disk full)", 3));
  EXPECT_EQ(machine.RowText(11), Padded("LOCKED.TXT   copied, source not deleted, error 75 (access denied)", 3));
  EXPECT_EQ(machine.AttrAt(10, 3), 0x07);
  EXPECT_EQ(machine.AttrAt(11, 20), 0x07);
  EXPECT_EQ(machine.RowText(12), std::string(80, ' '));
  EXPECT_EQ(machine.CursorRow(), 22);
  EXPECT_EQ(machine.CursorCol(), 1);
}

// Every way a file can go wrong has its own words, and every numbered
// error the list can show is named; the longest line still ends by
// column 80 and nothing spills onto the next row.
TEST_F(CompletionTest, EachProblemReadsInWordsWithinEightyColumns) {
  // The fields of a problem are name, copied flag, error number, kind and a size. Entries that
  // stop after the number read as plain errors. The number is printed for plain errors and for
  // kCopyGone; kCutShort and kNameTaken carry one here too, but their lines leave it out. For
  // kLargerThanDisk the size chooses the diskette named, and 512000 falls back to "an empty disk".
  struct Case {
    FileProblem problem;
    const char* line;
  } cases[] = {
      {{"A.DAT", false, 61}, "A.DAT        not copied, error 61 (disk full)"},
      {{"A.DAT", false, 70}, "A.DAT        not copied, error 70 (write-protected disk)"},
      {{"A.DAT", false, 75}, "A.DAT        not copied, error 75 (access denied)"},
      {{"A.DAT", false, 72}, "A.DAT        not copied, error 72 (disk-media error)"},
      {{"A.DAT", false, 57}, "A.DAT        not copied, error 57 (device I/O error)"},
      {{"A.DAT", false, 71}, "A.DAT        not copied, error 71 (disk not ready)"},
      {{"A.DAT", false, 53}, "A.DAT        not copied, error 53 (file not found)"},
      {{"A.DAT", false, 0, ProblemKind::kSameAsSource}, "A.DAT        not copied, the destination is the source itself"},
      {{"A.DAT", false, 71, ProblemKind::kCopyGone},
       "A.DAT        copy gone, source kept, error 71 (disk not ready)"},
      {{"LOG.TXT", true, 0, ProblemKind::kChanged}, "LOG.TXT      copied, source kept: it changed while it was copied"},
      {{"BIG.BIN", false, 0, ProblemKind::kTooLarge}, "BIG.BIN      not copied, larger than a diskette"},
      {{"F32768", false, 0, ProblemKind::kPastLimit}, "F32768       not copied, past the 32,767 files of one run"},
      {{"DISKS.CSV", false, 0, ProblemKind::kRunRecord}, "DISKS.CSV    not copied, it is the manifest of this run"},
      {{"ABCDEFGH.XYZ", false, 0, ProblemKind::kLargerThanDisk, 730112},
       "ABCDEFGH.XYZ not copied, larger than a 720K diskette"},
      {{"ABCDEFGH.XYZ", false, 0, ProblemKind::kLargerThanDisk, 2931712},
       "ABCDEFGH.XYZ not copied, larger than a 2.88M diskette"},
      {{"ABCDEFGH.XYZ", false, 0, ProblemKind::kLargerThanDisk, 512000},
       "ABCDEFGH.XYZ not copied, larger than an empty disk"},
      {{"ABCDEFGH.XYZ", false, 57, ProblemKind::kCutShort},
       "ABCDEFGH.XYZ not copied, its source was cut short while it was copied"},
      {{"ABCDEFGH.XYZ", true, 0, ProblemKind::kSourceGone},
       "ABCDEFGH.XYZ copied, source gone: deleted or moved while it was copied"},
      {{"ABCDEFGH.XYZ", false, 75, ProblemKind::kNameTaken},
       "ABCDEFGH.XYZ not copied, the disk already holds a file of that name"},
  };
  for (const Case& c : cases) {
    // Each call clears the screen first, so a line from the previous case cannot satisfy the
    // checks.
    Complete({c.problem});
    EXPECT_EQ(machine.RowText(10), Padded(c.line, 3)) << c.line;
    EXPECT_EQ(machine.RowText(11), std::string(80, ' ')) << c.line;
  }
  // The longest name with the longest texts, error by error.
  for (int code = 1; code < 256; ++code) {
    int number = DosErrorNumber(code);
    // This check is needed because searching a row for an empty string always succeeds, which
    // would let an unnamed error pass the search below.
    EXPECT_STRNE(ErrorWords(number), "") << "DOS code " << code << " gives " << number;
    for (ProblemKind kind : {ProblemKind::kError, ProblemKind::kCopyGone}) {
      for (bool copied : {false, true}) {
        Complete({{"ABCDEFGH.XYZ", copied, number, kind}});
        std::string row = machine.RowText(10);
        EXPECT_NE(row.find(ErrorWords(number)), std::string::npos) << row;
        EXPECT_EQ(machine.RowText(11), std::string(80, ' ')) << "code " << code << ": " << row;
      }
    }
  }
}

// The list has room for ten problems in rows 10 to 19. With 13 problems, row 20 counts the
// remaining 13 - 10 = 3 and row 21 stays blank.
TEST_F(CompletionTest, MoreThanTenProblemsEndInACountOfTheRest) {
  std::vector<FileProblem> problems;
  for (int i = 1; i <= 13; ++i) problems.push_back({"F" + std::to_string(i) + ".DAT", false, 72});
  EXPECT_EQ(Complete(problems), 1);
  EXPECT_EQ(machine.RowText(10), Padded("F1.DAT       not copied, error 72 (disk-media error)", 3));
  EXPECT_EQ(machine.RowText(19), Padded("F10.DAT      not copied, error 72 (disk-media error)", 3));
  EXPECT_EQ(machine.RowText(20), Padded("... and 3 more", 3));
  EXPECT_EQ(machine.AttrAt(20, 3), 0x07);
  EXPECT_EQ(machine.RowText(21), std::string(80, ' '));
}

}  // namespace

// ---------------------------------------------------------------------------
// A whole run from the settings to the completion screen.

#include <memory>

#include "engine/set/catalogue.h"
#include "tests/doubles/mem_drive.h"
#include "shell/settings.h"

namespace {

// Runs ExecuteRoutine with an in-memory source as drive C and a changer of 1.44M disks as drive A.
class ExecuteRoutineTest : public EmuTest {
 protected:
  // Some tests call this again inside a loop to start each case with fresh drives and settings.
  // The settings are globals that outlive a test, so they are reset here, and a test must change
  // them only after this call.
  void SetUp() override {
    EmuTest::SetUp();
    SetDefaultSettings();
    VerifyCopies = false;
    MousePresent = 0;
    auto fixed = std::make_unique<plat::MemDrive>();
    // The machine takes ownership of both drives when they are mounted. The raw pointers are taken
    // before the move and stay usable only while those drives remain mounted; another SetUp points
    // them at the new ones.
    source = fixed.get();
    machine.Dos().Mount(2, std::move(fixed));
    auto changer = std::make_unique<plat::MemDiskChanger>(*plat::FindDisketteFormat("1.44M"));
    disks = changer.get();
    machine.Dos().Mount(0, std::move(changer));
  }
  int Execute() {
    try {
      ExecuteRoutine();
    } catch (const ProgramEnd& end) {
      return end.exit_status;
    }
  }
  std::string Row(const std::string& text, int col) {
    std::string row(80, ' ');
    row.replace(col - 1, text.size(), text);
    return row;
  }
  plat::MemDrive* source = nullptr;
  plat::MemDiskChanger* disks = nullptr;
};

using Names = std::vector<std::string>;

// ONE and TWO together need 1,500,000 bytes and do not fit on one disk, but ONE and THREE need
// 1,100,000 and do. THREE therefore moves ahead of TWO to fill the first disk.
TEST_F(ExecuteRoutineTest, CopiesTheSourceDirectoryOntoAsManyDisksAsItNeeds) {
  SourceDirectory = "DATA";
  source->AddFile("DATA\\ONE.DAT", std::string(600000, '1'))
      .AddFile("DATA\\TWO.DAT", std::string(900000, '2'))
      .AddFile("DATA\\HIDDEN.DAT", "h", dos::kAttrHidden)
      .AddFile("DATA\\THREE.DAT", std::string(500000, '3'))
      .AddFile("TOP.DAT", "not in DATA");
  machine.Key(13);                     // the first disk
  machine.Type("xxx"), machine.Key(13);  // three turns, then the second disk
  EXPECT_EQ(Execute(), 0);
  EXPECT_EQ(SourcePath, "C:\\DATA\\");
  EXPECT_EQ(DestinationPath, "A:");
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"ONE.DAT", "THREE.DAT"}));
  EXPECT_EQ(disks->Disk(1).Names(), (Names{"TWO.DAT"}));
  EXPECT_EQ(disks->Disk(1).FileData("TWO.DAT"), std::string(900000, '2'));
  // The last disk must have been flushed by the time the run ends.
  EXPECT_GE(disks->Disk(1).Flushes(), 1);
  EXPECT_EQ(machine.RowText(8), Row("Spanlet has completed sucessfully!", 23));
  // The hidden file counts among these four names: it was not copied, and nothing was removed from
  // the source.
  EXPECT_EQ(source->Names("DATA").size(), 4u);
}

// A matched file larger than a diskette is not copied without a word: the
// run ends with it listed and status 1, also under DELETE, where it is the
// one file left in the folder. Hidden files stay out of the list.
TEST_F(ExecuteRoutineTest, AFileTooLargeForADisketteIsListedAndTheRunEndsWithOne) {
  for (const char* option : {"NO DELETE", "DELETE"}) {
    // Starts each option with an empty diskette and a new source; without it the second pass would
    // meet the files of the first.
    SetUp();
    CopyOption = option;
    source->AddFile("BIG.BIN", std::string(1440001, 'b'))
        .AddFile("SMALL.TXT", "s")
        .AddFile("HIDDEN.BIN", std::string(1500000, 'h'), dos::kAttrHidden);
    machine.Key(13);
    EXPECT_EQ(Execute(), 1) << option;
    EXPECT_EQ(disks->Disk(0).Names(), (Names{"SMALL.TXT"})) << option;
    EXPECT_EQ(machine.RowText(8), Row("Spanlet completed with errors!", 25)) << option;
    EXPECT_EQ(machine.RowText(10), Row("BIG.BIN      not copied, larger than a diskette", 3)) << option;
    EXPECT_EQ(machine.RowText(11), std::string(80, ' ')) << option;
  }
}

// Nothing to copy: no disk is asked for (so none is offered for erasing)
// and row 8 says why in the error colours; status 1.
TEST_F(ExecuteRoutineTest, NothingToCopyAsksForNoDiskAndSaysWhy) {
  struct Case {
    const char* what;
    const char* directory;
    const char* pattern;
    const char* message;
    const char* row10;
  } cases[] = {
      {"a folder that does not exist", "DATAA", "*.*", "Spanlet cannot find the source directory!", ""},
      {"a folder that cannot be read", "LOCKED", "*.*", "Spanlet cannot read the source directory!", ""},
      {"a pattern that matches nothing", "DATA", "*.ZZZ", "Spanlet found no files to copy!", ""},
      {"only a file too large", "DATA", "*.BIN", "Spanlet found no files to copy!",
       "BIG.BIN      not copied, larger than a diskette"},
  };
  for (const Case& c : cases) {
    SetUp();
    SourceDirectory = c.directory;
    FilePattern = c.pattern;
    source->AddFile("DATA\\ONE.DAT", "1").AddFile("DATA\\BIG.BIN", std::string(1500000, 'b'));
    // The LOCKED folder exists and holds a file, but listing it fails, which must be reported
    // differently from a missing folder.
    source->AddFile("LOCKED\\TWO.DAT", "2").SetListError("LOCKED");
    disks->AddDisk().AddFile("OLDSET.DAT", "the last set's first disk");
    EXPECT_EQ(Execute(), 1) << c.what;
    // An index of -1 means no disk was ever put in the drive, so the old disk's contents could not
    // be touched.
    EXPECT_EQ(disks->Inserted(), -1) << c.what;
    EXPECT_EQ(disks->Disk(0).FileData("OLDSET.DAT"), "the last set's first disk") << c.what;
    std::string message = c.message;
    // Integer division rounds down: a 41-character message starts at column (80 - 41) / 2 = 19 and
    // ends at column 59.
    int col = (80 - static_cast<int>(message.size())) / 2;  // as PrintCentered places it
    EXPECT_EQ(machine.RowText(8), Row(message, col)) << c.what;
    for (int k = 0; k < static_cast<int>(message.size()); ++k)
      EXPECT_EQ(machine.AttrAt(8, col + k), 0x0C) << c.what << " col " << col + k;
    EXPECT_EQ(machine.RowText(10), std::string(c.row10).empty() ? std::string(80, ' ') : Row(c.row10, 3)) << c.what;
    EXPECT_EQ(machine.KeysLeft(), 0u) << c.what;
  }
}

TEST_F(ExecuteRoutineTest, AFailedCopyEndsWithTheErrorsScreenAndStatusOne) {
  CopyOption = "DELETE";
  source->AddFile("BAD.DAT", std::string(5000, 'b')).AddFile("GOOD.DAT", "g");
  source->SetReadError("BAD.DAT");
  machine.Key(13);
  EXPECT_EQ(Execute(), 1);
  EXPECT_EQ(machine.RowText(8), Row("Spanlet completed with errors!", 25));
  EXPECT_EQ(machine.RowText(10), Row("BAD.DAT      not copied, error 72 (disk-media error)", 3));
  // DELETE removes only sources whose copy succeeded, so GOOD.DAT is gone and BAD.DAT stays. One
  // failed file does not stop the files after it.
  EXPECT_EQ(source->Names(), (Names{"BAD.DAT"}));
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"GOOD.DAT"}));
}

// With --verify a copy the disk gives back otherwise is no copy: the
// completion lists it with error 72 in words, its source stays under
// DELETE, and the disk keeps only the good copies.
TEST_F(ExecuteRoutineTest, AVerifiedCopyThatReadsBackWrongIsListedAsADiskMediaError) {
  CopyOption = "DELETE";
  VerifyCopies = true;
  source->AddFile("BAD.DAT", std::string(5000, 'b')).AddFile("GOOD.DAT", "g");
  // Counting from 0, offset 4999 is the last byte of the 5,000, so the comparison has to reach the
  // very end of the file to notice the difference.
  disks->Disk(0).SetReadBackFlip("BAD.DAT", 4999);
  machine.Key(13);
  EXPECT_EQ(Execute(), 1);
  EXPECT_EQ(machine.RowText(8), Row("Spanlet completed with errors!", 25));
  EXPECT_EQ(machine.RowText(10), Row("BAD.DAT      not copied, error 72 (disk-media error)", 3));
  EXPECT_EQ(machine.RowText(11), std::string(80, ' '));
  EXPECT_EQ(source->Names(), (Names{"BAD.DAT"}));
  EXPECT_EQ(source->FileData("BAD.DAT"), std::string(5000, 'b'));
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"GOOD.DAT"}));
}

TEST_F(ExecuteRoutineTest, CancellingTheFirstDiskPromptEndsWithStatusThree) {
  source->AddFile("ONE.DAT", "1");
  // Key 27 is Escape. Cancelling has a status of its own, apart from 0 for success and 1 for
  // problems, and leaves the source untouched.
  machine.Key(27);
  EXPECT_EQ(Execute(), 3);
  EXPECT_EQ(disks->Inserted(), -1);
  EXPECT_EQ(source->Names(), (Names{"ONE.DAT"}));
}

}  // namespace
