// Host directories as DOS drives, in real temporary directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/drives/host_drive.h"
#include "platform/dos/host_errors.h"
#include "tests/support/host_files.h"

namespace fs = std::filesystem;

namespace {

class HostDriveTest : public HostRootTest {
 protected:
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root / "ro.txt", fs::perms::owner_all, ec);
    HostRootTest::TearDown();
  }
  std::vector<std::string> Find(const std::string& spec, uint8_t attributes = 0) {
    std::vector<std::string> names;
    for (int rc = dos.FindFirst(spec, attributes); rc == 0; rc = dos.FindNext())
      names.push_back(reinterpret_cast<const char*>(dos.Dta() + dos::kDtaName));
    return names;
  }
  // A full tree: files, a hidden one, a read-only one, links, a fifo.
  void Populate() {
    WriteHostFile(root / "b.txt", "bee");
    WriteHostFile(root / "A.TXT", "ay");
    WriteHostFile(root / "My holiday.jpeg", "photo");
    WriteHostFile(root / ".hidden", "h");
    WriteHostFile(root / "ro.txt", "read only");
    fs::permissions(root / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory(root / "sub");
    WriteHostFile(root / "sub" / "inner.txt", "in");
    fs::create_symlink("b.txt", root / "link");
    fs::create_symlink("nowhere", root / "broken");
    fs::create_symlink("/dev/null", root / "devnull");
    fs::create_directory(base / "outside");
    WriteHostFile(base / "outside" / "secret.txt", "secret");
    fs::create_directory_symlink(base / "outside", root / "out");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0666), 0);
  }
};

TEST_F(HostDriveTest, ListingOrderKindsAndAttributes) {
  Populate();
  // Byte order of host names: ".hidden" "A.TXT" "My holiday.jpeg" "b.txt" ... "sub".
  EXPECT_EQ(Find("C:\\*.*"), (std::vector<std::string>{"A.TXT", "MYHOLI~1.JPE", "B.TXT", "LINK", "RO.TXT"}));
  EXPECT_EQ(Find("C:\\*.*"), Find("C:\\*.*")) << "the same order every time";
  EXPECT_EQ(Find("C:\\*.*", dos::kAttrHidden | dos::kAttrDirectory),
            (std::vector<std::string>{"HIDDEN~1", "A.TXT", "MYHOLI~1.JPE", "B.TXT", "LINK", "RO.TXT", "SUB"}));
  ASSERT_EQ(dos.FindFirst("C:\\RO.TXT", 0), 0);
  EXPECT_EQ(dos.Dta()[dos::kDtaAttribute], dos::kAttrReadOnly);
  EXPECT_EQ(dos.Dta()[dos::kDtaSize32], 9);
  EXPECT_EQ(Find("c:\\sub\\"), std::vector<std::string>{"INNER.TXT"});
}

TEST_F(HostDriveTest, SpecialFilesAreNeverOpened) {
  Populate();
  int h = 0;
  for (const char* name : {"C:\\FIFO", "C:\\BROKEN", "C:\\DEVNULL"}) {
    EXPECT_EQ(dos.Open(name, dos::kReadOnly, h), dos::kFileNotFound) << name;
    EXPECT_EQ(dos.Open(name, dos::kReadWrite, h), dos::kFileNotFound) << name;
    EXPECT_EQ(dos.Create(name, h), dos::kAccessDenied) << name;
    EXPECT_EQ(dos.Delete(name), dos::kFileNotFound) << name;
  }
  struct stat st{};
  ASSERT_EQ(lstat((root / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(root / "broken"));
}

TEST_F(HostDriveTest, PathsNeverLeaveTheRoot) {
  Populate();
  int h = 0;
  const char* paths[] = {"C:\\..\\OUTSIDE\\SECRET.TXT", "C:\\OUT\\SECRET.TXT", "C:\\SUB\\..\\..\\X",
                         "C:\\.\\A.TXT", "C:\\SUB/../../X"};
  for (const char* p : paths) {
    EXPECT_EQ(dos.Open(p, dos::kReadOnly, h), dos::kPathNotFound) << p;
    EXPECT_EQ(dos.Create(p, h), dos::kPathNotFound) << p;
    EXPECT_EQ(dos.Delete(p), dos::kPathNotFound) << p;
  }
  EXPECT_EQ(ReadHostText(base / "outside" / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(base / "X"));
  // A link to a file is read, but never written through.
  ASSERT_EQ(dos.Open("C:\\LINK", dos::kReadOnly, h), 0);
  dos.Close(h);
  EXPECT_EQ(dos.Open("C:\\LINK", dos::kReadWrite, h), dos::kAccessDenied);
  EXPECT_EQ(dos.Create("C:\\LINK", h), dos::kAccessDenied);
  EXPECT_EQ(ReadHostText(root / "b.txt"), "bee");
}

TEST_F(HostDriveTest, ReadOnlyFilesRefuseWritesAndDelete) {
  Populate();
  int h = 0;
  EXPECT_EQ(dos.Delete("C:\\RO.TXT"), dos::kAccessDenied);
  EXPECT_EQ(dos.Open("C:\\RO.TXT", dos::kReadWrite, h), dos::kAccessDenied);
  EXPECT_EQ(dos.Create("C:\\RO.TXT", h), dos::kAccessDenied);
  ASSERT_EQ(dos.Open("C:\\ro.txt", dos::kReadOnly, h), 0);
  char buf[32];
  uint16_t n = 0;
  EXPECT_EQ(dos.Read(h, buf, sizeof buf, n), 0);
  EXPECT_EQ(std::string(buf, n), "read only");
  dos.Close(h);
  EXPECT_EQ(ReadHostText(root / "ro.txt"), "read only");
}

TEST_F(HostDriveTest, CreateWriteDeleteOnDisk) {
  Populate();
  int h = 0;
  ASSERT_EQ(dos.Create("C:\\SUB\\new.dat", h), 0);
  uint16_t n = 0;
  ASSERT_EQ(dos.Write(h, "0123456789", 10, n), 0);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(dos.Commit(h), 0);
  EXPECT_EQ(dos.Close(h), 0);
  EXPECT_EQ(ReadHostText(root / "sub" / "NEW.DAT"), "0123456789") << "created under its DOS name";

  ASSERT_EQ(dos.Open("C:\\A.TXT", dos::kReadWrite, h), 0);
  ASSERT_EQ(dos.Write(h, "", 0, n), 0);
  dos.Close(h);
  EXPECT_EQ(ReadHostText(root / "A.TXT"), "");

  ASSERT_EQ(dos.Open("C:\\B.TXT", dos::kReadOnly, h), 0) << "lookups ignore case";
  dos.Close(h);
  EXPECT_EQ(dos.Delete("C:\\MYHOLI~1.JPE"), 0);
  EXPECT_FALSE(fs::exists(root / "My holiday.jpeg"));
  EXPECT_EQ(dos.FlushDrive(3), 0);
}

TEST_F(HostDriveTest, AliasNeverReachesAnotherFile) {
  WriteHostFile(root / "My holiday.jpeg", "one");
  ASSERT_EQ(Find("C:\\*.*"), std::vector<std::string>{"MYHOLI~1.JPE"});
  fs::remove(root / "My holiday.jpeg");
  WriteHostFile(root / "My holiday!.jpeg", "two");
  EXPECT_EQ(Find("C:\\*.*"), std::vector<std::string>{"MYHOLI~2.JPE"});
  EXPECT_EQ(dos.Delete("C:\\MYHOLI~1.JPE"), dos::kFileNotFound);
  EXPECT_EQ(ReadHostText(root / "My holiday!.jpeg"), "two");
  // Two names that upper-case alike both get aliases; a plain create of
  // that name then may not take either of them.
  WriteHostFile(root / "readme.txt", "lower");
  WriteHostFile(root / "README.TXT", "upper");
  EXPECT_EQ(Find("C:\\README*.*"), (std::vector<std::string>{"README~1.TXT", "README~2.TXT"}));
  int h = 0;
  EXPECT_EQ(dos.Create("C:\\README.TXT", h), dos::kAccessDenied);
  EXPECT_EQ(ReadHostText(root / "README.TXT"), "upper");
}

TEST_F(HostDriveTest, FixedDiskDataAndReadiness) {
  dos::DriveData data;
  ASSERT_EQ(dos.GetDriveData(3, data), 0);
  EXPECT_EQ(data.media_word, 0x00F8);
  EXPECT_NE(dos.VerifySector(2), 0);
  dos::FreeSpace space;
  ASSERT_EQ(dos.GetFreeSpace(3, space), 0);
  EXPECT_EQ(space.bytes_per_sector, 512);
  EXPECT_GT(space.total_clusters, 0);

  dos.Mount(3, plat::HostDrive::Fixed(base / "missing"));
  EXPECT_EQ(dos.GetDriveData(4, data), dos::kNotReady);
}

TEST_F(HostDriveTest, EmptyMountPointIsNotReadyAndNeverWritten) {
  fs::create_directory(base / "mnt");
  dos.Mount(0, plat::HostDrive::Mount(base / "mnt"));
  EXPECT_NE(dos.VerifySector(0), 0);
  int h = 0;
  EXPECT_EQ(dos.Create("A:\\X.TXT", h), dos::kNotReady);
  EXPECT_TRUE(fs::is_empty(base / "mnt"));
  dos::DriveData data;
  EXPECT_EQ(dos.GetDriveData(1, data), dos::kNotReady);
  // /proc is a mount of its own: ready, and not a fixed disk.
  dos.Mount(1, plat::HostDrive::Mount("/proc"));
  EXPECT_EQ(dos.VerifySector(1), 0);
  ASSERT_EQ(dos.GetDriveData(2, data), 0);
  EXPECT_NE(data.media_word, 0x00F8);
}

// Files the program wrote under DOS names with code page 437 letters show
// under those names again in a later run, and open by them.
TEST_F(HostDriveTest, CreatedNamesReadBackInALaterRun) {
  const std::string names[] = {"CAF\x90~1.TXT", "\x9A" "BER.TXT", "\x8E\x99\x9A.DAT"};
  for (const std::string& name : names) {
    int h = 0;
    ASSERT_EQ(dos.Create("C:\\" + name, h), 0) << name;
    uint16_t n = 0;
    dos.Write(h, name.data(), static_cast<uint16_t>(name.size()), n);
    dos.Close(h);
  }
  dos::Services later;
  later.Mount(2, plat::HostDrive::Fixed(root));
  std::vector<std::string> found;
  for (int rc = later.FindFirst("C:\\*.*", 0); rc == 0; rc = later.FindNext())
    found.push_back(reinterpret_cast<const char*>(later.Dta() + dos::kDtaName));
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  for (const std::string& name : names) {
    int h = 0;
    ASSERT_EQ(later.Open("C:\\" + name, dos::kReadOnly, h), 0) << name;
    char buf[16];
    uint16_t n = 0;
    later.Read(h, buf, sizeof buf, n);
    later.Close(h);
    EXPECT_EQ(std::string(buf, n), name);
  }
}

// A medium mounted read-only is a write-protected disk: every change fails
// with 19, not with the access denied of one read-only file.
TEST_F(HostDriveTest, ReadOnlyMediumIsWriteProtected) {
  const std::string mnt = base / "mnt";
  fs::create_directory(mnt);
  if (Sh("mount -t tmpfs spanlet-test '" + mnt + "'").status != 0) GTEST_SKIP() << "cannot mount here";
  struct Unmount {
    std::string at;
    ~Unmount() { Sh("umount '" + at + "'"); }
  } unmount{mnt};
  WriteHostFile(mnt + "/OLD.TXT", "kept");
  ASSERT_EQ(Sh("mount -o remount,ro '" + mnt + "'").status, 0);
  dos.Mount(0, plat::HostDrive::Mount(mnt));
  int h = 0;
  EXPECT_EQ(dos.VerifySector(0), 0);
  EXPECT_EQ(dos.Delete("A:\\OLD.TXT"), dos::kWriteProtect);
  EXPECT_EQ(dos.Open("A:\\OLD.TXT", dos::kReadWrite, h), dos::kWriteProtect);
  EXPECT_EQ(dos.Create("A:\\OLD.TXT", h), dos::kWriteProtect);
  EXPECT_EQ(dos.Create("A:\\NEW.TXT", h), dos::kWriteProtect);
  ASSERT_EQ(dos.Open("A:\\OLD.TXT", dos::kReadOnly, h), 0);
  dos.Close(h);
  EXPECT_EQ(ReadHostText(mnt + "/OLD.TXT"), "kept");
}

TEST(ClampedFreeSpace, FiguresOfTheFreeSpaceCall) {
  struct Case {
    uint64_t total, free;
    uint16_t spc, total_clusters, available;
  } cases[] = {
      {1474560, 1000000, 1, 2880, 1953},
      {40000ull * 512, 40000ull * 512, 1, 40000, 40000},
      {100ull << 20, 50ull << 20, 4, 51200, 25600},
      {8ull << 30, 8ull << 30, 64, 65535, 65535},
      {8ull << 30, 1ull << 20, 64, 65535, 32},
      {0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    dos::FreeSpace s = plat::ClampedFreeSpace(c.total, c.free);
    EXPECT_EQ(s.bytes_per_sector, 512) << c.total;
    EXPECT_EQ(s.sectors_per_cluster, c.spc) << c.total;
    EXPECT_EQ(s.total_clusters, c.total_clusters) << c.total;
    EXPECT_EQ(s.available_clusters, c.available) << c.total << " free " << c.free;
  }
}

TEST(HostErrors, ErrnoTable) {
  struct Case {
    int err, missing, code;
  } cases[] = {
      {ENOENT, 2, 2},  {ENOENT, 3, 3},  {ENOTDIR, 2, 3}, {EACCES, 2, 5},  {EPERM, 2, 5},
      {EROFS, 2, 19},  {EMFILE, 2, 4},  {ENFILE, 2, 4},  {EIO, 2, 31},    {ENOSPC, 2, 5},
      {ELOOP, 2, 5},   {EISDIR, 2, 5},  {ENXIO, 2, 2},   {ENOMEDIUM, 2, 21}, {EBADF, 2, 6},
      {ENOMEM, 2, 8},  {EBUSY, 2, 32},  {EINVAL, 2, 31}, {0, 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::DosErrorFromErrno(c.err, c.missing), c.code) << strerror(c.err);
}

}  // namespace
