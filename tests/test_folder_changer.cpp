// The folder disk changer: the disk sequence, diskette accounts of folder
// disks and their root directory limit, in real temporary directories.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/drives/folder_changer.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an emulated DOS and a temporary directory. The changer works below dir, so a
// test can prepare disks there as folders before mounting and look at the host's files afterwards.
class FolderChangerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/spanlet-folders-XXXXXX";
    base = mkdtemp(tmpl);
    dir = base / "floppies" / "A";
  }
  void TearDown() override { fs::remove_all(base); }
  // Does not insert a disk: that takes a ResetDisk. The path is the same folder as dir.
  void MountA(const plat::DisketteFormat& format) {
    dos.Mount(0, std::make_unique<plat::FolderChanger>((base / "floppies").string() + "/A", format));
  }
  int64_t FreeBytes() {
    dos::FreeSpace s;
    // GetFreeSpace counts drives from 1, whereas Mount, ResetDisk and VerifySector count from 0;
    // both numbers mean A: here.
    EXPECT_EQ(dos.GetFreeSpace(1, s), 0);
    // Widened before multiplying, so that the product is worked out in 64 bits.
    return int64_t{s.bytes_per_sector} * s.sectors_per_cluster * s.available_clusters;
  }
  // Returns how many bytes were taken, which is fewer than asked when the disk fills, although the
  // write still reports success. The size must fit in 16 bits.
  uint16_t WriteFile(const std::string& path, size_t size_bytes) {
    int h = 0;
    EXPECT_EQ(dos.Create(path, h), 0) << path;
    std::string data(size_bytes, 'd');
    uint16_t put = 0;
    EXPECT_EQ(dos.Write(h, data.data(), static_cast<uint16_t>(size_bytes), put), 0);
    dos.Close(h);
    return put;
  }
  fs::path base, dir;
  dos::Services dos;
};

TEST_F(FolderChangerTest, EachResetInsertsTheNextDisk) {
  // Made before mounting, to show that the second reset takes an existing folder with its contents
  // instead of emptying it.
  fs::create_directories(dir / "DISK002");
  std::ofstream(dir / "DISK002" / "old.txt") << "left over";
  MountA(*plat::FindDisketteFormat("1.44M"));
  EXPECT_NE(dos.VerifySector(0), 0) << "no disk before the first check";
  int h = 0;
  EXPECT_EQ(dos.Create("A:\\X.TXT", h), dos::kNotReady);

  dos.ResetDisk(0);
  EXPECT_TRUE(fs::is_directory(dir / "DISK001"));
  EXPECT_EQ(dos.VerifySector(0), 0);
  WriteFile("A:\\ONE.TXT", 3);
  EXPECT_TRUE(fs::exists(dir / "DISK001" / "ONE.TXT"));

  dos.ResetDisk(0);
  ASSERT_EQ(dos.FindFirst("A:\\*.*", 0), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(dos.Dta() + dos::kDtaName), "OLD.TXT") << "used as it is";
  // OLD.TXT is the only entry: ONE.TXT stayed behind on DISK001.
  EXPECT_EQ(dos.FindNext(), dos::kNoMoreFiles);

  dos.ResetDisk(0);
  EXPECT_TRUE(fs::is_empty(dir / "DISK003"));
}

TEST_F(FolderChangerTest, FreeBytesOfTheDisketteFormat) {
  // Files use whole clusters. At 512 bytes each, 1000 and 512 bytes take 2 + 1 of the 2847
  // clusters; on the 720K disk, with 1024 bytes each, 1025 bytes take 2 of 713. The total stays
  // the same whatever is stored.
  struct Case {
    const char* format;
    std::vector<size_t> files;
    int64_t free_bytes, total_bytes;
  } cases[] = {
      {"1.44M", {}, 1457664, 1457664},
      {"1.44M", {1000, 512}, (2847 - 3) * 512, 1457664},
      {"720K", {}, 713 * 1024, 713 * 1024},
      {"720K", {1025}, 711 * 1024, 713 * 1024},
      {"1.2M", {}, 2371 * 512, 2371 * 512},
  };
  for (const Case& c : cases) {
    // Removes the disks of the round before, whose files would otherwise count against this one.
    fs::remove_all(base / "floppies");
    MountA(*plat::FindDisketteFormat(c.format));
    dos.ResetDisk(0);
    for (size_t i = 0; i < c.files.size(); ++i) WriteFile("A:F" + std::to_string(i), c.files[i]);
    EXPECT_EQ(FreeBytes(), c.free_bytes) << c.format << " with " << c.files.size() << " files";
    dos::FreeSpace s;
    dos.GetFreeSpace(1, s);
    EXPECT_EQ(int64_t{s.bytes_per_sector} * s.sectors_per_cluster * s.total_clusters, c.total_bytes) << c.format;
    dos::DriveData data;
    ASSERT_EQ(dos.GetDriveData(1, data), 0);
    EXPECT_EQ(data.media_word, plat::FindDisketteFormat(c.format)->media) << c.format;
  }
}

TEST_F(FolderChangerTest, WritesStopAtTheLastCluster) {
  plat::DisketteFormat tiny = *plat::FindDisketteFormat("1.44M");
  // Four clusters of 512 bytes make 2048. A.DAT's 1000 bytes use two of them, so only 1024 of
  // B.DAT's 2000 bytes fit.
  tiny.data_clusters = 4;
  MountA(tiny);
  dos.ResetDisk(0);
  EXPECT_EQ(WriteFile("A:\\A.DAT", 1000), 1000);
  EXPECT_EQ(WriteFile("A:\\B.DAT", 2000), 1024);
  EXPECT_EQ(fs::file_size(dir / "DISK001" / "B.DAT"), 1024u);
  EXPECT_EQ(FreeBytes(), 0);
}

TEST_F(FolderChangerTest, RootDirectoryHoldsTheFormatsEntries) {
  fs::create_directories(dir / "DISK001");
  // With these 111 files LAST is entry 112 and fills the root. ONEMORE is then refused, but F7 can
  // still be created because it already has an entry.
  for (int i = 0; i < 111; ++i) std::ofstream(dir / "DISK001" / ("F" + std::to_string(i)));
  MountA(*plat::FindDisketteFormat("720K"));
  dos.ResetDisk(0);
  int h = 0;
  ASSERT_EQ(dos.Create("A:\\LAST", h), 0);
  dos.Close(h);
  EXPECT_EQ(dos.Create("A:\\ONEMORE", h), dos::kCannotMakeEntry);
  EXPECT_FALSE(fs::exists(dir / "DISK001" / "ONEMORE"));
  ASSERT_EQ(dos.Create("A:\\F7", h), 0) << "an existing file is truncated";
  dos.Close(h);
}

// The root is full with the format's entries, whatever they hold (here
// empty files, which use no clusters); one fewer leaves room.
TEST_F(FolderChangerTest, TheRootIsFullWithTheFormatsEntries) {
  for (int files : {1, 111, 112}) {
    SCOPED_TRACE(std::to_string(files) + " empty files");
    fs::remove_all(dir);
    fs::create_directories(dir / "DISK001");
    for (int i = 0; i < files; ++i) std::ofstream(dir / "DISK001" / ("F" + std::to_string(i)));
    MountA(*plat::FindDisketteFormat("720K"));
    dos.ResetDisk(0);
    // The limit is tested from both sides: 111 files leave one entry free, 112 leave none.
    EXPECT_EQ(dos.RootFull(1), files == 112);
    EXPECT_EQ(FreeBytes(), 730112) << "empty files use no bytes";
  }
}

}  // namespace

namespace {

// A DISKnnn that is a link to a folder elsewhere is no disk: not ready, and
// nothing there is listed, written or erased; the next disk is a disk.
TEST_F(FolderChangerTest, ADiskThatIsALinkIsNoDisk) {
  fs::create_directories(dir);
  fs::create_directories(base / "elsewhere");
  std::ofstream(base / "elsewhere" / "kept.txt") << "kept";
  fs::create_directory_symlink(base / "elsewhere", dir / "DISK001");
  MountA(*plat::FindDisketteFormat("1.44M"));
  dos.ResetDisk(0);
  EXPECT_NE(dos.VerifySector(0), 0);
  EXPECT_NE(dos.FindFirst("A:\\*.*", 0), 0);
  int h = 0;
  EXPECT_NE(dos.Create("A:\\NEW.TXT", h), 0);
  EXPECT_NE(dos.Delete("A:\\KEPT.TXT"), 0);
  // One check covers two dangers: a delete that followed the link would remove kept.txt, and a
  // create would add a second name.
  EXPECT_EQ((std::vector<std::string>{"kept.txt"}), [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base / "elsewhere")) names.push_back(e.path().filename().string());
    return names;
  }());
  // The unusable disk keeps its place in the sequence, so this reset goes on to DISK002.
  dos.ResetDisk(0);
  EXPECT_EQ(dos.VerifySector(0), 0);
  EXPECT_TRUE(fs::is_directory(dir / "DISK002"));
}

}  // namespace

namespace {

// A run that goes on starts the changer at its last disk again: the next
// reset puts that one in, each one after it the next. Other names are none
// of the changer's disks.
TEST_F(FolderChangerTest, ARunGoingOnStartsAtTheDiskItNames) {
  fs::create_directories(dir / "DISK004");
  std::ofstream(dir / "DISK004" / "kept.txt") << "a file of the run";
  MountA(*plat::FindDisketteFormat("1.44M"));
  // A suffix, two digits instead of three, letters for digits and lower case are all refused; the
  // name has to match exactly.
  for (const char* name : {"DISK004.IMG", "DISK04", "DISKABC", "disk004", ""})
    EXPECT_EQ(dos.StartAt(1, name), dos::kInvalidFunction) << name;
  // Only sets where the sequence starts; the disk goes in with the next reset.
  ASSERT_EQ(dos.StartAt(1, "DISK004"), dos::kOk);
  dos.ResetDisk(0);
  EXPECT_EQ(dos.MediumName(1), "DISK004");
  ASSERT_EQ(dos.FindFirst("A:\\*.*", 0), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(dos.Dta() + dos::kDtaName), "KEPT.TXT");
  dos.ResetDisk(0);
  EXPECT_EQ(dos.MediumName(1), "DISK005");
  EXPECT_TRUE(fs::is_directory(dir / "DISK005"));
  // The earlier numbers are skipped, not run through, so no folder is made for them.
  EXPECT_FALSE(fs::exists(dir / "DISK001"));
}

}  // namespace
