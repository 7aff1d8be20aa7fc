// The emulated drive: diskette space accounts, the faults tests inject, and
// the disk changer, seen through the DOS services as the program sees them.
#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "tests/doubles/mem_drive.h"

namespace {

// The name must be one that FindDisketteFormat knows, because its pointer is dereferenced as it
// comes.
const plat::DisketteFormat& Format(const char* name) { return *plat::FindDisketteFormat(name); }

class MemDriveTest : public ::testing::Test {
 protected:
  // Takes the reference before the pointer is moved away. The drive object itself stays where it
  // is, so a test can still arm faults and look at files while dos owns it.
  plat::MemDrive& MountA(std::unique_ptr<plat::MemDrive> drive) {
    plat::MemDrive& ref = *drive;
    dos.Mount(0, std::move(drive));
    return ref;
  }
  // Drive 1 is A: here, as in GetDriveData and FlushDrive, while Mount, VerifySector and ResetDisk
  // count A: as 0. The first factor is widened to 64 bits so that the whole product is computed in
  // that width.
  int64_t FreeBytes() {
    dos::FreeSpace s;
    EXPECT_EQ(dos.GetFreeSpace(1, s), 0);
    return int64_t{s.bytes_per_sector} * s.sectors_per_cluster * s.available_clusters;
  }
  // Creates the file and writes data in one call; returns the write's rc.
  int WriteFile(const std::string& path, const std::string& data, uint16_t& put) {
    // A failed Create returns early and leaves put as the caller had it. A short write still
    // returns 0, so callers compare put with the size they asked for. The count passed on is 16
    // bits wide, which keeps data to 65535 bytes at most.
    int h = 0;
    int rc = dos.Create(path, h);
    if (rc != 0) return rc;
    rc = dos.Write(h, data.data(), static_cast<uint16_t>(data.size()), put);
    dos.Close(h);
    return rc;
  }
  dos::Services dos;
};

// A started cluster counts as a whole one. With 512-byte clusters, files of 1, 512 and 513 bytes
// take 1 + 1 + 2 = 4; with 1024-byte clusters, 1 and 1025 bytes take 1 + 2 = 3.
TEST_F(MemDriveTest, DisketteAccountsInWholeClusters) {
  struct Case {
    const char* format;
    std::vector<size_t> file_sizes;
    int64_t free_bytes;
  } cases[] = {
      {"1.44M", {}, 2847 * 512},
      {"1.44M", {1, 512, 513}, (2847 - 4) * 512},
      {"720K", {}, 713 * 1024},
      {"720K", {1, 1025}, (713 - 3) * 1024},
      {"360K", {}, 354 * 1024},
      {"2.88M", {}, 2863 * 1024},
  };
  for (const Case& c : cases) {
    // Each case mounts a new diskette on A:, so the files of the case before do not count against
    // it.
    dos.Mount(0, std::make_unique<plat::MemDrive>(Format(c.format)));
    uint16_t put = 0;
    for (size_t i = 0; i < c.file_sizes.size(); ++i)
      ASSERT_EQ(WriteFile("A:F" + std::to_string(i), std::string(c.file_sizes[i], 'x'), put), 0);
    EXPECT_EQ(FreeBytes(), c.free_bytes) << c.format << " with " << c.file_sizes.size() << " files";
  }
}

TEST_F(MemDriveTest, WriteBeyondTheLastClusterIsShort) {
  // A copy, since Format hands out a const reference; only this test's diskette shrinks to three
  // clusters.
  plat::DisketteFormat tiny = Format("1.44M");
  tiny.data_clusters = 3;
  plat::MemDrive& a = MountA(std::make_unique<plat::MemDrive>(tiny));
  uint16_t put = 0;
  EXPECT_EQ(WriteFile("A:\\BIG.DAT", std::string(2000, 'b'), put), 0);
  // Three clusters of 512 bytes hold 1536 of the 2000 bytes. DOS reports a full disk by the short
  // count, not by an error code.
  EXPECT_EQ(put, 1536);
  EXPECT_EQ(a.FileData("BIG.DAT"), std::string(1536, 'b'));
  EXPECT_EQ(FreeBytes(), 0);
}

TEST_F(MemDriveTest, RootDirectoryLimit) {
  plat::MemDrive& a = MountA(std::make_unique<plat::MemDrive>(Format("720K")));
  // These 112 empty files use up the root directory's entries but no clusters, so the refusal
  // below comes from the directory and not from lack of space.
  for (int i = 0; i < 112; ++i) a.AddFile("F" + std::to_string(i), "");
  int h = 0;
  EXPECT_EQ(dos.Create("A:\\ONEMORE", h), dos::kCannotMakeEntry);
  EXPECT_EQ(dos.Create("A:\\F7", h), 0) << "an existing entry is only truncated";
  dos.Close(h);
  ASSERT_EQ(dos.Delete("A:\\F3"), 0);
  ASSERT_EQ(dos.Create("A:\\ONEMORE", h), 0);
  dos.Close(h);
  // The freed slot is taken again, as in a FAT directory.
  EXPECT_EQ(a.Names()[3], "ONEMORE");
}

TEST_F(MemDriveTest, DiskFullAfterBytes) {
  plat::MemDrive& a = MountA(std::make_unique<plat::MemDrive>());
  // The limit runs across writes: the first takes 32750 bytes, which leaves 7250 for the second.
  a.SetDiskFullAfter(40000);
  int h = 0;
  ASSERT_EQ(dos.Create("A:OUT.DAT", h), 0);
  std::string chunk(32750, 'c');
  uint16_t put = 0;
  EXPECT_EQ(dos.Write(h, chunk.data(), 32750, put), 0);
  EXPECT_EQ(put, 32750);
  EXPECT_EQ(dos.Write(h, chunk.data(), 32750, put), 0);
  EXPECT_EQ(put, 40000 - 32750);
  dos.Close(h);
  EXPECT_EQ(a.FileData("OUT.DAT").size(), 40000u);
}

TEST_F(MemDriveTest, FaultCodes) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*arm)(plat::MemDrive&);
    int create_rc, open_rc, read_rc, write_rc, delete_rc, list_rc;
  } cases[] = {
      {"write protected", [](plat::MemDrive& d) { d.SetWriteProtected(true); }, 19, 0, 0, 19, 19, 0},
      {"not ready", [](plat::MemDrive& d) { d.SetNotReady(true); }, 21, 21, 21, 21, 21, 21},
      {"read error", [](plat::MemDrive& d) { d.SetReadError("OLD.TXT"); }, 0, 0, 23, 0, 0, 0},
      {"write error", [](plat::MemDrive& d) { d.SetWriteError("OLD.TXT", 30); }, 0, 0, 0, 30, 0, 0},
  };
  for (const Case& c : cases) {
    auto drive = std::make_unique<plat::MemDrive>(Format("1.44M"));
    drive->AddFile("OLD.TXT", "old data");
    c.arm(*drive);
    plat::MemDrive& a = MountA(std::move(drive));
    int h = 0;
    EXPECT_EQ(dos.Create("A:NEW.TXT", h), c.create_rc) << c.what;
    if (c.create_rc == 0) dos.Close(h);
    EXPECT_EQ(dos.Open("A:OLD.TXT", dos::kReadWrite, h), c.open_rc) << c.what;
    // Without a handle there is nothing to read or write, so the not ready row is compared on
    // create, open, list and delete alone. Under write protection the open for read and write
    // succeeds, and only the write is refused.
    if (c.open_rc == 0) {
      char buf[4];
      uint16_t n = 0;
      EXPECT_EQ(dos.Read(h, buf, 4, n), c.read_rc) << c.what;
      EXPECT_EQ(dos.Write(h, "new", 3, n), c.write_rc) << c.what;
      dos.Close(h);
    }
    std::vector<dos::DirEntry> entries;
    // Asks the drive directly, not through the DOS services.
    EXPECT_EQ(a.List({}, entries), c.list_rc) << c.what;
    EXPECT_EQ(dos.Delete("A:OLD.TXT"), c.delete_rc) << c.what;
    // A refused delete must leave the file in place.
    if (c.delete_rc != 0) {
      EXPECT_TRUE(a.Exists("OLD.TXT")) << c.what;
    }
  }
}

TEST_F(MemDriveTest, NotReadyDriveFailsVerifyAndDriveCalls) {
  plat::MemDrive& a = MountA(std::make_unique<plat::MemDrive>(Format("1.44M")));
  EXPECT_EQ(dos.VerifySector(0), 0);
  a.SetNotReady(true);
  EXPECT_NE(dos.VerifySector(0), 0);
  dos::DriveData data;
  EXPECT_EQ(dos.GetDriveData(1, data), dos::kNotReady);
  dos::FreeSpace space;
  EXPECT_EQ(dos.GetFreeSpace(1, space), dos::kNotReady);
  EXPECT_EQ(dos.FlushDrive(1), dos::kNotReady);
}

TEST_F(MemDriveTest, VanishingFileIsListedThenGone) {
  plat::MemDrive& c = MountA(std::make_unique<plat::MemDrive>());
  // The name is given in lower case and still matches the file in upper case.
  c.AddFile("GHOST.TXT", "boo").SetVanishOnOpen("ghost.txt");
  ASSERT_EQ(dos.FindFirst("A:*.*", 0), 0);
  int h = 0;
  EXPECT_EQ(dos.Open("A:GHOST.TXT", dos::kReadOnly, h), dos::kFileNotFound);
  EXPECT_FALSE(c.Exists("GHOST.TXT"));
  // The open that failed is not counted.
  EXPECT_EQ(c.Opens(), 0);
}

TEST_F(MemDriveTest, ChangerInsertsTheNextDiskOnEachReset) {
  auto changer = std::make_unique<plat::MemDiskChanger>(Format("720K"));
  plat::MemDiskChanger& ch = *changer;
  // Adding a disk only prepares it; the drive stays empty until a reset inserts the first one.
  ch.AddDisk().AddFile("OLD.TXT", "on disk one");
  ch.AddDisk().SetWriteProtected(true);
  dos.Mount(1, std::move(changer));

  EXPECT_NE(dos.VerifySector(1), 0) << "empty before the first reset";
  int h = 0;
  EXPECT_EQ(dos.Create("B:X", h), dos::kNotReady);

  dos.ResetDisk(1);
  EXPECT_EQ(ch.Inserted(), 0);
  EXPECT_EQ(dos.VerifySector(1), 0);
  ASSERT_EQ(dos.FindFirst("B:\\", 0), 0);
  // The name found in the DTA shows that the search read the disk just inserted, index 0.
  EXPECT_STREQ(reinterpret_cast<const char*>(dos.Dta() + dos::kDtaName), "OLD.TXT");

  dos.ResetDisk(1);
  // The second disk was prepared write protected, so this code proves that the reset changed
  // disks.
  EXPECT_EQ(dos.Create("B:X", h), dos::kWriteProtect);

  dos.ResetDisk(1);  // past the prepared disks: a blank one
  EXPECT_EQ(ch.DiskCount(), 3u);
  ASSERT_EQ(dos.Create("B:X", h), 0);
  dos.Close(h);
  // X must be on the blank disk, index 2, and not on one inserted earlier.
  EXPECT_TRUE(ch.Disk(2).Exists("X"));
  EXPECT_FALSE(ch.Disk(0).Exists("X"));
}

}  // namespace
