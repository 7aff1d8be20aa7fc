// A disk of this very run put back in the drive: whole runs on the emulated
// machine in which the next disk is one the run has filled already (a
// diskette copied from it with dd, sharing its serial), under both disk
// options and both copy options. It is never erased, never asked about and
// never written: a beep and the prompt again, as for a drive without a
// disk, and a run given up there says why.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/set/catalogue.h"
#include "tests/doubles/mem_drive.h"
#include "shell/run.h"
#include "shell/settings.h"
#include "tests/fixtures/dialog_keys.h"
#include "tests/fixtures/prompt_dialogs.h"
#include "tests/fixtures/recording_machine.h"
#include "ui/console.h"

namespace {

using Names = std::vector<std::string>;

std::string Content(char seed, size_t size) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 4099);
  return s;
}

class RunDisksTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // A machine of its own for each case: its pictures and beeps start anew.
  void Fresh() {
    owned = std::make_unique<DialogKeys<RecordingMachine>>();
    plat::SetMachine(owned.get());
    SetDefaultSettings();
    MousePresent = 0;
    auto fixed = std::make_unique<plat::MemDrive>();
    source = fixed.get();
    owned->Dos().Mount(2, std::move(fixed));
    auto changer = std::make_unique<plat::MemDiskChanger>(*plat::FindDisketteFormat("720K"));
    disks = changer.get();
    owned->Dos().Mount(0, std::move(changer));
    owned->Dos().SelectDrive(2);
    // A 720K disk takes one of them: each goes on a disk of its own.
    source->AddFile("A.DAT", Content('a', 400000));
    source->AddFile("B.DAT", Content('b', 400000));
  }
  void TearDown() override { plat::SetMachine(nullptr); }

  int Execute() {
    try {
      ExecuteRoutine();
    } catch (const ProgramEnd& end) {
      return end.exit_status;
    } catch (const plat::ScriptExhausted&) {
      return -2;
    }
    return -1;
  }

  // The dialogs the user saw, in order.
  Names Dialogs() const { return PromptDialogs(*owned); }

  std::unique_ptr<RecordingMachine> owned;
  plat::MemDrive* source = nullptr;
  plat::MemDiskChanger* disks = nullptr;
};

// The second disk inserted is a copy of the first (its serial and its
// file); the third is a fresh one.
TEST_F(RunDisksTest, ADiskThatTookFilesOfTheRunIsNeverTakenAgain) {
  struct Case {
    const char* disk_option;
    const char* copy_option;
  } cases[] = {{"EXPERT", "DELETE"}, {"EXPERT", "NO DELETE"}, {"STANDARD", "DELETE"}, {"STANDARD", "NO DELETE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.disk_option) + ", " + c.copy_option);
    Fresh();
    DiskOption = c.disk_option;
    CopyOption = c.copy_option;
    disks->AddDisk().SetDiskVolume("1111-AAAA");
    disks->AddDisk().SetDiskVolume("1111-AAAA").AddFile("A.DAT", Content('a', 400000));
    disks->AddDisk().SetDiskVolume("2222-BBBB");
    for (int k = 0; k < 3; ++k) owned->Key(13);
    EXPECT_EQ(Execute(), 0);
    EXPECT_EQ(Dialogs(), (Names{"insert", "insert", "insert"}));
    EXPECT_EQ(owned->Beeps().size(), 1u);
    EXPECT_EQ(disks->Disk(0).Names(), Names{"A.DAT"});
    EXPECT_EQ(disks->Disk(1).Names(), Names{"A.DAT"}) << "the copy is as it was";
    EXPECT_EQ(disks->Disk(1).FileData("A.DAT"), Content('a', 400000));
    EXPECT_EQ(disks->Disk(2).Names(), Names{"B.DAT"});
    EXPECT_EQ(source->Names().empty(), std::string(c.copy_option) == "DELETE");
  }
}

// Given up at the prompt that follows, the run leaves a line under the
// screen that says which disk it was; what the moves put on the first disk
// is all there, their sources gone, and the file still to copy kept.
TEST_F(RunDisksTest, ARunGivenUpAfterItSaysWhichDiskOfTheRunItWas) {
  CopyOption = "DELETE";
  disks->AddDisk().SetDiskVolume("1111-AAAA");
  disks->AddDisk().SetDiskVolume("1111-AAAA").AddFile("A.DAT", Content('a', 400000));
  owned->Key(13), owned->Key(13), owned->Key(27);
  EXPECT_EQ(Execute(), kExitUserEnded);
  EXPECT_EQ(Dialogs(), (Names{"insert", "insert", "insert"}));
  EXPECT_EQ(owned->ClosingLine(),
            "A: was not ready: the disk in it is disk 1 of this run (1111-AAAA), which is never taken twice");
  EXPECT_EQ(disks->Disk(0).FileData("A.DAT"), Content('a', 400000));
  EXPECT_EQ(source->Names(), Names{"B.DAT"});
}

// A disk without a volume (a medium of another file system, a fixed disk)
// is known by its medium and a file the run put there: the medium left in
// at the next prompt is refused; another one of that name, without that
// file, is a disk of its own.
TEST_F(RunDisksTest, ADiskWithoutAVolumeIsKnownByItsMediumAndTheRunsFile) {
  class OneSlot : public plat::MemDiskChanger {
   public:
    using MemDiskChanger::MemDiskChanger;
    std::string MediumName() override { return "/media/stick"; }
  };
  auto changer = std::make_unique<OneSlot>(*plat::FindDisketteFormat("720K"));
  disks = changer.get();
  owned->Dos().Mount(0, std::move(changer));
  disks->AddDisk();
  disks->AddDisk().AddFile("A.DAT", Content('a', 400000));  // the first, as the run left it
  disks->AddDisk().AddFile("A.DAT", Content('x', 100));     // another stick with a file of that name
  for (int k = 0; k < 3; ++k) owned->Key(13);
  DiskOption = "STANDARD";
  EXPECT_EQ(Execute(), 0);
  EXPECT_EQ(owned->Beeps().size(), 1u);
  EXPECT_EQ(disks->Disk(1).Names(), Names{"A.DAT"});
  EXPECT_EQ(disks->Disk(2).Names(), (Names{"A.DAT", "B.DAT"}));
}

// A disk an earlier run of the record moved files to holds the only copy
// of them: a later run never erases it nor writes to it, under EXPERT as
// under STANDARD, whatever kind of disk it is; a copy of it made with dd
// (its volume and files) neither. Known by its volume, or without one by
// its medium, and in both cases by a moved file still on it: a disk that no
// longer holds one is a disk like any other.
TEST_F(RunDisksTest, ADiskAnEarlierRunMovedFilesToIsNeverErasedNorWritten) {
  class OneSlot : public plat::MemDiskChanger {
   public:
    using MemDiskChanger::MemDiskChanger;
    std::string MediumName() override { return "/media/stick"; }
  };
  struct Case {
    const char* what;
    const char* volume;  // of the disk put in first
    bool stick;          // a volume-less medium at /media/stick
    std::string file;    // what it holds
    const char* disk_option;
    bool refused;
  } cases[] = {
      // A copy made with dd has its volume and files: to the run it is
      // that disk.
      {"the disk of the move, or a dd copy of it", "1111-AAAA", false, "OLD.DAT", "EXPERT", true},
      {"the same under STANDARD", "1111-AAAA", false, "OLD.DAT", "STANDARD", true},
      {"its volume without the moved file", "1111-AAAA", false, "NEW.DAT", "EXPERT", false},
      {"a disk of another volume", "3333-CCCC", false, "OLD.DAT", "EXPERT", false},
      {"a stick of the move", "", true, "OLD.DAT", "EXPERT", true},
      {"another stick at that place", "", true, "NEW.DAT", "EXPERT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    if (c.stick) {
      auto changer = std::make_unique<OneSlot>(*plat::FindDisketteFormat("720K"));
      disks = changer.get();
      owned->Dos().Mount(0, std::move(changer));
    }
    plat::ManifestEntry moved;
    moved.run = "2026-12-22T09:27:20+01:00";
    moved.disk = 1;
    moved.medium = c.stick ? "/media/stick" : "DISK001.IMG";
    moved.volume = c.stick ? "" : "1111-AAAA";
    moved.dos_name = "OLD.DAT";
    moved.bytes = 300;
    moved.result = "moved";
    EarlierMoves = {moved};
    DiskOption = c.disk_option;
    disks->AddDisk().SetDiskVolume(c.volume).AddFile(c.file, Content('o', 300));
    for (int k = 0; k < 4; ++k) owned->Key(13);
    const int status = Execute();
    EarlierMoves.clear();
    EXPECT_EQ(status, 0);
    if (c.refused) {
      EXPECT_EQ(disks->Disk(0).Names(), Names{c.file});
      EXPECT_EQ(disks->Disk(0).FileData(c.file), Content('o', 300));
      EXPECT_EQ(disks->Disk(1).Names(), Names{"A.DAT"});
      EXPECT_EQ(Dialogs(), (Names{"insert", "insert", "insert"}));
    } else {
      EXPECT_EQ(Dialogs()[1], std::string(c.disk_option) == "EXPERT" ? "has files" : "insert");
      EXPECT_EQ(disks->Disk(0).Names(), Names{"A.DAT"});
    }
  }
}

// While the prompt asks for another disk, row 25 says why that one was
// no use, in words that fit the row; given up there, the run says it in
// full under its screen.
TEST_F(RunDisksTest, ARunGivenUpAtADiskOfAMoveSaysWhichRunMovedFilesThere) {
  plat::ManifestEntry moved;
  moved.run = "2026-12-22T09:27:20+01:00";
  moved.disk = 2;
  moved.volume = "1111-AAAA";
  moved.dos_name = "DOCS\\OLD.DAT";
  moved.bytes = 300;
  moved.result = "moved";
  EarlierMoves = {moved};
  disks->AddDisk().SetDiskVolume("1111-AAAA").AddFile("DOCS\\OLD.DAT", Content('o', 300));
  owned->Key(13), owned->Key(27);
  EXPECT_EQ(Execute(), kExitUserEnded);
  EarlierMoves.clear();
  const std::string why =
      "A: was not ready: the disk in it is disk 2 of the run of 2026-12-22T09:27:20+01:00 (1111-AAAA), which "
      "moved files there: it is never erased nor written";
  EXPECT_EQ(owned->ClosingLine(), why);
  PictureList prompts = owned->WaitsOf(500);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts.back().Text(25, 1, 80),
            "A: not ready: disk 2 of the 2026-12-22 09:27:20 move, never written: 1111-AAAA  ");
  EXPECT_EQ(disks->Disk(0).FileData("DOCS\\OLD.DAT"), Content('o', 300));
}

}  // namespace
