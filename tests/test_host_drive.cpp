// Host directories as DOS drives, in real temporary directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/drives/host/host_drive.h"
#include "platform/dos/host_errors.h"
#include "tests/fixtures/host_files.h"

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

// RMDIR of a host folder: an empty one goes; one that still holds a host
// file of any kind (a hidden one, whatever a listing shows) stays, and a
// folder made again under the name starts with nothing.
TEST_F(HostDriveTest, OnlyAnEmptyFolderIsRemoved) {
  fs::create_directory(root / "My empty folder");
  fs::create_directory(root / "kept");
  WriteHostFile(root / "kept" / ".hidden", "h");
  WriteHostFile(root / "a.txt", "a");
  EXPECT_EQ(Find("C:\\*.*", dos::kAttrDirectory), (std::vector<std::string>{"MYEMPT~1", "A.TXT", "KEPT"}));
  EXPECT_EQ(dos.RemoveDirectory("C:\\MYEMPT~1"), dos::kOk);
  EXPECT_FALSE(fs::exists(root / "My empty folder"));
  EXPECT_EQ(dos.RemoveDirectory("C:\\KEPT"), dos::kAccessDenied);
  EXPECT_TRUE(fs::exists(root / "kept" / ".hidden"));
  EXPECT_EQ(dos.RemoveDirectory("C:\\A.TXT"), dos::kPathNotFound);
  EXPECT_EQ(dos.RemoveDirectory("C:\\NONE"), dos::kPathNotFound);
  EXPECT_EQ(dos.RemoveDirectory("C:\\"), dos::kPathNotFound);
  EXPECT_TRUE(fs::exists(root / "a.txt"));
  ASSERT_EQ(dos.MakeDirectory("C:\\MYEMPT~1"), dos::kOk);
  EXPECT_EQ(Find("C:\\MYEMPT~1\\*.*"), std::vector<std::string>{});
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

// A tmpfs of the test's own at a new folder `at`, unmounted at the end
// (lazily: a drive may still hold a directory there); not mounted where
// this machine lets no test mount.
struct TmpfsMount {
  std::string at;
  bool mounted;
  explicit TmpfsMount(const std::string& folder)
      : at(folder), mounted(fs::create_directory(at) && Sh("mount -t tmpfs spanlet-test '" + at + "'").status == 0) {}
  ~TmpfsMount() {
    if (mounted) Sh("umount -l '" + at + "'");
  }
};

// A medium mounted read-only is a write-protected disk: every change fails
// with 19, not with the access denied of one read-only file.
TEST_F(HostDriveTest, ReadOnlyMediumIsWriteProtected) {
  const std::string mnt = base / "mnt";
  TmpfsMount tmpfs(mnt);
  if (!tmpfs.mounted) GTEST_SKIP() << "cannot mount here";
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

// Another medium at a mount point (the next diskette of a USB drive) gives
// its files their names afresh: a folder of the same name made on it again
// is named as on the medium before, as a later look at that medium alone
// (a restore, a resume) names it, not as a name already taken.
TEST_F(HostDriveTest, AnotherMediumAtTheMountPointNamesItsFilesAfresh) {
  const std::string mnt = base / "mnt";
  TmpfsMount first(mnt);
  if (!first.mounted) GTEST_SKIP() << "cannot mount here";
  dos.Mount(0, plat::HostDrive::Mount(mnt));
  std::vector<std::string> paths;
  for (int medium = 1; medium <= 2; ++medium) {
    SCOPED_TRACE(medium);
    if (medium == 2) {
      ASSERT_EQ(Sh("umount '" + mnt + "' && mount -t tmpfs spanlet-test '" + mnt + "'").status, 0);
    }
    dos.ResetDisk(0);
    ASSERT_EQ(dos.VerifySector(0), 0);
    std::string folder, file;
    int h = 0;
    ASSERT_EQ(dos.MakeDirectoryLong("A:", "d", folder), 0);
    ASSERT_EQ(dos.CreateLong("A:\\" + folder, medium == 1 ? "a.bin" : "b.bin", file, h), 0);
    dos.Close(h);
    std::string path;
    ASSERT_EQ(dos.DiskShortPath("A:\\" + folder + "\\" + file, path), 0);
    paths.push_back(path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"D\\A.BIN", "D\\B.BIN"}));
}

// A fixed disk's files show read-only on a file system mounted read-only,
// in every folder; once the program has waited for the user, a remount
// shows again.
TEST_F(HostDriveTest, ReadOnlyMountShowsInListingsUntilTheProgramWaits) {
  const std::string mnt = base / "rofixed";
  TmpfsMount tmpfs(mnt);
  if (!tmpfs.mounted) GTEST_SKIP() << "cannot mount here";
  WriteHostFile(mnt + "/TOP.TXT", "top");
  fs::create_directory(mnt + "/sub");
  WriteHostFile(mnt + "/sub/IN.TXT", "in");
  ASSERT_EQ(Sh("mount -o remount,ro '" + mnt + "'").status, 0);
  dos.Mount(3, plat::HostDrive::Fixed(mnt));
  auto attributes = [&](const std::string& spec) {
    EXPECT_EQ(dos.FindFirst(spec, 0), 0) << spec;
    return dos.Dta()[dos::kDtaAttribute];
  };
  EXPECT_NE(attributes("D:\\TOP.TXT") & dos::kAttrReadOnly, 0);
  EXPECT_NE(attributes("D:\\*.*") & dos::kAttrReadOnly, 0);
  EXPECT_NE(attributes("D:\\SUB\\*.*") & dos::kAttrReadOnly, 0);
  dos.LetGo();
  ASSERT_EQ(Sh("mount -o remount,rw '" + mnt + "'").status, 0);
  EXPECT_EQ(attributes("D:\\*.*") & dos::kAttrReadOnly, 0);
  EXPECT_EQ(attributes("D:\\SUB\\*.*") & dos::kAttrReadOnly, 0);
}

// The user may swap a folder for another while the program waits: the
// next search of it reads the folder now under that name.
TEST_F(HostDriveTest, AFolderSwappedDuringAWaitIsReadAfresh) {
  fs::create_directory(root / "sub");
  WriteHostFile(root / "sub" / "one.txt", "1");
  fs::create_directory(root / "sub" / "deeper");
  WriteHostFile(root / "sub" / "deeper" / "low.txt", "low");
  EXPECT_EQ(Find("C:\\SUB\\DEEPER\\*.*"), std::vector<std::string>{"LOW.TXT"});
  EXPECT_EQ(Find("C:\\SUB\\*.*"), std::vector<std::string>{"ONE.TXT"});
  dos.LetGo();
  fs::rename(root / "sub", root / "old");
  fs::create_directory(root / "sub");
  WriteHostFile(root / "sub" / "two.txt", "2");
  EXPECT_EQ(Find("C:\\SUB\\*.*"), std::vector<std::string>{"TWO.TXT"});
  EXPECT_EQ(Find("C:\\SUB\\DEEPER\\*.*"), std::vector<std::string>{});
}

// A directory large enough to be looked at on several threads lists every
// file once, in byte order, with its own size; a fifo and a broken link
// among them show nowhere.
TEST_F(HostDriveTest, ALargeDirectoryListsEveryFileInOrder) {
  constexpr int kFiles = 5000;
  auto name = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "f%05d.txt", i);
    return std::string(text);
  };
  for (int i = 0; i < kFiles; ++i) WriteHostFile(root / name(i), std::string(size_t(i % 7), 'x'));
  ASSERT_EQ(mkfifo((root / "f00100.fifo").c_str(), 0666), 0);
  fs::create_symlink("nowhere", root / "f04000.lnk");
  int i = 0;
  for (int rc = dos.FindFirst("C:\\*.*", 0); rc == 0; rc = dos.FindNext(), ++i) {
    ASSERT_LT(i, kFiles);
    std::string expected = name(i);
    std::transform(expected.begin(), expected.end(), expected.begin(), ::toupper);
    ASSERT_STREQ(reinterpret_cast<const char*>(dos.Dta() + dos::kDtaName), expected.c_str());
    const uint8_t* size = dos.Dta() + dos::kDtaSize32;
    ASSERT_EQ(size[0] | size[1] << 8, i % 7) << expected;
  }
  EXPECT_EQ(i, kFiles);
}

// The host names of a directory, hidden ones included, sorted.
std::vector<std::string> HostListing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool IsTemporary(const std::string& name) { return name.rfind(".spanlet-", 0) == 0; }

// A created file lies under a hidden temporary name while it is written
// and takes its own name only once complete (commit or close); taken away
// before that, it leaves the name as it was. A kill in between leaves no
// partial file under the name.
TEST_F(HostDriveTest, ACreatedFileTakesItsNameOnlyWhenComplete) {
  struct Case {
    const char* what;
    const char* end;  // "close", "commit" or "discard"
    const char* kept;  // what NOTE.TXT holds afterwards
  } cases[] = {{"closed", "close", "the new text"},
               {"committed, then closed", "commit", "the new text"},
               {"taken away", "discard", "the old text"}};
  for (const Case& c : cases) {
    WriteHostFile(root / "note.txt", "the old text");
    int h = 0;
    ASSERT_EQ(dos.Create("C:\\NOTE.TXT", h), 0) << c.what;
    uint16_t n = 0;
    ASSERT_EQ(dos.Write(h, "the new text", 12, n), 0) << c.what;
    // Half-way: the name still holds the old file; the new one is a hidden
    // temporary file no search finds.
    EXPECT_EQ(ReadHostText(root / "note.txt"), "the old text") << c.what;
    std::vector<std::string> during = HostListing(root);
    ASSERT_EQ(during.size(), 2u) << c.what;
    EXPECT_TRUE(IsTemporary(during[0])) << during[0];
    EXPECT_EQ(ReadHostText(root / during[0]), "the new text") << c.what;
    EXPECT_EQ(Find("C:\\*.*", dos::kAttrHidden | dos::kAttrSystem), std::vector<std::string>{"NOTE.TXT"}) << c.what;
    if (std::string(c.end) == "commit") {
      EXPECT_EQ(dos.Commit(h), 0) << c.what;
      EXPECT_EQ(ReadHostText(root / "note.txt"), "the new text") << c.what << ": named at the commit";
    }
    if (std::string(c.end) == "discard")
      EXPECT_EQ(dos.Discard(h), 0) << c.what;
    else
      EXPECT_EQ(dos.Close(h), 0) << c.what;
    EXPECT_EQ(HostListing(root), std::vector<std::string>{"note.txt"}) << c.what;
    EXPECT_EQ(ReadHostText(root / "note.txt"), c.kept) << c.what;
  }
  // A new name taken away leaves nothing behind.
  int h = 0;
  ASSERT_EQ(dos.Create("C:\\NEW.DAT", h), 0);
  EXPECT_EQ(dos.Discard(h), 0);
  EXPECT_EQ(HostListing(root), std::vector<std::string>{"note.txt"});
  EXPECT_EQ(Find("C:\\*.*"), std::vector<std::string>{"NOTE.TXT"});
}

// Temporary files a killed run left behind are never listed and go when
// the next disk goes in, unless the program that made them still runs; a
// user's own hidden file of a like name stays.
TEST_F(HostDriveTest, LeftoverTemporaryFilesGoAtTheNextDisk) {
  fs::create_directory(base / "mnt");
  const std::string dead = ".spanlet-2147483646-7.tmp", alive = ".spanlet-" + std::to_string(getppid()) + "-1.tmp";
  const std::string users = ".spanlet-notes.tmp";
  for (const std::string& name : {dead, alive, users}) WriteHostFile(root / name, std::string(393000, 'p'));
  WriteHostFile(root / "kept.txt", "k");
  EXPECT_EQ(Find("C:\\*.*", dos::kAttrHidden), (std::vector<std::string>{"SPANLE~1.TMP", "KEPT.TXT"}));
  EXPECT_EQ(dos.ResetDisk(2), 0);
  EXPECT_EQ(HostListing(root), (std::vector<std::string>{alive, users, "kept.txt"}));
}

// A temporary file whose program runs under another user (kill answers
// EPERM) is a copy in progress: it stays; one whose program has gone
// (ESRCH) goes.
int AnotherUsersProgram(long pid) { return pid == 4242 ? EPERM : ESRCH; }

TEST_F(HostDriveTest, ATemporaryFileOfAnotherUsersLiveProgramStays) {
  const std::string theirs = ".spanlet-4242-3.tmp", dead = ".spanlet-4243-1.tmp";
  auto drive = plat::HostDrive::Fixed(root);
  drive->SetProcessProbe(AnotherUsersProgram);
  dos.Mount(2, std::move(drive));
  WriteHostFile(root / theirs, std::string(5000, 't'));
  WriteHostFile(root / dead, std::string(5000, 'd'));
  EXPECT_EQ(dos.ResetDisk(2), 0);
  EXPECT_EQ(HostListing(root), std::vector<std::string>{theirs});
  EXPECT_EQ(ReadHostText(root / theirs), std::string(5000, 't'));
}

// The same with the host's own answer: a child of the test that runs as
// nobody puts in a new disk beside a temporary file of the test itself,
// which runs as root.
TEST_F(HostDriveTest, TheHostsAnswerForAnotherUsersProgramKeepsItsFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "no user nobody on this machine";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  char tmpl[] = "/tmp/spanlet-other-user-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path shared = tmpl;
  fs::permissions(shared, fs::perms::all);  // nobody may write and unlink here
  const std::string mine = ".spanlet-" + std::to_string(getpid()) + "-9.tmp";
  WriteHostFile(shared / mine, "in progress");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    if (kill(getppid(), 0) == 0 || errno != EPERM) _exit(3);
    auto drive = plat::HostDrive::Fixed(shared.string());
    _exit(drive->ResetDisk() == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(ReadHostText(shared / mine), "in progress");
  fs::remove_all(shared);
}

// The host file behind a name, the disk's root, and whether a copy is still
// there under its name with its size.
TEST_F(HostDriveTest, StampsAndConfirmSeeTheHostFiles) {
  WriteHostFile(root / "f.dat", "12345");
  fs::create_directory(root / "sub");
  struct stat file{}, dir{}, top{};
  ASSERT_EQ(stat((root / "f.dat").c_str(), &file), 0);
  ASSERT_EQ(stat((root / "sub").c_str(), &dir), 0);
  ASSERT_EQ(stat(root.c_str(), &top), 0);
  dos::HostStamp s;
  ASSERT_EQ(dos.Stamp("C:\\F.DAT", s), 0);
  EXPECT_EQ(s.device, file.st_dev);
  EXPECT_EQ(s.inode, file.st_ino);
  EXPECT_EQ(s.size_bytes, 5u);
  EXPECT_EQ(s.modified_ns, int64_t{file.st_mtim.tv_sec} * 1000000000 + file.st_mtim.tv_nsec);
  ASSERT_EQ(dos.Stamp("C:\\SUB\\", s), 0);
  EXPECT_EQ(s.inode, dir.st_ino);
  EXPECT_EQ(dos.Stamp("C:\\NONE.DAT", s), dos::kFileNotFound);
  std::vector<dos::HostStamp> media;
  ASSERT_EQ(dos.MediumStamps(3, media), 0);
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].inode, top.st_ino);

  EXPECT_EQ(dos.Confirm("C:\\F.DAT", 5), 0);
  EXPECT_EQ(dos.Confirm("C:\\F.DAT", 6), dos::kFileNotFound);
  fs::remove(root / "f.dat");
  EXPECT_EQ(dos.Confirm("C:\\F.DAT", 5), dos::kFileNotFound);
  WriteHostFile(root / "g.dat", "12345");
  EXPECT_EQ(dos.Confirm("C:\\G.DAT", 5), 0);
  fs::remove_all(root);
  EXPECT_EQ(dos.Confirm("C:\\G.DAT", 5), dos::kNotReady) << "the disk itself has gone";
}

// A medium with no room for another name refuses a create with its own
// code, which sends the file to the next disk.
TEST_F(HostDriveTest, AMediumWithoutRoomForANameRefusesTheCreateAsAFullRoot) {
  const std::string mnt = base / "mnt";
  fs::create_directory(mnt);
  if (Sh("mount -t tmpfs -o nr_inodes=4 spanlet-test '" + mnt + "'").status != 0) GTEST_SKIP() << "cannot mount here";
  struct Unmount {
    std::string at;
    ~Unmount() { Sh("umount -l '" + at + "'"); }
  } unmount{mnt};
  dos.Mount(0, plat::HostDrive::Mount(mnt));
  int h = 0, rc = 0;
  for (int k = 0; k < 8 && rc == 0; ++k) {
    rc = dos.Create("A:\\F" + std::to_string(k), h);
    if (rc == 0) dos.Close(h);
  }
  EXPECT_EQ(rc, dos::kCannotMakeEntry);
  for (const std::string& name : HostListing(mnt)) EXPECT_FALSE(IsTemporary(name)) << name;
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
