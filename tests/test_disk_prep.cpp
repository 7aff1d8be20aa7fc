#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/record/run_disks.h"
#include "engine/run/disk_prep.h"
#include "engine/set/catalogue.h"
#include "platform/machine/machine.h"
#include "tests/doubles/mem_drive.h"
#include "shell/settings.h"
#include "tests/doubles/drive_doubles.h"
#include "tests/fixtures/recording_machine.h"
#include "ui/console.h"

namespace {

const std::string kInsert = "Insert disk into DESTINATION drive and hit <Enter>";
const std::string kHasFiles = "This disk has files on it! Do you want to use it anyway?";
const plat::DisketteFormat& k144 = *plat::FindDisketteFormat("1.44M");

class DiskPrepTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    MousePresent = 0;
    FillScreenWithPattern();
    before = machine.VisibleCells();
  }

  plat::MemDiskChanger& MountChanger() {
    auto changer = std::make_unique<plat::MemDiskChanger>(k144);
    plat::MemDiskChanger* raw = changer.get();
    machine.Dos().Mount(0, std::move(changer));
    return *raw;
  }

  // Runs the preparation; the exit status when it ended the program, -1
  // when it returned, -2 when it waited for more than the script holds.
  int Prepare(const std::string& diskOption, const DiskNeeds& needs = {}) {
    option = diskOption;
    try {
      PrepareDestinationDisk(path, option, needs);
    } catch (const ProgramEnd& end) {
      return end.exit_status;
    } catch (const plat::ScriptExhausted&) {
      return -2;
    }
    return -1;
  }

  // The messages of the dialogs the user saw, in order.
  std::vector<std::string> Dialogs() const { return DialogsOf(machine); }
  static std::vector<std::string> DialogsOf(const RecordingMachine& machine) {
    std::vector<std::string> out;
    for (const ScreenPicture& p : machine.WaitsOf(500)) {
      std::string row = p.Text(11, 1, 80);
      if (row.find(kInsert) != std::string::npos) out.push_back("insert");
      else if (row.find(kHasFiles) != std::string::npos) out.push_back("has files");
      else out.push_back("?");
    }
    return out;
  }

  void Right() { machine.ExtendedKey(77); }
  void Enter() { machine.Key(13); }

  std::string path = "A:\\";
  std::string option;
  std::vector<uint8_t> before;
};

using Names = std::vector<std::string>;

// Where each dialog stands and in which colours: the double-line frame's
// corners and the message row inside it.
TEST_F(DiskPrepTest, EachDialogShowsItsWindowInItsColours) {
  MountChanger().AddDisk().AddFile("OLD.TXT", "x");
  Enter(), Enter();
  ASSERT_EQ(Prepare("EXPERT"), -1);
  struct Case {
    const char* what;
    int left, right;
    uint8_t attr;
  } cases[] = {{"insert", 13, 66, 0x47}, {"has files", 10, 69, 0x57}};
  PictureList shown = machine.WaitsOf(500);
  ASSERT_EQ(shown.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const Case& c = cases[k];
    const ScreenPicture& p = shown[k];
    EXPECT_EQ(p.Char(10, c.left), 0xC9) << c.what;
    EXPECT_EQ(p.Char(10, c.right), 0xBB) << c.what;
    EXPECT_EQ(p.Char(15, c.left), 0xC8) << c.what;
    EXPECT_EQ(p.Char(15, c.right), 0xBC) << c.what;
    for (int col = c.left; col <= c.right; ++col) {
      EXPECT_EQ(p.Attr(10, col), c.attr) << c.what << " col " << col;
      EXPECT_EQ(p.Attr(11, col), c.attr) << c.what << " col " << col;
    }
  }
}

const plat::KeyPair kEnter{13, 0}, kRight{0, 77};

// One call of the preparation: the disks the changer will insert, the keys
// the user types, and what follows from them.
struct Scenario {
  const char* what;
  const char* option;
  std::function<void(plat::MemDiskChanger& disks, RecordingMachine& machine)> setup;
  std::vector<plat::KeyPair> keys;
  Names dialogs;
  size_t beeps;
  int inserted;  // the disk in the drive at the end
  Names first_disk;  // what the first disk holds at the end
};

TEST_F(DiskPrepTest, EachScenarioShowsItsDialogsAndTakesItsDisk) {
  const Scenario scenarios[] = {
      {"STANDARD takes a full disk without a question", "STANDARD",
       [](plat::MemDiskChanger& d, RecordingMachine&) {
         d.AddDisk().AddFile("OLD.TXT", "keep me").AddFile("BIG.DAT", std::string(1400000, 'x'));
       },
       {kEnter}, {"insert"}, 0, 0, {"OLD.TXT", "BIG.DAT"}},
      {"EXPERT takes an empty disk without a question", "EXPERT",
       [](plat::MemDiskChanger& d, RecordingMachine&) { d.AddDisk(); },
       {kEnter}, {"insert"}, 0, 0, {}},
      {"EXPERT, No asks for another disk", "EXPERT",
       [](plat::MemDiskChanger& d, RecordingMachine&) {
         d.AddDisk().AddFile("OLD.TXT", "keep me");
         d.AddDisk();
       },
       {kEnter, kRight, kEnter, kEnter}, {"insert", "has files", "insert"}, 1, 1, {"OLD.TXT"}},
      {"a drive not ready beeps and asks again", "EXPERT",
       [](plat::MemDiskChanger& d, RecordingMachine&) {
         d.AddDisk().SetNotReady(true);
         d.AddDisk().SetNotReady(true);
         d.AddDisk();
       },
       {kEnter, kEnter, kEnter}, {"insert", "insert", "insert"}, 2, 2, {}},
      {"EXPERT, a disk with nothing it may erase is simply used", "EXPERT",
       [](plat::MemDiskChanger& d, RecordingMachine&) {
         d.AddDisk().AddFile("HIDDEN.SYS", "h", dos::kAttrHidden | dos::kAttrSystem).AddDirectory("SUB");
       },
       {kEnter, kEnter}, {"insert", "has files"}, 1, 0, {"HIDDEN.SYS", "SUB"}},
      // Half erased, the disk takes nothing: it is not ready, and another
      // one is asked for.
      {"EXPERT, an erase stopped by a read-only file asks for another disk", "EXPERT",
       [](plat::MemDiskChanger& d, RecordingMachine&) {
         d.AddDisk()
             .AddFile("A.TXT", "a")
             .AddFile("LOCKED.TXT", "r", dos::kAttrReadOnly)
             .AddFile("B.TXT", "b")
             .AddFile("HIDDEN.SYS", "h", dos::kAttrHidden)
             .AddDirectory("SUB");
         d.AddDisk();
       },
       {kEnter, kEnter, kEnter}, {"insert", "has files", "insert"}, 2, 1, {"LOCKED.TXT", "B.TXT", "HIDDEN.SYS", "SUB"}},
      // A write-protected disk is not ready: no question of erasing it.
      {"EXPERT, a write-protected disk beeps and asks for another", "EXPERT",
       [](plat::MemDiskChanger& d, RecordingMachine&) {
         plat::MemDrive& locked = d.AddDisk();
         locked.AddFile("OLD.TXT", "keep me");
         locked.SetWriteProtected(true);
         d.AddDisk();
       },
       {kEnter, kEnter}, {"insert", "insert"}, 1, 1, {"OLD.TXT"}},
      {"STANDARD, a write-protected disk beeps and asks for another", "STANDARD",
       [](plat::MemDiskChanger& d, RecordingMachine&) {
         d.AddDisk().SetWriteProtected(true);
         d.AddDisk();
       },
       {kEnter, kEnter}, {"insert", "insert"}, 1, 1, {}},
      // Every byte free, but the root holds files: a disk in use.
      {"EXPERT, a root full of empty files is a disk with files", "EXPERT",
       [](plat::MemDiskChanger& d, RecordingMachine&) {
         plat::MemDrive& disk = d.AddDisk();
         for (int k = 0; k < 224; ++k) disk.AddFile("E" + std::to_string(k), "");
       },
       {kEnter, kEnter}, {"insert", "has files"}, 1, 0, {}},
      // Empty files use no bytes: with room left in the root the disk is
      // used as it is, its files and all.
      {"EXPERT, a disk whose only file is empty is used as it is", "EXPERT",
       [](plat::MemDiskChanger& d, RecordingMachine&) { d.AddDisk().AddFile("EMPTY.TXT", ""); },
       {kEnter}, {"insert"}, 0, 0, {"EMPTY.TXT"}},
      {"EXPERT, a root of empty files with one entry left is used as it is", "EXPERT",
       [](plat::MemDiskChanger& d, RecordingMachine&) {
         plat::MemDrive& disk = d.AddDisk();
         for (int k = 0; k < 223; ++k) disk.AddFile("E" + std::to_string(k), "");
       },
       {kEnter}, {"insert"}, 0, 0, [] {
         Names kept;
         for (int k = 0; k < 223; ++k) kept.push_back("E" + std::to_string(k));
         return kept;
       }()},
      // Enter pressed once more while a copy took long: typed before the
      // prompt shows, it does not answer it.
      {"a key typed before the prompt shows is dropped", "EXPERT",
       [](plat::MemDiskChanger& d, RecordingMachine& m) {
         d.AddDisk().AddFile("OLD.TXT", "keep me");
         d.AddDisk();
         m.TypeAhead(13);
         m.TypeAhead(13);
       },
       {kEnter, kRight, kEnter, kEnter}, {"insert", "has files", "insert"}, 1, 1, {"OLD.TXT"}},
      // ... and one typed while the disk is looked at does not answer the
      // has-files warning (nor erase the disk).
      {"a key typed before the warning shows is dropped", "EXPERT",
       [](plat::MemDiskChanger& d, RecordingMachine& m) {
         plat::MemDrive& used = d.AddDisk();
         used.AddFile("OLD.TXT", "keep me");
         used.SetBeforeCall([&m](const std::string& call, const std::string&) {
           if (call == "free space") m.TypeAhead(13);
         });
         d.AddDisk();
       },
       {kEnter, kRight, kEnter, kEnter}, {"insert", "has files", "insert"}, 1, 1, {"OLD.TXT"}},
  };
  for (const Scenario& c : scenarios) {
    RecordingMachine fresh;
    plat::SetMachine(&fresh);
    std::memcpy(fresh.ScreenMemory(), machine.ScreenMemory(), plat::kScreenBytes);
    auto owned = std::make_unique<plat::MemDiskChanger>(k144);
    plat::MemDiskChanger& changer = *owned;
    fresh.Dos().Mount(0, std::move(owned));
    c.setup(changer, fresh);
    for (const plat::KeyPair& k : c.keys) fresh.Key(k.ascii, k.scan);
    path = "A:\\";
    EXPECT_EQ(Prepare(c.option), -1) << c.what;
    EXPECT_EQ(DialogsOf(fresh), c.dialogs) << c.what;
    EXPECT_EQ(fresh.Beeps().size(), c.beeps) << c.what;
    EXPECT_EQ(changer.Inserted(), c.inserted) << c.what;
    EXPECT_EQ(changer.Disk(0).Names(), c.first_disk) << c.what;
    for (const std::string& name : c.first_disk) {
      if (name == "OLD.TXT") {
        EXPECT_EQ(changer.Disk(0).FileData(name), "keep me") << c.what;
      }
    }
    EXPECT_EQ(fresh.KeysLeft(), 0u) << c.what;
    EXPECT_EQ(path, "A:") << c.what;
    EXPECT_EQ(fresh.VisibleCells(), before) << c.what;
    plat::SetMachine(&machine);
  }
}
// A large medium's figures are clamped to what the free-space call can
// say: all of it may read as free while its root holds files with bytes.
// Those files make it a disk with files all the same; empty ones do not.
TEST_F(DiskPrepTest, ExpertAsksOfAMediumWhoseFiguresShowNoBytesUsed) {
  class ClampedMedium : public plat::MemDrive {
   public:
    int GetFreeSpace(dos::FreeSpace& space) override {
      space = {64, 0xFFFF, 512, 0xFFFF};
      return dos::kOk;
    }
  };
  for (bool withBytes : {true, false}) {
    SCOPED_TRACE(withBytes ? "a file with bytes" : "only an empty file");
    machine.pictures.clear();
    path = "A:\\";
    auto disk = std::make_unique<ClampedMedium>();
    plat::MemDrive& medium = *disk;
    medium.AddFile("EMPTY.TXT", "");
    if (withBytes) medium.AddFile("PHOTO.JPG", "jpeg bytes");
    machine.Dos().Mount(0, std::move(disk));
    machine.Key(13);
    if (withBytes) machine.ExtendedKey(77), machine.Key(13), machine.Key(27);  // No, then Esc at the prompt
    EXPECT_EQ(Prepare("EXPERT"), withBytes ? 3 : -1);
    EXPECT_EQ(Dialogs(), withBytes ? (Names{"insert", "has files", "insert"}) : (Names{"insert"}));
    EXPECT_EQ(medium.Names(), withBytes ? (Names{"EMPTY.TXT", "PHOTO.JPG"}) : (Names{"EMPTY.TXT"}));
  }
}

TEST_F(DiskPrepTest, ExpertAcceptErasesNormalFilesBehindTheEraseScreen) {
  auto disk = std::make_unique<WatchedDisk>();
  WatchedDisk& watched = *disk;
  watched.AddFile("ONE.TXT", "1").AddFile("TWO.TXT", "22", dos::kAttrArchive);
  machine.Dos().Mount(0, std::move(disk));
  Enter(), Enter();
  EXPECT_EQ(Prepare("EXPERT"), -1);
  EXPECT_EQ(Dialogs(), (Names{"insert", "has files"}));
  EXPECT_TRUE(watched.Names().empty());
  // The erase screen: yellow on black, the message centred on row 11.
  std::string row11(80, ' ');
  row11.replace(24, 29, "Please wait, Erasing files...");
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(static_cast<char>(watched.row11[(col - 1) * 2]), row11[col - 1]) << "col " << col;
    EXPECT_EQ(static_cast<uint8_t>(watched.row11[(col - 1) * 2 + 1]), 0x0E) << "col " << col;
  }
  EXPECT_EQ(machine.VisibleCells(), before);
}

// A disk that is the source folder itself (a medium mounted on it, a folder
// disk that is it) is never erased, whatever the answer: the user is asked
// for another disk.
TEST_F(DiskPrepTest, ExpertNeverErasesTheSourceFolder) {
  auto fixed = std::make_unique<plat::MemDrive>();
  plat::MemDrive& source = *fixed;
  source.AddFile("USB\\F1.DAT", "one").AddFile("USB\\F2.DAT", "two");
  machine.Dos().Mount(2, std::move(fixed));
  machine.Dos().Mount(0, std::make_unique<SourceFolderDisk>(source, dos::Path{"USB"}));
  SourcePath = "C:\\USB\\";
  Enter(), Enter();   // the insert prompt, then yes to the warning
  machine.Key(27);    // the prompt again: the user gives up
  EXPECT_EQ(Prepare("EXPERT"), 3);
  SourcePath.clear();
  EXPECT_EQ(Dialogs(), (Names{"insert", "has files", "insert"}));
  EXPECT_EQ(machine.Beeps().size(), 2u);
  EXPECT_EQ(source.FileData("USB\\F1.DAT"), "one");
  EXPECT_EQ(source.FileData("USB\\F2.DAT"), "two");
}

// Every answer to both questions under both disk options, with the disk's
// files read back after each: only the accept button on the has-files
// warning erases; any other answer there asks for another disk (here the
// user then gives up), and any answer but accept on the insert prompt ends
// the program before the drive is looked at.
enum class Answer { kAccept, kNo, kCancel, kEsc, kRightClick };

const char* NameOf(Answer a) {
  static const char* const names[] = {"accept", "No", "CANCEL", "Esc", "a right click"};
  return names[static_cast<int>(a)];
}

// Types or clicks the answer to the dialog that shows next. Keys are read
// before the mouse is looked at, so once one dialog is answered by a click,
// the later ones are too (each click well after the dialog before it).
void GiveAnswer(RecordingMachine& m, Answer a, int64_t& clickAtMs) {
  switch (a) {
    case Answer::kAccept: m.Key(13); break;
    case Answer::kNo: m.ExtendedKey(77), m.Key(13); break;
    case Answer::kCancel: m.ExtendedKey(75), m.Key(13); break;
    case Answer::kEsc: m.Key(27); break;
    case Answer::kRightClick:
      m.MouseClick(clickAtMs, 20, 5, 2);
      clickAtMs += 3000;
      break;
  }
}

TEST_F(DiskPrepTest, EveryAnswerToBothQuestionsDoesWhatItSaysToTheDisk) {
  const Answer answers[] = {Answer::kAccept, Answer::kNo, Answer::kCancel, Answer::kEsc, Answer::kRightClick};
  struct Row {
    const char* option;
    bool atWarning;  // the answer goes to the has-files warning, else to the insert prompt
    Answer answer;
  };
  std::vector<Row> rows;
  // Accepted under EXPERT, the prompt leads to the warning: its rows follow.
  for (const char* option : {"EXPERT", "STANDARD"})
    for (Answer a : answers)
      if (option != std::string("EXPERT") || a != Answer::kAccept) rows.push_back({option, false, a});
  for (Answer a : answers) rows.push_back({"EXPERT", true, a});

  const Names kept = {"OLD.TXT", "NOTES.TXT"};
  for (const Row& row : rows) {
    const std::string what = std::string(row.option) + (row.atWarning ? ", the warning: " : ", the prompt: ") +
                             NameOf(row.answer);
    RecordingMachine fresh;
    plat::SetMachine(&fresh);
    MousePresent = 1;
    std::memcpy(fresh.ScreenMemory(), machine.ScreenMemory(), plat::kScreenBytes);
    auto owned = std::make_unique<plat::MemDiskChanger>(k144);
    plat::MemDiskChanger& changer = *owned;
    fresh.Dos().Mount(0, std::move(owned));
    changer.AddDisk().AddFile("OLD.TXT", "keep me").AddFile("NOTES.TXT", "and me");

    int64_t clickAtMs = 2000;
    const bool accepted = row.answer == Answer::kAccept;
    if (row.atWarning) {
      GiveAnswer(fresh, Answer::kAccept, clickAtMs);
      GiveAnswer(fresh, row.answer, clickAtMs);
      // The prompt for another disk: the user gives up the same way.
      if (!accepted) GiveAnswer(fresh, row.answer == Answer::kRightClick ? Answer::kRightClick : Answer::kEsc, clickAtMs);
    } else {
      GiveAnswer(fresh, row.answer, clickAtMs);
    }
    path = "A:\\";
    const int ended = Prepare(row.option);

    Names dialogs = {"insert"}, files = kept;
    int status = accepted ? -1 : 3;  // STANDARD takes an accepted disk as it is
    if (row.atWarning) {
      dialogs.push_back("has files");
      if (accepted) files.clear();
      else dialogs.push_back("insert");
    }
    EXPECT_EQ(ended, status) << what;
    EXPECT_EQ(DialogsOf(fresh), dialogs) << what;
    EXPECT_EQ(changer.Inserted(), row.atWarning || accepted ? 0 : -1) << what;
    EXPECT_EQ(changer.Disk(0).Names(), files) << what;
    if (!files.empty()) {
      EXPECT_EQ(changer.Disk(0).FileData("OLD.TXT"), "keep me") << what;
      EXPECT_EQ(changer.Disk(0).FileData("NOTES.TXT"), "and me") << what;
    }
    EXPECT_EQ(fresh.KeysLeft(), 0u) << what;
    EXPECT_EQ(fresh.VisibleCells(), before) << what;
    plat::SetMachine(&machine);
  }
  MousePresent = 0;
}

// A disk found no use says why on row 25, in the prompt's colours, while
// the prompt asks for another disk; once the prompt is answered the screen
// is what it was.
TEST_F(DiskPrepTest, WhyADiskWasNoUseShowsOnRow25WhileThePromptWaits) {
  struct Case {
    const char* what;
    std::function<void(plat::MemDrive&)> first;
    std::vector<plat::KeyPair> keys;  // to the second prompt, which takes the next disk
    const char* row25;
  };
  const Case cases[] = {
      {"no disk", [](plat::MemDrive& d) { d.SetNotReady(true); }, {kEnter, kEnter},
       "A: was not ready: no disk in the drive"},
      {"an erase stopped by a read-only file",
       [](plat::MemDrive& d) { d.AddFile("OLD.TXT", "o").AddFile("LOCKED.TXT", "r", dos::kAttrReadOnly); },
       {kEnter, kEnter, kEnter}, "A: was not ready: its erase stopped at A:\\LOCKED.TXT (read-only)"},
      // Refused before the has-files question: never erased.
      {"a write-protected disk",
       [](plat::MemDrive& d) { d.AddFile("OLD.TXT", "o").SetWriteProtected(true); },
       {kEnter, kEnter}, "A: was not ready: the disk in it (DISK001) is write-protected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMachine fresh;
    plat::SetMachine(&fresh);
    std::memcpy(fresh.ScreenMemory(), machine.ScreenMemory(), plat::kScreenBytes);
    auto owned = std::make_unique<plat::MemDiskChanger>(k144);
    c.first(owned->AddDisk());
    owned->AddDisk();
    fresh.Dos().Mount(0, std::move(owned));
    for (const plat::KeyPair& k : c.keys) fresh.Key(k.ascii, k.scan);
    path = "A:\\";
    EXPECT_EQ(Prepare("EXPERT"), -1);
    PictureList prompts = fresh.WaitsOf(500);
    ASSERT_GE(prompts.size(), 2u);
    std::string row25(c.row25);
    row25.resize(80, ' ');
    EXPECT_EQ(prompts.back().Text(25, 1, 80), row25);
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(prompts.back().Attr(25, col), 0x47) << "col " << col;
    // The first prompt came before any check: row 25 as it was.
    for (int col = 1; col <= 80; ++col)
      EXPECT_EQ(prompts.front().Char(25, col), before[(24 * 80 + col - 1) * 2]) << "col " << col;
    EXPECT_EQ(fresh.VisibleCells(), before);
    plat::SetMachine(&machine);
  }
}

// EXPERT under -r erases the whole tree: every folder's files, and each
// folder emptied. What a search does not find stays: a hidden or system
// file, the folder that holds one, a hidden folder and what it holds.
// Without -r the root's files alone go, as ever.
TEST_F(DiskPrepTest, ExpertUnderATreeErasesEveryFolderButWhatIsHidden) {
  for (bool tree : {true, false}) {
    SCOPED_TRACE(tree ? "a tree" : "a folder");
    RecordingMachine fresh;
    plat::SetMachine(&fresh);
    auto owned = std::make_unique<plat::MemDiskChanger>(k144);
    owned->AddDisk()
        .AddFile("A.TXT", "a")
        .AddFile("DOCS\\B.TXT", "b")
        .AddFile("DOCS\\SUB\\C.TXT", "c")
        .AddFile("DOCS\\KEEP.SYS", "k", dos::kAttrHidden | dos::kAttrSystem)
        .AddDirectory("EMPTY")
        .AddFile("HIDDEN\\X.TXT", "x")
        .SetAttributes("HIDDEN", dos::kAttrDirectory | dos::kAttrHidden);
    plat::MemDiskChanger& changer = *owned;
    fresh.Dos().Mount(0, std::move(owned));
    fresh.Key(13), fresh.Key(13);
    path = "A:\\";
    DiskNeeds needs;
    needs.whole_tree = tree;
    EXPECT_EQ(Prepare("EXPERT", needs), -1);
    plat::MemDrive& disk = changer.Disk(0);
    EXPECT_EQ(disk.Names(), tree ? (Names{"DOCS", "HIDDEN"}) : (Names{"DOCS", "EMPTY", "HIDDEN"}));
    EXPECT_EQ(disk.Names("DOCS"), tree ? (Names{"KEEP.SYS"}) : (Names{"B.TXT", "SUB", "KEEP.SYS"}));
    EXPECT_EQ(disk.FileData("HIDDEN\\X.TXT"), "x");
    EXPECT_EQ(changer.Inserted(), 0);
    plat::SetMachine(&machine);
  }
}

TEST(DiskLabels, TheLabelAndTheTitleOfADiskOfTheRun) {
  EXPECT_EQ(DiskLabel("SET", 3), "SET 003");
  EXPECT_EQ(DiskLabel("PHOTOS7", 12), "PHOTOS7 012");
  EXPECT_EQ(DiskLabel("PHOTOS7", 1000), "PHOTOS 1000");  // eleven characters at most
  EXPECT_EQ(WantedDiskTitle(3, 0), "Spanlet: disk 3");
  EXPECT_EQ(WantedDiskTitle(3, 12), "Spanlet: disk 3 of 12");
}

// While the prompt asks for a disk the terminal's title names the disk the
// run wants, and gives the title back once it has one; each disk taken
// gets the run's label with its number. A disk that cannot take its label
// is not ready, with why on row 25, and another is asked for.
TEST_F(DiskPrepTest, TheTitleNamesTheDiskWantedAndEachDiskTakenIsLabelled) {
  RecordingMachine fresh;
  plat::SetMachine(&fresh);
  auto owned = std::make_unique<plat::MemDiskChanger>(k144);
  plat::MemDiskChanger& changer = *owned;
  changer.AddDisk();
  // A root full of empty files has no entry for the label.
  plat::MemDrive& full = changer.AddDisk();
  for (int k = 0; k < 224; ++k) full.AddFile("F" + std::to_string(k) + ".TXT", "");
  changer.AddDisk();
  fresh.Dos().Mount(0, std::move(owned));
  DiskNeeds needs;
  needs.label = "SET";
  BeginRunDisks();
  fresh.Key(13);
  path = "A:\\";
  ASSERT_EQ(Prepare("STANDARD", needs), -1);
  TakeRunDisk(path);
  fresh.Key(13), fresh.Key(13);
  ASSERT_EQ(Prepare("STANDARD", needs), -1);
  EXPECT_EQ(changer.Disk(0).Label(), "SET 001");
  EXPECT_EQ(changer.Disk(1).Label(), "");
  EXPECT_EQ(changer.Disk(2).Label(), "SET 002");
  PictureList prompts = fresh.WaitsOf(500);
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[0].title, "Spanlet: disk 1");
  EXPECT_EQ(prompts[1].title, "Spanlet: disk 2");
  EXPECT_EQ(prompts[2].title, "Spanlet: disk 2");
  std::string why = "A: was not ready: its label could not be written: its root is full";
  why.resize(80, ' ');
  EXPECT_EQ(prompts[2].Text(25, 1, 80), why);
  EXPECT_EQ(fresh.Title(), "");
  plat::SetMachine(&machine);
}

// The user gives up at the insert prompt: when the check before found the
// drive not ready, the line under the screen says why; otherwise none.
TEST_F(DiskPrepTest, GivingUpAfterANotReadyCheckLeavesWhyUnderTheScreen) {
  struct Case {
    const char* what;
    std::function<void(plat::MemDiskChanger&)> setup;
    std::vector<plat::KeyPair> keys;
    const char* line;
  };
  const Case cases[] = {
      {"at the first prompt, before any check", [](plat::MemDiskChanger& d) { d.AddDisk(); }, {{27, 0}}, ""},
      {"after a check found no disk",
       [](plat::MemDiskChanger& d) { d.AddDisk().SetNotReady(true); },
       {{13, 0}, {27, 0}}, "A: was not ready: no disk in the drive"},
      {"by No after a check found no disk",
       [](plat::MemDiskChanger& d) { d.AddDisk().SetNotReady(true); },
       {{13, 0}, {0, 77}, {13, 0}}, "A: was not ready: no disk in the drive"},
      {"after a write-protected disk",
       [](plat::MemDiskChanger& d) { d.AddDisk().SetWriteProtected(true); },
       {{13, 0}, {27, 0}}, "A: was not ready: the disk in it (DISK001) is write-protected"},
      // The last check found a disk: the user only declined it.
      {"after a disk with files was declined",
       [](plat::MemDiskChanger& d) {
         d.AddDisk().SetNotReady(true);
         d.AddDisk().AddFile("OLD.TXT", "keep me");
       },
       {{13, 0}, {13, 0}, {0, 77}, {13, 0}, {27, 0}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMachine fresh;
    plat::SetMachine(&fresh);
    auto owned = std::make_unique<plat::MemDiskChanger>(k144);
    c.setup(*owned);
    fresh.Dos().Mount(0, std::move(owned));
    for (const plat::KeyPair& k : c.keys) fresh.Key(k.ascii, k.scan);
    path = "A:\\";
    EXPECT_EQ(Prepare("EXPERT"), 3);
    EXPECT_EQ(fresh.ClosingLine(), c.line);
    EXPECT_EQ(fresh.KeysLeft(), 0u);
    plat::SetMachine(&machine);
  }
}

}  // namespace
