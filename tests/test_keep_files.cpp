// A run onto a disk that already holds files (the disk option STANDARD, or
// a disk an earlier move filled) never replaces one of them, on every kind
// of drive: a made-up name (the alias of a host name that is no 8.3 name)
// takes the next alias the disk does not hold, and a file whose own name is
// on the disk goes to the next disk, or, where every disk is that one disk,
// is listed as not copied after the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/record/run_record.h"
#include "engine/run/copy_loop.h"
#include "engine/run/disk_prep.h"
#include "engine/set/catalogue.h"
#include "platform/drives/device_drive.h"
#include "platform/fat12/fat12.h"
#include "platform/drives/folder_changer.h"
#include "platform/drives/host/host_drive.h"
#include "platform/drives/image_changer.h"
#include "platform/machine/emulated.h"
#include "platform/record/manifest.h"
#include "shell/settings.h"
#include "tests/fixtures/dialog_keys.h"
#include "tests/fixtures/disk_images.h"
#include "tests/fixtures/host_files.h"
#include "ui/console.h"
#include "tests/doubles/medium_doubles.h"

namespace fat = plat::fat12;
using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

namespace {

const plat::DisketteFormat& Format144() { return *plat::FindDisketteFormat("1.44M"); }

using DialogKeysMachine = DialogKeys<plat::EmulatedMachine>;

// An image holding files, as an earlier run or another program left it.
Bytes ImageWith(const std::vector<std::pair<std::string, std::string>>& files) {
  return ImageWithFiles(Format144(), 0x1234ABCD, files);
}

// The files of an image, by name, in directory order.
std::vector<std::pair<std::string, std::string>> ImageFiles(const Bytes& image) {
  fat::MemoryDevice device(image);
  std::unique_ptr<fat::Volume> v;
  std::vector<std::pair<std::string, std::string>> files;
  if (fat::Volume::Open(device, nullptr, v) != dos::kOk) return files;
  for (const fat::Entry& e : v->ListRoot()) {
    std::string data(e.record.size_bytes, '\0');
    uint32_t got = 0;
    v->Read(e.slot, 0, data.data(), e.record.size_bytes, got);
    files.emplace_back(e.name, data);
  }
  return files;
}

std::vector<std::pair<std::string, std::string>> FolderFiles(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) files.emplace_back(name, ReadHostText(dir + "/" + name));
  return files;
}

using Files = std::vector<std::pair<std::string, std::string>>;

class KeepFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMachine(&machine);
    MousePresent = 0;
    std::filesystem::create_directory(dir / "src");
    WriteHostFile(dir / "src/My holiday 2.jpeg", std::string("the new holiday"));
    WriteHostFile(dir / "src/README.TXT", std::string("the new readme"));
    machine.Dos().Mount(2, plat::HostDrive::Fixed(dir / "src"));
    machine.Dos().SelectDrive(2);
  }
  void TearDown() override { plat::SetMachine(nullptr); }

  // The run with the user's disk option and copy option, Enter at each of
  // the prompts given (and Esc at the one after, with cancel); the exit
  // status, or -1 when the loop returned.
  int Run(const std::string& copyOption, int prompts, bool cancel = false) {
    for (int k = 0; k < prompts; ++k) machine.Key(13);
    if (cancel) machine.Key(27);
    SourcePath = "C:\\";
    DestinationPath = "A:\\";
    std::string copy = copyOption, disk = "STANDARD", pattern = "*.*";
    CountSourceFiles(SourcePath, pattern);
    FileNames.assign(FileCount + 1, "");
    FileSizes.assign(FileCount + 1, 0);
    FileCopied.assign(FileCount + 1, 0);
    FillCatalogue(FileCount, SourcePath, pattern, FileCopied, FileNames, FileSizes);
    try {
      // The run sequence's own steps around the first disk.
      BeginRunRecord();
      PrepareDestinationDisk(DestinationPath, disk);
      RecordDiskTaken(DestinationPath);
      RunCopyLoop(FileCount, FileNames, FileSizes, FileCopied, SourcePath, DestinationPath, copy, disk, problems);
      FlushDestination(DestinationPath);
    } catch (const ProgramEnd& end) {
      return end.exit_status;
    } catch (const plat::ScriptExhausted&) {
      ADD_FAILURE() << "more prompts than expected: files " << FileCount << " beeps " << machine.Beeps().size() << " problems " << problems.size();
      return -2;
    }
    EXPECT_EQ(machine.KeysLeft(), 0u) << "fewer prompts than expected";
    return -1;
  }

  TempDir dir;
  DialogKeysMachine machine;
  std::vector<FileProblem> problems;
};

}  // namespace

TEST_F(KeepFilesTest, NoFileOnTheDiskIsReplacedOnAnyKindOfDrive) {
  // The disk already holds the first holiday picture of an earlier move
  // (MYHOLI~1.JPE, its source long gone) and a README.TXT of its own. The
  // new picture is MYHOLI~1.JPE on the source too.
  const Files before_image = {{"MYHOLI~1.JPE", "the old holiday"}, {"README.TXT", "the old readme"}};
  struct Case {
    const char* what;
    std::function<void()> mount;           // puts drive A in place, with the disk that holds files
    std::function<Files()> first_disk;     // its files at the end
    std::function<Files()> second_disk;    // what the next disk got (empty: there is none)
    Files first_after;
    bool same_disk_every_time;  // a fixed disk or a diskette that stays in
  };
  Bytes medium;
  const Files after_image = {{"MYHOLI~1.JPE", "the old holiday"},
                             {"README.TXT", "the old readme"},
                             {"MYHOLI~2.JPE", "the new holiday"}};
  // On a host folder the old picture keeps its host name, which it shows
  // as MYHOLI~1.JPE; the copy's host name is the name the disk shows.
  const Files before_folder = {{"My holiday.jpeg", "the old holiday"}, {"README.TXT", "the old readme"}};
  const Files after_folder = {{"MYHOLI~2.JPE", "the new holiday"},
                              {"My holiday.jpeg", "the old holiday"},
                              {"README.TXT", "the old readme"}};
  auto make_folder = [&](const std::string& path) {
    std::filesystem::create_directories(path);
    for (const auto& [name, data] : before_folder) WriteHostFile(path + "/" + name, data);
  };
  const Case cases[] = {
      {"images",
       [&] {
         std::filesystem::create_directories(dir / "A");
         WriteHostFile(dir / "A/DISK001.IMG", ImageWith(before_image));
         machine.Dos().Mount(0, plat::MakeImageChanger(dir / "A", Format144()));
       },
       [&] { return ImageFiles(ReadHostFile(dir / "A/DISK001.IMG")); },
       [&] { return ImageFiles(ReadHostFile(dir / "A/DISK002.IMG")); }, after_image, false},
      {"folders",
       [&] {
         make_folder(dir / "A/DISK001");
         machine.Dos().Mount(0, std::make_unique<plat::FolderChanger>(dir / "A", Format144()));
       },
       [&] { return FolderFiles(dir / "A/DISK001"); }, [&] { return FolderFiles(dir / "A/DISK002"); },
       after_folder, false},
      {"device",
       [&] {
         medium = ImageWith(before_image);
         machine.Dos().Mount(0, std::make_unique<plat::DeviceDrive>([&](std::unique_ptr<plat::Medium>& m) {
           m = std::make_unique<HeldMedium>(medium);
           return static_cast<int>(dos::kOk);
         }));
       },
       [&] { return ImageFiles(medium); }, nullptr, after_image, true},
      {"fixed",
       [&] {
         make_folder(dir / "A");
         machine.Dos().Mount(0, plat::HostDrive::Fixed(dir / "A"));
       },
       [&] { return FolderFiles(dir / "A"); }, nullptr, after_folder, true},
  };
  for (const char* copyOption : {"NO DELETE", "DELETE"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + copyOption);
      std::filesystem::remove_all(dir / "A");
      WriteHostFile(dir / "src/My holiday 2.jpeg", std::string("the new holiday"));
      WriteHostFile(dir / "src/README.TXT", std::string("the new readme"));
      problems.clear();
      c.mount();
      // The second prompt: for the next disk, or for the same one again,
      // which has taken a file of this run: it is no disk for the run (a
      // beep), and the user gives up.
      const size_t beeps = machine.Beeps().size();
      EXPECT_EQ(Run(copyOption, 2, c.same_disk_every_time), c.same_disk_every_time ? kExitUserEnded : -1);
      EXPECT_EQ(c.first_disk(), c.first_after);
      bool move = std::string(copyOption) == "DELETE";
      EXPECT_EQ(std::filesystem::exists(dir / "src/My holiday 2.jpeg"), !move);
      if (c.same_disk_every_time) {
        EXPECT_TRUE(problems.empty());
        EXPECT_EQ(machine.Beeps().size(), beeps + 1);
        EXPECT_TRUE(std::filesystem::exists(dir / "src/README.TXT"));
      } else {
        EXPECT_TRUE(problems.empty());
        EXPECT_EQ(c.second_disk(), (Files{{"README.TXT", "the new readme"}}));
        EXPECT_EQ(std::filesystem::exists(dir / "src/README.TXT"), !move);
      }
    }
  }
}

TEST_F(KeepFilesTest, TheRecordNamesTheFileAsTheDiskHoldsIt) {
  std::filesystem::create_directories(dir / "A");
  WriteHostFile(dir / "A/DISK001.IMG", ImageWith({{"MYHOLI~1.JPE", "the old holiday"}}));
  machine.Dos().Mount(0, plat::MakeImageChanger(dir / "A", Format144()));
  plat::ManifestFile manifest;
  ASSERT_EQ(manifest.Open(dir / "disks.csv"), "");
  plat::SetActiveManifest(&manifest);
  BeginRunRecord();
  std::filesystem::remove(dir / "src/README.TXT");
  EXPECT_EQ(Run("NO DELETE", 1), -1);
  manifest.Release();
  plat::SetActiveManifest(nullptr);
  std::string csv = ReadHostText(dir / "disks.csv");
  EXPECT_NE(csv.find(",MYHOLI~2.JPE,My holiday 2.jpeg,15,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("MYHOLI~1.JPE"), std::string::npos) << csv;
}
