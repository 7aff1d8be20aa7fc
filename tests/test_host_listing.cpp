// Large host directory listings and creates between listings, in real
// temporary directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/drives/host/host_drive.h"
#include "tests/fixtures/host_files.h"

namespace fs = std::filesystem;

namespace {

class HostListingTest : public HostRootTest {
 protected:
  struct Found {
    std::string name;
    uint32_t size;
    uint8_t attributes;
    bool operator==(const Found&) const = default;
  };
  std::vector<Found> Find(const std::string& spec, uint8_t attributes = 0) {
    std::vector<Found> found;
    for (int rc = dos.FindFirst(spec, attributes); rc == 0; rc = dos.FindNext()) {
      const uint8_t* d = dos.Dta();
      uint32_t size = d[26] | d[27] << 8 | d[28] << 16 | uint32_t(d[29]) << 24;
      found.push_back({reinterpret_cast<const char*>(d + dos::kDtaName), size, d[dos::kDtaAttribute]});
    }
    return found;
  }
  // Waits until a change made now gets a later time stamp than the
  // directory has, so that the change can be told apart.
  void WaitForNewerStamp(const fs::path& dir) {
    struct stat d{}, probe{};
    ASSERT_EQ(stat(dir.c_str(), &d), 0);
    fs::path p = base / "probe";
    for (int i = 0; i < 100000; ++i) {
      WriteHostFile(p, "");
      ASSERT_EQ(stat(p.c_str(), &probe), 0);
      fs::remove(p);
      if (probe.st_mtim.tv_sec != d.st_mtim.tv_sec || probe.st_mtim.tv_nsec != d.st_mtim.tv_nsec) return;
    }
    FAIL() << "the clock does not move";
  }
};

TEST(IsReadOnlyFor, ModeBitsOwnerAndFileSystem) {
  plat::HostUser root_user{0, 0, {}};
  plat::HostUser user{1000, 100, {20, 30}};
  struct Case {
    uint32_t mode, uid, gid;
    const plat::HostUser* who;
    bool rofs, read_only;
  } cases[] = {
      {0644, 1000, 100, &user, false, false},  // own file
      {0444, 1000, 100, &user, false, true},   // no write bit at all
      {0464, 1000, 100, &user, false, true},   // owner bits apply, not group
      {0664, 2000, 100, &user, false, false},  // primary group
      {0664, 2000, 30, &user, false, false},   // supplementary group
      {0646, 2000, 100, &user, false, true},   // group bits apply, not other
      {0646, 2000, 50, &user, false, false},   // other
      {0644, 2000, 50, &user, false, true},
      {0644, 1000, 100, &user, true, true},  // read-only file system
      {0400, 2000, 50, &root_user, false, true},
      {0200, 2000, 50, &root_user, false, false},
      {0600, 0, 0, &root_user, true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::IsReadOnlyFor(c.mode, c.uid, c.gid, *c.who, c.rofs), c.read_only)
        << std::oct << c.mode << std::dec << " owner " << c.uid << ":" << c.gid << " as " << c.who->uid
        << (c.rofs ? " on a read-only file system" : "");
}

// Enough names that the listing is made in several runs: the order, names,
// sizes and kinds must be those of one run over the sorted names.
TEST_F(HostListingTest, LargeDirectoryInByteOrderWithEverySpecialKind) {
  const int kFiles = 9000;
  std::vector<Found> expected(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    int n = (i * 7919) % kFiles;  // not created in order
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", n);
    WriteHostFile(root / name, std::string(size_t(i % 50), 'x'));
    expected[size_t(n)] = {name, uint32_t(i % 50), 0};
  }
  // Specials spread through the order: none of them may be found.
  for (int i : {5, 4000, 8998}) {
    char name[24];
    std::snprintf(name, sizeof name, "F%05d.FIF", i);
    ASSERT_EQ(mkfifo((root / name).c_str(), 0666), 0);
    std::snprintf(name, sizeof name, "F%05d.LNK", i);
    fs::create_symlink("missing", root / name);
  }
  fs::permissions(root / "F04500.DAT", fs::perms::owner_read);
  expected[4500].attributes = dos::kAttrReadOnly;
  fs::create_symlink("F00007.DAT", root / "F00007.TO");
  expected.insert(expected.begin() + 8, Found{"F00007.TO", expected[7].size, 0});

  std::vector<Found> found = Find("C:\\*.*");
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) ASSERT_EQ(found[i], expected[i]) << "entry " << i << " " << found[i].name;
  EXPECT_EQ(Find("C:\\*.*"), found) << "the same order every time";
  int h = 0;
  EXPECT_EQ(dos.Open("C:\\F04000.FIF", dos::kReadOnly, h), dos::kFileNotFound);
  EXPECT_EQ(dos.Delete("C:\\F04500.DAT"), dos::kAccessDenied);
}

// Creates between listings: names the directory gained from elsewhere
// still count, and the drive's own new names are found at once.
TEST_F(HostListingTest, CreatesSeeNamesAddedSinceTheListing) {
  WriteHostFile(root / "keep.txt", "keep");
  ASSERT_EQ(Find("C:\\*.*").size(), 1u);
  int h = 0;
  for (const char* name : {"C:\\ONE.DAT", "C:\\TWO.DAT"}) {
    ASSERT_EQ(dos.Create(name, h), 0) << name;
    dos.Close(h);
  }
  EXPECT_EQ(dos.Open("C:\\TWO.DAT", dos::kReadOnly, h), 0);
  dos.Close(h);

  WaitForNewerStamp(root);
  WriteHostFile(root / "lower.txt", "theirs");
  ASSERT_EQ(mkfifo((root / "pipe.dat").c_str(), 0666), 0);
  // The same DOS name as the file added meanwhile: that file, truncated,
  // not a second one beside it.
  ASSERT_EQ(dos.Create("C:\\LOWER.TXT", h), 0);
  dos.Close(h);
  EXPECT_EQ(ReadHostText(root / "lower.txt"), "");
  EXPECT_FALSE(fs::exists(root / "LOWER.TXT"));

  WaitForNewerStamp(root);
  WriteHostFile(root / "Twin.TXT", "a");
  EXPECT_EQ(dos.Create("C:\\TWIN.TXT", h), 0) << "the one file of that name";
  dos.Close(h);
  WaitForNewerStamp(root);
  WriteHostFile(root / "twin.txt", "b");
  EXPECT_EQ(dos.Create("C:\\PIPE.DAT", h), dos::kAccessDenied) << "a fifo holds that name";
  EXPECT_EQ(ReadHostText(root / "twin.txt"), "b");

  std::vector<std::string> names;
  for (const Found& f : Find("C:\\*.*")) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ONE.DAT", "TWO.DAT", "TWIN.TXT", "KEEP.TXT", "LOWER.TXT", "TWIN~1.TXT"}));
}

}  // namespace
