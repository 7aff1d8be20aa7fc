// The set of a run: the tree's order and what stays out, pieces and their
// batch file, the item limit; and what an item costs on a disk, against
// what its copy then takes there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/run/drive_queries.h"
#include "engine/run/item_copy.h"
#include "engine/set/copy_set.h"
#include "engine/set/disk_room.h"
#include "platform/fat12/fat12.h"
#include "platform/drives/image_drive.h"
#include "tests/doubles/mem_drive.h"
#include "tests/fixtures/emu_fixture.h"

namespace {

const plat::DisketteFormat& Format(const char* name) { return *plat::FindDisketteFormat(name); }

std::vector<std::string> Shown(const CopySet& set) {
  std::vector<std::string> names;
  for (int64_t i = 1; i <= set.Count(); ++i) names.push_back(set.items[i].ShownName());
  return names;
}

class CopySetTest : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    auto drive = std::make_unique<plat::MemDrive>();
    source = drive.get();
    machine.Dos().Mount(2, std::move(drive));
  }
  CopySet Build(SetOptions options, const char* pattern = "*.*", const char* format = "1.44M") {
    CopySet set;
    BuildCopySet("C:\\", pattern, options, Format(format), set);
    return set;
  }
  plat::MemDrive* source = nullptr;
};

SetOptions Tree() {
  SetOptions o;
  o.recursive = true;
  return o;
}

TEST_F(CopySetTest, ATreeIsTakenDepthFirstEachFoldersFilesBeforeItsFolders) {
  source->AddFile("B.TXT", "b")
      .AddFile("DOCS\\MANUAL.TXT", "m")
      .AddFile("DOCS\\OLD\\V1.TXT", "1")
      .AddFile("DOCS\\README.DOC", "r")
      .AddFile("A.TXT", "a")
      .AddFile("HID\\X.TXT", "x")
      .AddFile("SYSTEM\\Y.TXT", "y")
      .AddFile("SYS.TXT", "s", dos::kAttrSystem)
      .AddFile("DOT.TXT", "h", dos::kAttrHidden)
      .AddFile("TOOLS\\MAKE.EXE", "e");
  source->AddDirectory("NOTHING");
  // Hidden and system folders stay out with everything in them.
  source->SetAttributes("HID", dos::kAttrDirectory | dos::kAttrHidden);
  source->SetAttributes("SYSTEM", dos::kAttrDirectory | dos::kAttrSystem);
  CopySet set = Build(Tree());
  EXPECT_EQ(Shown(set), (std::vector<std::string>{"B.TXT", "A.TXT", "DOCS\\MANUAL.TXT", "DOCS\\README.DOC",
                                                  "DOCS\\OLD\\V1.TXT", "TOOLS\\MAKE.EXE"}));
  ASSERT_EQ(set.folders.size(), 4u);  // DOCS, DOCS\OLD, TOOLS, NOTHING
  EXPECT_EQ(set.folders[1].source_path, "DOCS\\OLD");
  EXPECT_EQ(set.folders[1].parent, 0);
  EXPECT_EQ(set.items[5].folder, 1);
  EXPECT_EQ(set.items[5].host_path, "DOCS/OLD/V1.TXT");
  EXPECT_TRUE(set.left_out.empty());
  // The pattern is for files; every folder is walked.
  CopySet texts = Build(Tree(), "*.TXT");
  EXPECT_EQ(Shown(texts), (std::vector<std::string>{"B.TXT", "A.TXT", "DOCS\\MANUAL.TXT", "DOCS\\OLD\\V1.TXT"}));
  // Without -r only the folder itself, as the catalogue takes it.
  EXPECT_EQ(Shown(Build(SetOptions{})), (std::vector<std::string>{"B.TXT", "A.TXT"}));
}

// DOS reaches 64 characters after the drive: "\" and the path. A file
// deeper than that is left out, unless --deep-paths takes it; a piece is
// measured by its own name, which may be longer than its file's.
TEST_F(CopySetTest, AFileDeeperThanDosReachesIsLeftOutUnlessDeepPathsTakeIt) {
  const std::string deep = "DIRNAME1\\DIRNAME2\\DIRNAME3\\DIRNAME4\\DIRNAME5\\DIRNAME6\\";  // "\\" and these: 55
  struct Case {
    const char* name;
    size_t size;
    bool taken;  // without --deep-paths
  };
  const Case cases[] = {
      {"ABCDE.TX", 10, true},         // 63 characters
      {"ABCDEF.TX", 10, true},        // 64
      {"ABCDEFG.TX", 10, false},      // 65
      {"ABCDEFGH.TXT", 10, false},    // 67
      {"BIG.X", 2000000, false},      // 60, and its pieces BIG.001 ... 62: taken
      {"ABCDEF.X", 2000000, false},   // 63, but its pieces ABCDEF.001 ... 65
  };
  for (const Case& c : cases) source->AddFile(deep + c.name, std::string(c.size, 'd'));
  SetOptions options = Tree();
  options.split = true;
  for (bool deep_paths : {false, true}) {
    SCOPED_TRACE(deep_paths ? "--deep-paths" : "DOS's reach");
    options.deep_paths = deep_paths;
    CopySet set = Build(options);
    std::vector<std::string> taken, left;
    for (int64_t i = 1; i <= set.Count(); ++i)
      if (!set.items[i].IsPiece() || set.items[i].piece == 1) taken.push_back(set.items[i].source_name.substr(deep.size()));
    for (const LeftOutFile& f : set.left_out) {
      EXPECT_EQ(f.reason, LeftOutReason::kTooDeep) << f.name;
      left.push_back(f.name.substr(deep.size()));
    }
    std::vector<std::string> want_taken, want_left;
    for (const Case& c : cases) (c.taken || deep_paths ? want_taken : want_left).push_back(c.name);
    // BIG.X's pieces are no deeper than DOS reaches.
    if (!deep_paths) {
      want_left.erase(std::find(want_left.begin(), want_left.end(), std::string("BIG.X")));
      want_taken.push_back("BIG.X");
    }
    std::sort(taken.begin(), taken.end());
    std::sort(want_taken.begin(), want_taken.end());
    EXPECT_EQ(taken, want_taken);
    EXPECT_EQ(left, want_left);
  }
}

TEST_F(CopySetTest, FilesLargerThanADiskAreCutIntoPiecesWithABatchFile) {
  source->AddFile("BIG.ISO", std::string(5000000, 'x'))
      .AddFile("DOCS\\HUGE.BIN", std::string(3000000, 'y'))
      .AddFile("DOCS\\HUGE.001", "a file of that name already")
      .AddFile("SMALL.TXT", "s");
  SetOptions split = Tree();
  split.split = true;
  CopySet set = Build(split);
  // 1.44M: 2847 clusters of 512 bytes; a piece leaves one for the batch
  // file, and in DOCS one more for the folder.
  const uint32_t root_piece = (2847 - 1) * 512, docs_piece = (2847 - 2) * 512;
  EXPECT_EQ(PieceBytes(Format("1.44M"), 0, 1), root_piece);
  // HUGE.BIN's pieces cannot be HUGE.001 ...: a file of the folder has
  // that name.
  std::vector<std::string> expected = {"BIG.001",          "BIG.002",          "BIG.003",          "BIG.004",
                                       "SMALL.TXT",        "DOCS\\HUGE_1.001", "DOCS\\HUGE_1.002", "DOCS\\HUGE_1.003",
                                       "DOCS\\HUGE.001"};
  ASSERT_EQ(Shown(set), expected);
  for (int k = 1; k <= 4; ++k) {
    const SetItem& piece = set.items[k];
    EXPECT_EQ(piece.piece, k);
    EXPECT_EQ(piece.pieces, 4);
    EXPECT_EQ(piece.offset, (k - 1) * root_piece);
    EXPECT_EQ(piece.size_bytes, k < 4 ? root_piece : 5000000 - 3 * root_piece);
    EXPECT_EQ(piece.file_bytes, 5000000u);
    EXPECT_EQ(piece.source_name, "BIG.ISO");
    EXPECT_EQ(piece.batch_name.empty(), k < 4);
  }
  EXPECT_EQ(set.items[4].batch_name, "BIG.BAT");
  EXPECT_EQ(set.items[4].batch_text,
            "@ECHO OFF\r\nREM Joins the pieces of BIG.ISO: copy them all into one folder first.\r\n"
            "COPY /B BIG.001+BIG.002+BIG.003+BIG.004 BIG.ISO\r\n");
  EXPECT_EQ(set.items[6].size_bytes, docs_piece);
  EXPECT_EQ(set.items[8].batch_name, "HUGE_1.BAT");
  EXPECT_EQ(set.items[8].size_bytes, 3000000 - 2 * docs_piece);
  // Without --split a file over 1,440,000 bytes stays out, as always.
  CopySet whole = Build(Tree());
  EXPECT_EQ(Shown(whole), (std::vector<std::string>{"SMALL.TXT", "DOCS\\HUGE.001"}));
  ASSERT_EQ(whole.left_out.size(), 2u);
  EXPECT_EQ(whole.left_out[1].name, "DOCS\\HUGE.BIN");
  EXPECT_EQ(whole.left_out[1].host_path, "DOCS/HUGE.BIN");
  EXPECT_EQ(whole.left_out[1].reason, LeftOutReason::kTooLarge);
}

TEST_F(CopySetTest, AFileLargerThanAnEmptyDiskOfTheFormatIsCutForIt) {
  source->AddFile("MID.DAT", std::string(800000, 'm'));
  SetOptions split;
  split.split = true;
  CopySet set = Build(split, "*.*", "720K");  // 713 clusters of 1024 bytes
  ASSERT_EQ(set.Count(), 2);
  EXPECT_EQ(set.items[1].size_bytes, (713u - 1) * 1024);
  EXPECT_EQ(set.items[2].size_bytes, 800000 - (713u - 1) * 1024);
  // Not cut where it fits a disk of the format.
  EXPECT_EQ(Build(split, "*.*", "1.44M").Count(), 1);
}

// --split cuts only a file larger than an empty disk of the format holds:
// one no larger goes whole, also above 1,440,000 bytes; in a folder the
// folder's cluster counts too.
TEST_F(CopySetTest, AFileAnEmptyDiskHoldsGoesWholeWhateverItsSize) {
  struct Case {
    const char* format;
    const char* path;
    uint32_t size;
    int items;
  } cases[] = {
      {"2.88M", "BIG.DAT", 2000000, 1},
      {"2.88M", "BIG.DAT", 2863 * 1024, 1},
      {"2.88M", "BIG.DAT", 2863 * 1024 + 1, 2},
      {"1.44M", "BIG.DAT", 1450000, 1},
      {"1.44M", "BIG.DAT", 2847 * 512, 1},
      {"1.44M", "DOCS\\BIG.DAT", 2847 * 512, 2},
      {"1.44M", "DOCS\\BIG.DAT", 2846 * 512, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.path + " " + std::to_string(c.size));
    SetUp();
    source->AddFile(c.path, std::string(c.size, 'b'));
    SetOptions split = Tree();
    split.split = true;
    CopySet set = Build(split, "*.*", c.format);
    ASSERT_EQ(set.Count(), c.items);
    EXPECT_EQ(set.items[1].IsPiece(), c.items > 1);
    EXPECT_TRUE(set.left_out.empty());
  }
}

// The pieces' base name is free of the folder's names for the batch file
// too: with the user's own BIG.BAT there, the join file would replace it
// (or be replaced) once the disks are copied into one folder.
TEST_F(CopySetTest, PiecesAvoidABatchFileOfTheirNameInTheFolder) {
  source->AddFile("BIG.BAT", "@ECHO the user's own").AddFile("BIG.DAT", std::string(3000000, 'b'));
  SetOptions split;
  split.split = true;
  CopySet set = Build(split);
  EXPECT_EQ(Shown(set), (std::vector<std::string>{"BIG.BAT", "BIG_1.001", "BIG_1.002", "BIG_1.003"}));
  EXPECT_EQ(set.items[4].batch_name, "BIG_1.BAT");
}

// The batch file done as DOS's COPY does it: each COPY /B line joins its
// sources into its target, or, without one, appends them to the first.
// COPY /B FILE+PIECE FILE is no line of it: DOS empties such a target
// before it reads it on some drives (a DOSBox folder drive), and the file
// ends up holding the last line's pieces alone.
TEST(JoinBatch, EachLineFitsCommandComAndTheLinesJoinThePiecesInOrder) {
  struct Case {
    int pieces;
    size_t lines;  // its COPY lines
  };
  for (const Case c : {Case{1, 1}, Case{4, 1}, Case{16, 2}, Case{120, 14}}) {
    const std::string text = JoinBatchText("ARCHIVE", c.pieces, "ARCHIVE.TAR");
    std::map<std::string, std::string> folder;  // name: what it holds
    std::string expected;
    for (int k = 1; k <= c.pieces; ++k) {
      char piece[24];
      std::snprintf(piece, sizeof piece, "ARCHIVE.%03d", k);
      folder[piece] = std::string(piece) + ";";
      expected += folder[piece];
    }
    size_t lines = 0;
    for (size_t at = 0, end = 0; at < text.size(); at = end + 2) {
      end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << c.pieces;
      const std::string line = text.substr(at, end - at);
      EXPECT_LE(line.size(), 127u) << line;
      if (line.rfind("COPY /B ", 0) != 0) continue;
      ++lines;
      const std::string rest = line.substr(8);
      const size_t blank = rest.find(' ');
      const std::string sources = rest.substr(0, blank);
      std::vector<std::string> names;
      for (size_t k = 0, plus = 0; k <= sources.size(); k = plus + 1) {
        plus = std::min(sources.find('+', k), sources.size());
        names.push_back(sources.substr(k, plus - k));
      }
      const std::string target = blank == std::string::npos ? names[0] : rest.substr(blank + 1);
      if (blank != std::string::npos) {
        EXPECT_EQ(std::count(names.begin(), names.end(), target), 0) << "a target among its sources: " << line;
      }
      std::string joined;
      for (const std::string& name : names) {
        ASSERT_TRUE(folder.count(name)) << line;
        joined += folder[name];
      }
      folder[target] = joined;
    }
    EXPECT_EQ(lines, c.lines) << c.pieces;
    EXPECT_EQ(folder["ARCHIVE.TAR"], expected) << c.pieces;
  }
}

// With long names the batch file names the file's own name in REM lines
// of UTF-8, each line still short enough for COMMAND.COM, the name cut
// between characters only; the COPY lines stay as they were.
TEST(JoinBatch, TheLongNameGoesInRemLinesOfUtf8) {
  struct Case {
    std::string long_name;
    std::vector<std::string> rem;  // what follows "REM Long name: " and "REM Long name goes on: "
  };
  const std::string e_acute = "\xC3\xA9";
  const Case cases[] = {
      {"", {}},
      {"Plage \xC3\xA0 Nice.jpg", {"Plage \xC3\xA0 Nice.jpg"}},
      // 112 bytes fit the first line; the 56th "é" would be cut in two.
      {std::string(111, 'x') + e_acute + "tail", {std::string(111, 'x'), e_acute + "tail"}},
      {std::string(250, 'n'), {std::string(112, 'n'), std::string(104, 'n'), std::string(34, 'n')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_name.size());
    const std::string text = JoinBatchText("PLAGEA_1", 3, "PLAGEA~1.JPG", c.long_name);
    std::vector<std::string> rem;
    std::string copies;
    for (size_t at = 0, end = 0; at < text.size(); at = end + 2) {
      end = text.find("\r\n", at);
      const std::string line = text.substr(at, end - at);
      EXPECT_LE(line.size(), 127u) << line;
      for (const char* label : {"REM Long name: ", "REM Long name goes on: "})
        if (line.rfind(label, 0) == 0) rem.push_back(line.substr(std::strlen(label)));
      if (line.rfind("COPY ", 0) == 0) copies += line + "\n";
    }
    EXPECT_EQ(rem, c.rem);
    EXPECT_EQ(copies, "COPY /B PLAGEA_1.001+PLAGEA_1.002+PLAGEA_1.003 PLAGEA~1.JPG\n");
  }
}

// A disk makes its own alias for a long name (MYHOLI~1.001 for "My
// holiday.001"), which a set cannot foresee on a used disk: a piece of a
// long-named file is named without "~" and is not turned away by one.
TEST_F(CopySetTest, APieceOfALongNamedFileTakesNoNameADiskGivesALongName) {
  std::string name;
  std::unique_ptr<dos::File> file;
  ASSERT_EQ(source->CreateLong({}, "My holiday film.mpeg", name, file), dos::kOk);
  const std::string film(2000000, 'f');
  uint32_t put = 0;
  file->WriteAt(0, film.data(), static_cast<uint32_t>(film.size()), put);
  file.reset();
  std::unique_ptr<plat::ImageDrive> disk;
  auto device = std::make_unique<plat::fat12::MemoryDevice>(plat::fat12::FormatImage(Format("1.44M"), 7));
  ASSERT_EQ(plat::ImageDrive::OnDevice(std::move(device), {}, disk), dos::kOk);
  machine.Dos().Mount(0, std::move(disk));
  int h = 0;
  ASSERT_EQ(machine.Dos().CreateLong("A:", "My holiday.001", name, h), dos::kOk);
  ASSERT_EQ(name, "MYHOLI~1.001");
  uint16_t wrote = 0;
  machine.Dos().Write(h, "x", 1, wrote);
  machine.Dos().Close(h);

  SetOptions options = Tree();
  options.long_names = options.split = true;
  CopySet set = Build(options);
  ASSERT_EQ(set.Count(), 2);
  // The first piece fills what the one-cluster file leaves.
  DiskFolders folders(machine.Dos(), set, "A:");
  CopyRecord record;
  EXPECT_EQ(CopySetItem(set, set.items[1], folders, "C:\\" + set.items[1].source_name, "A:", {}, record), 0);
  EXPECT_EQ(record.destination_name, "A:\\MYHOLI_1.001");
  dos::DirEntry kept;
  ASSERT_EQ(machine.Dos().FindLong("A:", "My holiday.001", kept), dos::kOk);
  EXPECT_EQ(kept.name, "MYHOLI~1.001");
  EXPECT_EQ(kept.size_bytes, 1u);
}

TEST_F(CopySetTest, TheItemLimitCountsTheWholeTreeAndListsEveryFilePastIt) {
  // 33 folders of 1000 files: the 32,768th file is the 768th of the last.
  for (int f = 0; f < 33; ++f)
    for (int i = 0; i < 1000; ++i) source->AddFile("F" + std::to_string(f) + "\\N" + std::to_string(i), "");
  CopySet set = Build(Tree());
  EXPECT_EQ(set.Count(), 32767);
  EXPECT_EQ(set.items[32767].ShownName(), "F32\\N766");
  ASSERT_EQ(set.left_out.size(), 233u);
  EXPECT_EQ(set.left_out[0].name, "F32\\N767");
  EXPECT_EQ(set.left_out[0].reason, LeftOutReason::kPastLimit);
  EXPECT_EQ(set.left_out.back().name, "F32\\N999");
}

}  // namespace
