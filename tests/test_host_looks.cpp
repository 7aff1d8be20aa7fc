// What a host folder drive looks at, and when it looks afresh: a search for
// one name answers as a listing would, a listing of an unchanged folder is
// read once for a count and a fill, and nothing is held or remembered once
// the program waits for the user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/set/catalogue.h"
#include "platform/dos/dos.h"
#include "platform/drives/host/host_drive.h"
#include "platform/machine/emulated.h"
#include "tests/fixtures/host_files.h"

namespace fs = std::filesystem;

namespace {

struct Found {
  int rc = 0;
  std::string name;
  uint8_t attributes = 0;
  uint32_t size = 0;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
  return out << "rc " << f.rc << " " << f.name << " attr " << int(f.attributes) << " size " << f.size;
}

Found Record(dos::Services& dos, int rc) {
  Found f;
  f.rc = rc;
  if (rc != dos::kOk) return f;
  const uint8_t* dta = dos.Dta();
  f.name = reinterpret_cast<const char*>(dta + dos::kDtaName);
  f.attributes = dta[dos::kDtaAttribute];
  std::memcpy(&f.size, dta + dos::kDtaSize32, 4);
  return f;
}

// A search for one name, as the first look at the folder, finds what a
// full listing of it shows under that name: the names of the whole folder
// decide the aliases, and only what a listing shows (no link to a folder,
// no broken link, no fifo) is found or takes a name.
TEST(HostLooks, ASearchForOneNameFindsWhatAListingShowsUnderIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* name;
    uint8_t attributes;
    bool found;
  };
  auto file = [](const fs::path& p, size_t n) { WriteHostFile(p, std::string(n, 'x')); };
  const Case cases[] = {
      {"a plain name", [&](const fs::path& r) { file(r / "license.txt", 1502); }, "LICENSE.TXT", 0, true},
      {"two names that differ in case alone",
       [&](const fs::path& r) {
         file(r / "license.txt", 10);
         file(r / "LICENSE.TXT", 20);
       },
       "LICENSE.TXT", 0, false},
      {"the alias of one of them",
       [&](const fs::path& r) {
         file(r / "license.txt", 10);
         file(r / "LICENSE.TXT", 20);
       },
       "LICENS~2.TXT", 0, true},
      {"an alias of a long name", [&](const fs::path& r) { file(r / "My holiday.jpeg", 7); }, "MYHOLI~1.JPE", 0, true},
      {"a folder, searched for files", [](const fs::path& r) { fs::create_directory(r / "license.txt"); },
       "LICENSE.TXT", 0, false},
      {"a folder, searched for folders", [](const fs::path& r) { fs::create_directory(r / "license.txt"); },
       "LICENSE.TXT", dos::kAttrDirectory, true},
      {"a fifo", [](const fs::path& r) { ASSERT_EQ(mkfifo((r / "license.txt").c_str(), 0666), 0); }, "LICENSE.TXT", 0,
       false},
      {"a link to a file",
       [&](const fs::path& r) {
         file(r / "real.dat", 33);
         fs::create_symlink("real.dat", r / "license.txt");
       },
       "LICENSE.TXT", 0, true},
      {"a broken link beside a file of the name in other letters",
       [&](const fs::path& r) {
         fs::create_symlink("nowhere", r / "license.txt");
         file(r / "License.Txt", 44);
       },
       "LICENSE.TXT", 0, true},
      {"a link to a folder beside a file of the name",
       [&](const fs::path& r) {
         fs::create_directory(r / "elsewhere");
         fs::create_directory_symlink(r / "elsewhere", r / "docs");
         file(r / "DOCS", 55);
       },
       "DOCS", 0, true},
      {"a hidden file", [&](const fs::path& r) { file(r / ".license.txt", 5); }, "LICENSE.TXT", dos::kAttrHidden,
       false},
      {"a name ended by a dot", [&](const fs::path& r) { file(r / "readme", 66); }, "README.", 0, true},
      {"nothing of the name", [&](const fs::path& r) { file(r / "other.txt", 1); }, "LICENSE.TXT", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path root = dir / "";
    c.make(root);
    dos::Services named, listed;
    named.Mount(2, plat::HostDrive::Fixed(root));
    listed.Mount(2, plat::HostDrive::Fixed(root));
    Found got = Record(named, named.FindFirst(std::string("C:\\") + c.name, c.attributes));
    Found want{dos::kNoMoreFiles, "", 0, 0};
    for (int rc = listed.FindFirst("C:\\*.*", c.attributes); rc == dos::kOk; rc = listed.FindNext()) {
      Found f = Record(listed, rc);
      if (dos::MatchesPattern(c.name, f.name)) want = f;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.rc == dos::kOk, c.found) << got;
    // And the names it gave hold for the rest of the run.
    EXPECT_EQ(Record(named, named.FindFirst("C:\\*.*", c.attributes)),
              Record(listed, listed.FindFirst("C:\\*.*", c.attributes)));
  }
}

class HostLooksTest : public HostRootTest {
 protected:
  void SetUp() override {
    HostRootTest::SetUp();
    plat::SetMachine(&machine);
    machine.Dos().Mount(2, plat::HostDrive::Fixed(root));
  }
  void TearDown() override {
    plat::SetMachine(nullptr);
    HostRootTest::TearDown();
  }
  std::vector<std::string> Listed(const std::string& spec = "C:\\*.*") {
    std::vector<std::string> names;
    dos::Services& d = machine.Dos();
    for (int rc = d.FindFirst(spec, 0); rc == 0; rc = d.FindNext()) {
      const uint8_t* dta = d.Dta();
      uint32_t size = 0;
      std::memcpy(&size, dta + dos::kDtaSize32, 4);
      names.push_back(std::string(reinterpret_cast<const char*>(dta + dos::kDtaName)) + " " + std::to_string(size));
    }
    return names;
  }
  plat::EmulatedMachine machine;
};

// The count and the fill read the folder once between them when nothing in
// it has changed its names: a file that grows past the catalogue's limit
// in between is catalogued as counted, not lost from both passes. A change
// the drive makes itself, or a wait for the user, makes the next search
// look again.
TEST_F(HostLooksTest, AListingIsReadAgainAfterAChangeOrAWait) {
  WriteHostFile(root / "a.dat", std::string(1000, 'a'));
  WriteHostFile(root / "b.dat", std::string(500, 'b'));
  CountSourceFiles("C:\\", "*.*");
  ASSERT_EQ(FileCount, 2);
  fs::resize_file(root / "b.dat", 2000000);
  std::vector<std::string> names(3);
  std::vector<int32_t> sizes(3);
  std::vector<int16_t> copied(3);
  std::vector<LeftOutFile> left;
  std::string source = "C:\\", pattern = "*.*";
  FillCatalogue(FileCount, source, pattern, copied, names, sizes, left);
  EXPECT_EQ(FileCount, 2);
  EXPECT_EQ(names, (std::vector<std::string>{"", "A.DAT", "B.DAT"}));
  EXPECT_EQ(sizes[2], 500);
  EXPECT_TRUE(left.empty());

  EXPECT_EQ(Listed(), (std::vector<std::string>{"A.DAT 1000", "B.DAT 500"})) << "nothing changed its names";
  ASSERT_EQ(machine.Dos().Delete("C:\\A.DAT"), dos::kOk);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"B.DAT 2000000"})) << "after the drive's own delete";
  fs::resize_file(root / "b.dat", 700);
  int h = 0;
  ASSERT_EQ(machine.Dos().Create("C:\\NEW.DAT", h), dos::kOk);
  ASSERT_EQ(machine.Dos().Close(h), dos::kOk);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"NEW.DAT 0", "B.DAT 700"})) << "after the drive's own create";
  fs::resize_file(root / "b.dat", 800);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"NEW.DAT 0", "B.DAT 700"})) << "nothing changed its names";
  EXPECT_FALSE(machine.KeyWaiting());
  EXPECT_EQ(Listed(), (std::vector<std::string>{"NEW.DAT 0", "B.DAT 800"})) << "after a wait for the user";
}

// While the program waits for the user the folder of a fixed disk is not
// held open: a medium mounted there can be unmounted, and what the drive
// reads next is what the folder holds then.
TEST_F(HostLooksTest, AtAWaitForTheUserTheFolderCanBeUnmounted) {
  const fs::path mnt = base / "mnt";
  fs::create_directory(mnt);
  if (Sh("mount -t tmpfs spanlet-test '" + mnt.string() + "'").status != 0) GTEST_SKIP() << "cannot mount here";
  struct Unmount {
    std::string at;
    ~Unmount() { Sh("umount -l '" + at + "' 2>/dev/null"); }
  } unmount{mnt};
  WriteHostFile(mnt / "on.dat", "on the medium");
  machine.Dos().Mount(3, plat::HostDrive::Fixed(mnt));
  EXPECT_EQ(Listed("D:\\*.*"), (std::vector<std::string>{"ON.DAT 13"}));
  int h = 0;
  ASSERT_EQ(machine.Dos().Open("D:\\ON.DAT", dos::kReadOnly, h), dos::kOk);
  ASSERT_EQ(machine.Dos().Close(h), dos::kOk);
  dos::HostStamp stamp;
  ASSERT_EQ(machine.Dos().Stamp("D:\\ON.DAT", stamp), dos::kOk);

  EXPECT_FALSE(machine.KeyWaiting());
  Shell umount = Sh("umount '" + mnt.string() + "' 2>&1");
  EXPECT_EQ(umount.status, 0) << umount.out;
  EXPECT_EQ(Listed("D:\\*.*"), (std::vector<std::string>{})) << "the medium's files after it went";
}

}  // namespace
