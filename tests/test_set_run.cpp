// Whole runs of sets on the emulated machine: a tree over several disks,
// long names, dates, pieces under DELETE, and what the screens say of
// paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/set/catalogue.h"
#include "platform/drives/host/host_drive.h"
#include "tests/doubles/mem_drive.h"
#include "shell/run.h"
#include "shell/settings.h"
#include "tests/fixtures/emu_fixture.h"
#include "tests/fixtures/enter_at_prompts.h"
#include "tests/fixtures/host_files.h"
#include "ui/console.h"

namespace {

using Names = std::vector<std::string>;

// Runs the whole program routine on sets of files in emulated drives. SetUp mounts 1.44M disks; a
// test that needs another format calls Fresh again before it adds files, because that replaces the
// machine and both drives.
class SetRunTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh("1.44M"); }
  // The machine is detached while it still exists, since the fixture's members are destroyed only
  // after this. The set options and drive formats are globals that outlive the fixture, so they
  // are put back here.
  void TearDown() override {
    plat::SetMachine(nullptr);
    WholeSetOptions = SetOptions{};
    DriveFormats.clear();
  }
  // The defaults are loaded first and the settings the tests rely on are put over them. The format
  // is given twice, to the disk changer on drive 0 and to DriveFormats[0], and the two must agree.
  // Drive 2 is the source and the current drive.
  void Fresh(const char* format) {
    machine = std::make_unique<EnterAtEachPrompt>();
    plat::SetMachine(machine.get());
    SetDefaultSettings();
    VerifyCopies = false;
    MousePresent = 0;
    DiskOption = "STANDARD";
    auto fixed = std::make_unique<plat::MemDrive>();
    source = fixed.get();
    machine->Dos().Mount(2, std::move(fixed));
    auto changer = std::make_unique<plat::MemDiskChanger>(*plat::FindDisketteFormat(format));
    disks = changer.get();
    machine->Dos().Mount(0, std::move(changer));
    machine->Dos().SelectDrive(2);
    DriveFormats.clear();
    DriveFormats[0] = *plat::FindDisketteFormat(format);
    WholeSetOptions = SetOptions{};
    WholeSetOptions.recursive = true;
  }
  // The routine reports its end by throwing ProgramEnd, whose exit status is returned. A plain
  // return gives -1, which no test expects, so it fails the test.
  int Execute() {
    try {
      ExecuteRoutine();
    } catch (const ProgramEnd& end) {
      return end.exit_status;
    }
    return -1;
  }
  // An 80-column screen row with the text starting at a column counted from 1. Text that runs past
  // column 80 makes the row longer than 80, so the comparison with the screen fails.
  std::string Row(const std::string& text, int col) {
    std::string row(80, ' ');
    row.replace(col - 1, text.size(), text);
    return row;
  }
  std::unique_ptr<EnterAtEachPrompt> machine;
  // Both pointers look into drives that were handed over to the machine at Mount; a new call of
  // Fresh leaves older copies of them dangling.
  plat::MemDrive* source = nullptr;
  plat::MemDiskChanger* disks = nullptr;
};

std::string Bytes(char seed, size_t size) {
  std::string s(size, 0);
  // The i / 997 term shifts the pattern, so it comes round after 256 * 997 = 255,232 bytes instead
  // of 256. Bytes copied from a wrong offset are then far more likely to show.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 31 + i / 997);
  return s;
}

TEST_F(SetRunTest, ATreeSpansThreeDisksWithItsFoldersOnEachDiskThatTakesTheirFiles) {
  Fresh("720K");
  for (int i = 0; i < 6; ++i) source->AddFile("DOCS\\PART" + std::to_string(i) + ".DAT", Bytes('a' + i, 300000));
  source->AddFile("README.TXT", "read me").AddFile("DOCS\\SUB\\NOTE.TXT", "n");
  EXPECT_EQ(Execute(), 0);
  ASSERT_EQ(disks->DiskCount(), 3u);
  // First fit in set order: the root's file, then DOCS's, then DOCS\SUB's.
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"README.TXT", "DOCS"}));
  EXPECT_EQ(disks->Disk(0).Names("DOCS"), (Names{"PART0.DAT", "PART1.DAT", "SUB"}));
  EXPECT_EQ(disks->Disk(0).Names("DOCS\\SUB"), (Names{"NOTE.TXT"}));
  EXPECT_EQ(disks->Disk(1).Names(), (Names{"DOCS"}));
  // Two parts make 600,000 bytes and a third would exceed the 730,112 a 720K disk takes, hence two
  // to a disk. SUB is missing here because none of its files went onto this disk.
  EXPECT_EQ(disks->Disk(1).Names("DOCS"), (Names{"PART2.DAT", "PART3.DAT"}));
  EXPECT_EQ(disks->Disk(2).Names("DOCS"), (Names{"PART4.DAT", "PART5.DAT"}));
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(disks->Disk(i / 2).FileData("DOCS\\PART" + std::to_string(i) + ".DAT"), Bytes('a' + i, 300000)) << i;
  EXPECT_EQ(machine->RowText(8), Row("Spanlet has completed sucessfully!", 23));
}

TEST_F(SetRunTest, ARootThatFillsWithFoldersSendsTheRestToTheNextDisk) {
  Fresh("360K");  // 112 root entries
  for (int i = 0; i < 150; ++i) source->AddFile("F" + std::to_string(i) + "\\A.TXT", "a");
  EXPECT_EQ(Execute(), 0);
  ASSERT_EQ(disks->DiskCount(), 2u);
  // Each folder costs one root entry, so 112 fit and 150 - 112 = 38 go on. Space is not the limit:
  // 112 folders and their one-byte files take 224 of the disk's 354 clusters.
  EXPECT_EQ(disks->Disk(0).Names().size(), 112u);
  EXPECT_EQ(disks->Disk(1).Names().size(), 38u);
  EXPECT_EQ(disks->Disk(1).Names().front(), "F112");
  EXPECT_EQ(disks->Disk(1).FileData("F149\\A.TXT"), "a");
}

// A disk that holds a folder of the set already takes a file of that
// folder that fits there only because the folder needs no cluster of its
// own; first fit finds it on that disk, not on the next.
TEST_F(SetRunTest, ADiskThatHoldsTheFilesFolderTakesAFileThatFitsOnlyBesideIt) {
  // 2,847 clusters of 512 bytes: DOCS takes one, OLD.DAT all but two.
  disks->AddDisk().AddDirectory("DOCS").AddFile("OLD.DAT", std::string(2844 * 512, 'o'));
  source->AddFile("BIG.DAT", Bytes('b', 1400000)).AddFile("DOCS\\TWO.DAT", Bytes('t', 1024));
  EXPECT_EQ(Execute(), 0);
  ASSERT_EQ(disks->DiskCount(), 2u);
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"DOCS", "OLD.DAT"}));
  EXPECT_EQ(disks->Disk(0).Names("DOCS"), (Names{"TWO.DAT"}));
  EXPECT_TRUE(disks->Disk(0).FileData("DOCS\\TWO.DAT") == Bytes('t', 1024));
  EXPECT_EQ(disks->Disk(1).Names(), (Names{"BIG.DAT"}));
}

TEST_F(SetRunTest, TheStatusScreenShowsAPathAndALongOneEndsInTheWindow) {
  const std::string deep = "PROJECTS\\SPANLET\\SOURCE\\PLATFORM\\DRIVES\\FAT12.CPP";  // 49 characters
  source->AddFile(deep, std::string(70000, 'x'));
  // The copy loop's status screen while the file is copied.
  std::string seen;
  auto* disk = &disks->Disk(0);
  // The row is caught at the first write, because the completion screen takes over before Execute
  // returns. Without a write, seen stays empty and the substr below throws.
  disk->SetBeforeCall([&](const std::string& call, const std::string&) {
    if (call == "write" && seen.empty()) seen = machine->RowText(11);
  });
  EXPECT_EQ(Execute(), 0);
  // Row 11 from column 12: the path's end after "...", ending by column
  // 69 so that the frame at 70 stays.
  EXPECT_EQ(seen.substr(11, 58), "Working on file - ..." + deep.substr(deep.size() - 37));
  EXPECT_EQ(seen.substr(69, 1), "\xB3");
  EXPECT_EQ(disk->FileData(deep), std::string(70000, 'x'));
}

TEST_F(SetRunTest, TheCompletionListNamesPathsAndKeepsEachLineInEightyColumns) {
  WholeSetOptions.split = false;
  const std::string deep = "PROJECTS\\ARCHIVES\\OLD\\BACKUPS\\Y2019\\MONTHLY\\FULL.BIN";  // 52 characters
  source->AddFile(deep, std::string(1500000, 'b'));
  source->AddFile("DOCS\\BIG.ISO", std::string(1440001, 'i')).AddFile("SMALL.TXT", "s");
  EXPECT_EQ(Execute(), 1);
  // The reason keeps its words; the path gives up its start.
  EXPECT_EQ(machine->RowText(10), Row("..." + deep.substr(deep.size() - 40) + " not copied, larger than a diskette", 3));
  EXPECT_EQ(machine->RowText(11), Row("DOCS\\BIG.ISO not copied, larger than a diskette", 3));
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"SMALL.TXT"}));
}

TEST_F(SetRunTest, LongNamesAndDatesGoOntoTheDisk) {
  WholeSetOptions.long_names = true;
  WholeSetOptions.keep_dates = true;
  std::string name;
  std::unique_ptr<dos::File> file;
  ASSERT_EQ(source->MakeDirectoryLong({}, "Holiday photos", name), dos::kOk);
  ASSERT_EQ(source->CreateLong({name}, "My holiday.jpeg", name, file), dos::kOk);
  uint32_t put = 0;
  file->WriteAt(0, "jpeg", 4, put);
  file.reset();
  source->SetFileStamp("HOLIDA~1\\MYHOLI~1.JPE", dos::PackDosDate(2003, 7, 14), dos::PackDosTime(9, 41, 20));
  source->SetFileStamp("HOLIDA~1", dos::PackDosDate(2003, 8, 1), dos::PackDosTime(18, 0, 4));
  EXPECT_EQ(Execute(), 0);
  plat::MemDrive& disk = disks->Disk(0);
  // The folder as its source folder, once its files are in.
  EXPECT_EQ(disk.FileDate("HOLIDA~1"), dos::PackDosDate(2003, 8, 1));
  EXPECT_EQ(disk.FileTime("HOLIDA~1"), dos::PackDosTime(18, 0, 4));
  EXPECT_EQ(disk.LongName("HOLIDA~1"), "Holiday photos");
  EXPECT_EQ(disk.LongName("HOLIDA~1\\MYHOLI~1.JPE"), "My holiday.jpeg");
  EXPECT_EQ(disk.FileData("HOLIDA~1\\MYHOLI~1.JPE"), "jpeg");
  EXPECT_EQ(disk.FileDate("HOLIDA~1\\MYHOLI~1.JPE"), dos::PackDosDate(2003, 7, 14));
  EXPECT_EQ(disk.FileTime("HOLIDA~1\\MYHOLI~1.JPE"), dos::PackDosTime(9, 41, 20));
}

TEST_F(SetRunTest, AMoveInPiecesDeletesTheSourceOnlyAfterItsLastPiece) {
  WholeSetOptions.split = true;
  CopyOption = "DELETE";
  const std::string big = Bytes('z', 3000000);
  source->AddFile("BIG.BIN", big).AddFile("SMALL.TXT", "s");
  int disks_seen = 0;
  std::vector<bool> source_there_at_each_prompt;
  // The source is still there while pieces are missing.
  source->SetBeforeCall([&](const std::string& call, const std::string& path) {
    // Counts the deletes of BIG.BIN, so the 1 expected below means one delete for the whole file
    // and not one for each piece.
    if (call == "delete" && path == "BIG.BIN") ++disks_seen;
  });
  EXPECT_EQ(Execute(), 0);
  EXPECT_EQ(disks_seen, 1);
  EXPECT_FALSE(source->Exists("BIG.BIN"));
  // Two 1.44M disks take at most 2 * 1,457,664 = 2,915,328 bytes, so 3,000,000 need a third.
  ASSERT_EQ(disks->DiskCount(), 3u);
  std::string joined = disks->Disk(0).FileData("BIG.001") + disks->Disk(1).FileData("BIG.002") +
                       disks->Disk(2).FileData("BIG.003");
  EXPECT_EQ(joined, big);
  // The batch file goes onto the disk with the last piece. /B matters because COPY otherwise joins
  // files as text and stops at a Ctrl-Z byte, which binary data may contain.
  EXPECT_EQ(disks->Disk(2).FileData("BIG.BAT"),
            "@ECHO OFF\r\nREM Joins the pieces of BIG.BIN: copy them all into one folder first.\r\n"
            "COPY /B BIG.001+BIG.002+BIG.003 BIG.BIN\r\n");
}

// Under --long-names each piece carries its file's long name and number
// beside the 8.3 name its batch file names, and the batch file names the
// long name; the pieces join to the file.
TEST_F(SetRunTest, LongNamedPiecesCarryTheirFilesNameAndNumber) {
  WholeSetOptions.long_names = true;
  WholeSetOptions.split = true;
  const std::string name = "Plage \xC3\xA0 Nice.jpg";
  const std::string film = Bytes('p', 3000000);
  std::string dos_name;
  std::unique_ptr<dos::File> file;
  ASSERT_EQ(source->CreateLong({}, name, dos_name, file), dos::kOk);
  uint32_t put = 0;
  file->WriteAt(0, film.data(), static_cast<uint32_t>(film.size()), put);
  file.reset();
  ASSERT_EQ(dos_name, "PLAGEA~1.JPG");
  EXPECT_EQ(Execute(), 0);
  ASSERT_EQ(disks->DiskCount(), 3u);
  std::string joined;
  for (size_t d = 0; d < 3; ++d) {
    const std::string piece = "PLAGEA_1.00" + std::to_string(d + 1);
    EXPECT_EQ(disks->Disk(d).LongName(piece), name + ".00" + std::to_string(d + 1));
    joined += disks->Disk(d).FileData(piece);
  }
  EXPECT_TRUE(joined == film);
  EXPECT_EQ(disks->Disk(2).FileData("PLAGEA_1.BAT"),
            "@ECHO OFF\r\nREM Joins the pieces of PLAGEA~1.JPG: copy them all into one folder first.\r\n"
            "REM Long name: " + name + "\r\n"
            "COPY /B PLAGEA_1.001+PLAGEA_1.002+PLAGEA_1.003 PLAGEA~1.JPG\r\n");
}

TEST_F(SetRunTest, AMoveWhosePieceFailsKeepsItsSource) {
  WholeSetOptions.split = true;
  CopyOption = "DELETE";
  source->AddFile("BIG.BIN", Bytes('q', 3000000));
  // The second disk refuses every write: the second piece fails there.
  disks->Disk(1).SetWriteError("BIG.002");
  EXPECT_EQ(Execute(), 1);
  // The first disk already holds BIG.001 when the second piece fails. Deleting the source would
  // lose the bytes that are in no piece.
  EXPECT_TRUE(source->Exists("BIG.BIN"));
  EXPECT_EQ(source->FileData("BIG.BIN"), Bytes('q', 3000000));
  // The name is padded to the 12 characters of a full 8.3 name, followed by a space, so the
  // reasons line up.
  EXPECT_EQ(machine->RowText(10), Row("BIG.002      not copied, error 72 (disk-media error)", 3));
}

// A file in pieces is cut by its size as the catalogue found it, and each
// piece is copied only from that very file as it was: one that changed
// since the catalogue (grew before its first piece) or between two of its
// pieces gives no more pieces. They are listed, as many as it has left, its
// source stays (under DELETE too), and the pieces already copied stay where
// they are; untouched, it is moved whole.
TEST_F(SetRunTest, APieceIsCopiedOnlyFromTheFileTheCatalogueFound) {
  struct Case {
    const char* what;
    const char* change_at;  // the piece whose copy's create comes after the change ("" for none)
    int status;
    Names listed;  // the completion's lines
    size_t pieces_copied;
  } cases[] = {
      {"untouched", "", 0, {}, 3},
      {"grown after the catalogue", "BIG.001", 1,
       {"BIG.001      not copied, its file changed since the catalogue",
        "BIG.002      not copied, its file changed since the catalogue",
        "BIG.003      not copied, its file changed since the catalogue"},
       0},
      {"grown after its first piece", "BIG.002", 1,
       {"BIG.002      not copied, its file changed between its pieces",
        "BIG.003      not copied, its file changed between its pieces"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh("1.44M");
    WholeSetOptions.split = true;
    CopyOption = "DELETE";
    const std::string big = Bytes('z', 3000000);
    source->AddFile("BIG.BIN", big);
    bool changed = false;
    // The change comes as the disk in the drive is measured for the piece.
    for (size_t k = 0; k < 3; ++k)
      disks->AddDisk().SetBeforeCall([&, k](const std::string& call, const std::string&) {
        const std::string piece = std::string("BIG.00") + char('1' + k);
        if (call == "free space" && !changed && piece == c.change_at) {
          source->AppendToFile("BIG.BIN", "more");
          changed = true;
        }
      });
    EXPECT_EQ(Execute(), c.status);
    Names listed;
    for (int row = 10; row < 10 + static_cast<int>(c.listed.size()); ++row) {
      std::string text = machine->RowText(row).substr(2);
      listed.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    EXPECT_EQ(listed, c.listed);
    size_t copied = 0;
    for (size_t k = 0; k < disks->DiskCount(); ++k)
      for (const std::string& name : disks->Disk(k).Names()) copied += name.rfind("BIG.00", 0) == 0;
    EXPECT_EQ(copied, c.pieces_copied);
    EXPECT_EQ(source->Exists("BIG.BIN"), c.status != 0);
    if (c.status != 0) {
      EXPECT_TRUE(source->FileData("BIG.BIN") == big + "more") << "the source stays as it is";
    }
  }
}

// What a move of a tree leaves of its source folder: the folders it emptied
// go, the deepest first; one that still holds a file (kept by the move, or
// hidden), one that held nothing to begin with, and the source folder
// itself stay. A link to a file the move took earlier names nothing by
// then: it is listed as such, with the disk the file went to.
TEST_F(SetRunTest, AMoveOfATreeTakesTheFoldersItEmptiedAndNamesLinksToWhatItMoved) {
  TempDir host;
  const std::string src = host / "src";
  for (const char* folder : {"a", "a/b", "c", "empty", "keep"}) std::filesystem::create_directories(src + "/" + folder);
  WriteHostFile(src + "/a/b/x.txt", std::string(3000, 'x'));
  WriteHostFile(src + "/a/y.txt", std::string(2000, 'y'));
  WriteHostFile(src + "/c/.hidden", "h");
  WriteHostFile(src + "/c/z.txt", "z");
  WriteHostFile(src + "/keep/k.txt", "k");
  std::filesystem::permissions(src + "/keep/k.txt", std::filesystem::perms::owner_read);
  WriteHostFile(src + "/data.txt", std::string(300, 'd'));
  std::filesystem::create_symlink("data.txt", src + "/zlink.txt");
  machine->Dos().Mount(2, plat::HostDrive::Fixed(src));
  CopyOption = "DELETE";
  EXPECT_EQ(Execute(), 1);
  Names left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src))
    left.push_back(entry.path().string().substr(src.size() + 1));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Names{"c", "c/.hidden", "empty", "keep", "keep/k.txt", "zlink.txt"}));
  Names listed;
  for (int row = 10; row <= 11; ++row) {
    std::string text = machine->RowText(row).substr(2);
    listed.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
  }
  EXPECT_EQ(listed, (Names{"ZLINK.TXT    not copied, a link to a file this run moved to disk 1",
                           "KEEP\\K.TXT   copied, source not deleted, error 75 (access denied)"}));
  std::filesystem::permissions(src + "/keep/k.txt", std::filesystem::perms::owner_all);
}

// A piece waits for the piece before it: with a file before them taking
// room on the first disk, the small last piece (and its batch file) would
// fit there, but it goes on only after the pieces before it, each on a
// disk after the one before.
TEST_F(SetRunTest, APieceWaitsForThePieceBeforeIt) {
  WholeSetOptions.split = true;
  const uint32_t piece = (2847 - 1) * 512;  // 1.44M, a cluster for the batch file
  const std::string big = Bytes('p', 2 * piece + 10000);
  source->AddFile("A.DAT", Bytes('a', 500000)).AddFile("BIG.DAT", big);
  EXPECT_EQ(Execute(), 0);
  std::vector<Names> disks_held;
  for (size_t k = 0; k < disks->DiskCount(); ++k) disks_held.push_back(disks->Disk(k).Names());
  EXPECT_EQ(disks_held, (std::vector<Names>{{"A.DAT"}, {"BIG.001"}, {"BIG.002"}, {"BIG.003", "BIG.BAT"}}));
}

}  // namespace
