#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/disk_prep.h"
#include "platform/drives/mem_drive.h"
#include "shell/settings.h"
#include "support/recording_machine.h"
#include "ui/console.h"

namespace {

const std::string kInsert = "Insert disk into DESTINATION drive and hit <Enter>";
const std::string kHasFiles = "This disk has files on it! Do you want to use it anyway?";
const plat::DisketteFormat& k144 = *plat::FindDisketteFormat("1.44M");

// A disk that pictures row 11 of the screen whenever a file is deleted.
class WatchedDisk : public plat::MemDrive {
 public:
  WatchedDisk() : MemDrive(k144) {}
  int Delete(const dos::Path& path) override {
    const uint8_t* cells = plat::M().ScreenMemory() + 10 * 160;
    row11.assign(reinterpret_cast<const char*>(cells), 160);
    return MemDrive::Delete(path);
  }
  std::string row11;  // character and attribute bytes
};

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

  // Runs the preparation; the exit status when it ended the program, else -1.
  int Prepare(const std::string& diskOption) {
    option = diskOption;
    try {
      PrepareDestinationDisk(path, option);
    } catch (const ProgramEnd& end) {
      return end.exit_status;
    }
    return -1;
  }

  // The messages of the dialogs the user saw, in order.
  std::vector<std::string> Dialogs() const {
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

TEST_F(DiskPrepTest, StandardTakesAFullDiskWithoutAQuestion) {
  plat::MemDiskChanger& changer = MountChanger();
  changer.AddDisk().AddFile("OLD.TXT", "keep me").AddFile("BIG.DAT", std::string(1400000, 'x'));
  Enter();
  EXPECT_EQ(Prepare("STANDARD"), -1);
  EXPECT_EQ(Dialogs(), (Names{"insert"}));
  EXPECT_EQ(changer.Disk(0).Names(), (Names{"OLD.TXT", "BIG.DAT"}));
  EXPECT_TRUE(machine.Beeps().empty());
  EXPECT_EQ(path, "A:");
  EXPECT_EQ(machine.VisibleCells(), before);
}

TEST_F(DiskPrepTest, ExpertTakesAnEmptyDiskWithoutAQuestion) {
  MountChanger().AddDisk();
  Enter();
  EXPECT_EQ(Prepare("EXPERT"), -1);
  EXPECT_EQ(Dialogs(), (Names{"insert"}));
  EXPECT_TRUE(machine.Beeps().empty());
  EXPECT_EQ(path, "A:");
  EXPECT_EQ(machine.VisibleCells(), before);
}

TEST_F(DiskPrepTest, ExpertNoAsksForAnotherDisk) {
  plat::MemDiskChanger& changer = MountChanger();
  changer.AddDisk().AddFile("OLD.TXT", "keep me");
  changer.AddDisk();
  Enter();           // insert prompt
  Right(), Enter();  // "No" to the warning
  Enter();           // insert prompt again
  EXPECT_EQ(Prepare("EXPERT"), -1);
  EXPECT_EQ(Dialogs(), (Names{"insert", "has files", "insert"}));
  EXPECT_EQ(changer.Inserted(), 1);
  EXPECT_EQ(changer.Disk(0).FileData("OLD.TXT"), "keep me");
  EXPECT_EQ(machine.Beeps().size(), 1u);  // the warning's
  EXPECT_EQ(machine.VisibleCells(), before);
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

TEST_F(DiskPrepTest, NotReadyBeepsAndAsksAgain) {
  plat::MemDiskChanger& changer = MountChanger();
  changer.AddDisk().SetNotReady(true);
  changer.AddDisk().SetNotReady(true);
  changer.AddDisk();
  Enter(), Enter(), Enter();
  EXPECT_EQ(Prepare("EXPERT"), -1);
  EXPECT_EQ(Dialogs(), (Names{"insert", "insert", "insert"}));
  EXPECT_EQ(machine.Beeps().size(), 2u);
  EXPECT_EQ(changer.Inserted(), 2);
  EXPECT_EQ(machine.VisibleCells(), before);
}

TEST_F(DiskPrepTest, AnyAnswerButAcceptOnTheInsertPromptEndsTheProgram) {
  struct Case {
    const char* what;
    std::vector<plat::KeyPair> keys;
  };
  const Case cases[] = {{"Esc", {{27, 0}}}, {"No", {{0, 77}, {13, 0}}}, {"CANCEL", {{0, 75}, {13, 0}}}};
  for (const Case& c : cases) {
    plat::MemDiskChanger& changer = MountChanger();
    changer.AddDisk().AddFile("OLD.TXT", "keep me");
    for (const plat::KeyPair& k : c.keys) machine.Key(k.ascii, k.scan);
    EXPECT_EQ(Prepare("EXPERT"), 3) << c.what;
    EXPECT_EQ(changer.Inserted(), -1) << c.what;  // the drive was never checked
    EXPECT_EQ(machine.VisibleCells(), before) << c.what;
  }
}

// A used disk whose files cannot all be erased is still taken, and the
// program does not end with an error report.
TEST_F(DiskPrepTest, ExpertEraseLeavesWhatCannotBeDeleted) {
  plat::MemDiskChanger& changer = MountChanger();
  changer.AddDisk()
      .AddFile("A.TXT", "a")
      .AddFile("LOCKED.TXT", "r", dos::kAttrReadOnly)
      .AddFile("B.TXT", "b")
      .AddFile("HIDDEN.SYS", "h", dos::kAttrHidden)
      .AddDirectory("SUB");
  Enter(), Enter();
  EXPECT_EQ(Prepare("EXPERT"), -1);
  EXPECT_EQ(changer.Disk(0).Names(), (Names{"LOCKED.TXT", "HIDDEN.SYS", "SUB"}));
  EXPECT_EQ(changer.Disk(0).FileData("LOCKED.TXT"), "r");
  EXPECT_EQ(machine.VisibleCells(), before);
}

TEST_F(DiskPrepTest, ExpertDiskWithNothingToEraseIsSimplyUsed) {
  plat::MemDiskChanger& changer = MountChanger();
  changer.AddDisk().AddFile("HIDDEN.SYS", "h", dos::kAttrHidden | dos::kAttrSystem).AddDirectory("SUB");
  Enter(), Enter();
  EXPECT_EQ(Prepare("EXPERT"), -1);
  EXPECT_EQ(Dialogs(), (Names{"insert", "has files"}));
  EXPECT_EQ(changer.Inserted(), 0);
  EXPECT_EQ(changer.Disk(0).Names(), (Names{"HIDDEN.SYS", "SUB"}));
  EXPECT_EQ(machine.VisibleCells(), before);
}

TEST_F(DiskPrepTest, ExpertWriteProtectedDiskBeepsAndAsksForAnother) {
  plat::MemDiskChanger& changer = MountChanger();
  plat::MemDrive& locked = changer.AddDisk();
  locked.AddFile("OLD.TXT", "keep me");
  locked.SetWriteProtected(true);
  changer.AddDisk();
  Enter(), Enter();  // insert, accept the warning: the erase meets write protection
  Enter();           // insert prompt again
  EXPECT_EQ(Prepare("EXPERT"), -1);
  EXPECT_EQ(Dialogs(), (Names{"insert", "has files", "insert"}));
  EXPECT_EQ(machine.Beeps().size(), 2u);
  EXPECT_EQ(changer.Inserted(), 1);
  EXPECT_EQ(locked.FileData("OLD.TXT"), "keep me");
  EXPECT_EQ(machine.VisibleCells(), before);
}

}  // namespace
