/*
 * Checks how a source directory becomes the catalogue a run copies from. CountSourceFiles counts
 * the matching files, the arrays are sized from that count, and FillCatalogue walks the directory
 * again to store names, sizes and copied flags. The steps share FileCount and the arrays, so they
 * have to come in that order. Build makes them in one go, while the tests that change the disk
 * between the passes call them singly.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/set/catalogue.h"
#include "platform/dos/dos.h"
#include "tests/doubles/mem_drive.h"
#include "tests/doubles/drive_doubles.h"
#include "tests/fixtures/emu_fixture.h"

namespace {

struct FileSpec {
  std::string path;
  uint32_t size_bytes;
  uint8_t attributes = 0;
};

using Entry = std::pair<std::string, int32_t>;  // name, size

class CatalogueTest : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    auto drive = std::make_unique<plat::MemDrive>();
    // The raw pointer has to be taken before the move, which leaves drive null. Drive numbers
    // count from A as 0, so 2 is C:.
    disk = drive.get();
    machine.Dos().Mount(2, std::move(drive));
  }

  void Put(const std::vector<FileSpec>& files) {
    for (const FileSpec& f : files) disk->AddFile(f.path, std::string(f.size_bytes, 'x'), f.attributes);
  }

  // Both passes as the run sequence makes them, arrays sized in between.
  std::vector<Entry> Build(const std::string& sourcePath, const std::string& pattern) {
    CountSourceFiles(sourcePath, pattern);
    MakeArrays();
    FillCatalogue(FileCount, sourcePath, pattern, FileCopied, FileNames, FileSizes);
    return Stored();
  }

  void MakeArrays() {
    // Entries are numbered from 1, hence the extra slot: three files need size 4. The -1 and 7 are
    // values a filled entry must not keep, so one that FillCatalogue passed over shows up in
    // Stored.
    FileNames.assign(FileCount + 1, "");
    FileSizes.assign(FileCount + 1, -1);
    FileCopied.assign(FileCount + 1, 7);
  }

  std::vector<Entry> Stored() {
    std::vector<Entry> entries;
    for (int64_t i = 1; i <= FileCount; ++i) {
      EXPECT_EQ(FileCopied[i], 0) << FileNames[i];
      entries.emplace_back(FileNames[i], FileSizes[i]);
    }
    return entries;
  }

  plat::MemDrive* disk = nullptr;
};

// A dropped file leaves no gap: with A, an oversized B and C, the entry after A is C.
TEST_F(CatalogueTest, KeepsTheNormalFilesUpToTheLimitInDirectoryOrder) {
  struct Case {
    const char* what;
    std::vector<FileSpec> files;
    std::string pattern;
    std::vector<Entry> expected;
  } cases[] = {
      {"a file too big between two small ones",
       {{"A", 1000}, {"B", 2000000}, {"C", 500}},
       "*.*",
       {{"A", 1000}, {"C", 500}}},
      {"the limit itself and one byte past it",
       {{"EXACT.BIN", 1440000}, {"OVER.BIN", 1440001}},
       "*.*",
       {{"EXACT.BIN", 1440000}}},
      {"the last entry too big",
       {{"ONE.TXT", 10}, {"TWO.TXT", 0}, {"BIG.DAT", 1500000}},
       "*.*",
       {{"ONE.TXT", 10}, {"TWO.TXT", 0}}},
      {"hidden and system never, read-only and archive yes",
       {{"HID.TXT", 5, dos::kAttrHidden},
        {"RO.TXT", 6, dos::kAttrReadOnly},
        {"SYS.TXT", 7, dos::kAttrSystem},
        {"ARC.TXT", 8, dos::kAttrArchive},
        {"BOTH.TXT", 9, dos::kAttrHidden | dos::kAttrSystem}},
       "*.*",
       {{"RO.TXT", 6}, {"ARC.TXT", 8}}},
      {"the empty pattern takes every normal file",
       {{"README", 3}, {"NOTES.TXT", 4}, {"HIDDEN.TXT", 5, dos::kAttrHidden}},
       "",
       {{"README", 3}, {"NOTES.TXT", 4}}},
      {"a pattern picks by extension",
       {{"A.TXT", 1}, {"B.DOC", 2}, {"C.TXT", 3}},
       "*.TXT",
       {{"A.TXT", 1}, {"C.TXT", 3}}},
      {"a pattern that matches nothing", {{"A.TXT", 1}, {"B.DOC", 2}}, "*.XYZ", {}},
      {"an empty directory", {}, "*.*", {}},
  };
  for (const Case& c : cases) {
    // Mounts an empty drive again, so that the files of the case before do not add to this one.
    SetUp();
    Put(c.files);
    EXPECT_EQ(Build("C:\\", c.pattern), c.expected) << c.what;
  }
}

TEST_F(CatalogueTest, StoresNamesWithoutTheDirectoryAndLeavesSubdirectoriesOut) {
  Put({{"GAMES\\CHESS.EXE", 300}, {"GAMES\\go.txt", 20}, {"OTHER.TXT", 1}});
  disk->AddDirectory("GAMES\\SAVES");
  EXPECT_EQ(Build("C:\\GAMES\\", "*.*"), (std::vector<Entry>{{"CHESS.EXE", 300}, {"GO.TXT", 20}}));
}

TEST_F(CatalogueTest, AMissingDirectoryOrDriveGivesNoFiles) {
  Put({{"A.TXT", 1}});
  // In turn: a directory that is not there, a drive letter with nothing mounted, and a file named
  // as if it were a directory.
  for (std::string path : {"C:\\NOWHERE\\", "Q:\\", "C:\\A.TXT\\"}) {
    FileNames.assign(1, "");
    EXPECT_EQ(Build(path, "*.*"), std::vector<Entry>{}) << path;
    EXPECT_EQ(FileCount, 0) << path;
    EXPECT_EQ(FileNames.size(), 1u) << path;
  }
}

TEST_F(CatalogueTest, AFileRemovedBetweenThePassesLeavesNoEmptyEntry) {
  Put({{"A.TXT", 10}, {"B.TXT", 20}, {"C.TXT", 30}});
  CountSourceFiles("C:\\", "*.*");
  ASSERT_EQ(FileCount, 3);
  MakeArrays();
  // The arrays hold three entries but the second pass finds two files. FileCount has to drop to 2,
  // or entry 3 would count as a file with an empty name and size -1.
  EXPECT_EQ(disk->Delete({"B.TXT"}), 0);
  FillCatalogue(FileCount, "C:\\", "*.*", FileCopied, FileNames, FileSizes);
  EXPECT_EQ(FileCount, 2);
  EXPECT_EQ(Stored(), (std::vector<Entry>{{"A.TXT", 10}, {"C.TXT", 30}}));
}

TEST_F(CatalogueTest, AFileAddedBetweenThePassesWaitsForTheNextRun) {
  Put({{"A.TXT", 10}, {"C.TXT", 30}});
  CountSourceFiles("C:\\", "*.*");
  MakeArrays();
  Put({{"B.TXT", 20}});
  FillCatalogue(FileCount, "C:\\", "*.*", FileCopied, FileNames, FileSizes);
  // The arrays were sized for two files, so a third has no slot to go into.
  ASSERT_EQ(FileCount, 2);
  EXPECT_EQ(FileNames.size(), 3u);
  EXPECT_EQ(FileNames[1], "A.TXT");
}

TEST_F(CatalogueTest, FoundFileSizeReadsTheSearchRecord) {
  Put({{"ONE.BIN", 70000}});
  ASSERT_EQ(machine.Dos().FindFirst("C:\\*.*", 0), 0);
  // 70000 does not fit in 16 bits, where it would come out as 4464, so a size cut to one word
  // fails here.
  EXPECT_EQ(FoundFileSize(), 70000u);
}

}  // namespace

namespace {

TEST_F(CatalogueTest, StoresNoMoreFilesThanARunCanCount) {
  machine.Dos().Mount(2, std::make_unique<ManyFilesDrive>(32770));
  CountSourceFiles("C:\\", "*.*");
  EXPECT_EQ(FileCount, 32770);
  MakeArrays();
  FillCatalogue(FileCount, "C:\\", "*.*", FileCopied, FileNames, FileSizes);
  // Counting is not capped, but filling stops at 32767, the largest signed 16-bit value. Names
  // start at F0, so entry i holds F(i-1): entry 32767 is F32766, and three files remain.
  EXPECT_EQ(FileCount, 32767);
  EXPECT_EQ(FileNames[32767], "F32766");
  // The files past the limit are named, so the run can list them.
  std::vector<std::string> leftOut;
  for (const LeftOutFile& file : FilesLeftOut) {
    EXPECT_EQ(file.reason, LeftOutReason::kPastLimit) << file.name;
    leftOut.push_back(file.name);
  }
  EXPECT_EQ(leftOut, (std::vector<std::string>{"F32767", "F32768", "F32769"}));
}

}  // namespace
