// The DOS file services over emulated drives: paths, wildcards, directory
// searches and their record, handles, drive calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/doubles/mem_drive.h"

namespace {

// The drive and parts are compared only when rc is 0; in the rejected rows they are placeholders.
struct PathCase {
  const char* input;
  int rc;
  int drive;
  std::vector<std::string> parts;
};

// The default drive handed in is 2, so a path without a letter lands on C. Components come back in
// capitals, and a trailing backslash adds none. Dot components, forward slashes, wildcards,
// doubled backslashes and names beyond 8.3 give 3; a drive that is not a letter gives 15.
TEST(ParsePath, DrivesComponentsAndRejections) {
  const PathCase cases[] = {
      {"A:\\DIR\\F.TXT", 0, 0, {"DIR", "F.TXT"}},
      {"a:f.txt", 0, 0, {"F.TXT"}},
      {"\\F", 0, 2, {"F"}},
      {"SUB\\NAME.C", 0, 2, {"SUB", "NAME.C"}},
      {"B:", 0, 1, {}},
      {"B:\\", 0, 1, {}},
      {"C:\\DIR\\", 0, 2, {"DIR"}},
      {"C:\\..\\ETC", 3, 2, {}},
      {"C:\\.\\F", 3, 2, {}},
      {"C:\\DIR\\..", 3, 2, {}},
      {"C:\\A/B", 3, 2, {}},
      {"C:\\TOOLONGNAME.TXT", 3, 2, {}},
      {"C:\\F.TEXT", 3, 2, {}},
      {"C:\\A B.TXT", 3, 2, {}},
      {"C:\\A+B", 3, 2, {}},
      {"C:\\A.B.C", 3, 2, {}},
      {"C:\\\\F", 3, 2, {}},
      {"C:\\F*.TXT", 3, 2, {}},
      {"1:\\F", 15, 2, {}},
  };
  for (const PathCase& c : cases) {
    // Starts at a value no drive has, so a parser that reports success without setting the drive
    // is caught.
    int drive = -1;
    dos::Path path;
    int rc = dos::ParsePath(c.input, 2, drive, path);
    EXPECT_EQ(rc, c.rc) << c.input;
    if (rc == 0) {
      EXPECT_EQ(drive, c.drive) << c.input;
      EXPECT_EQ(path, c.parts) << c.input;
    }
  }
  int drive = 0;
  dos::Path path;
  // The explicit length carries the zero byte into the string. Built from the bare literal, it
  // would end after C:\A, a valid path, and the test would prove nothing.
  EXPECT_EQ(dos::ParsePath(std::string("C:\\A\0B", 6), 2, drive, path), 3);
}

// Name and extension are matched as two separate fields. A star fills the rest of its field and
// what follows it there is ignored, so R*E.TXT takes RX.TXT. A question mark also matches a
// missing character, so A?.TXT takes A.TXT. A pattern without a dot asks for an empty extension,
// which is why * finds README but not README.TXT. The patterns with two dots match nothing.
TEST(MatchesPattern, KernelFieldRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README.TXT", true},     {"*.*", "README", true},      {"*", "README", true},
      {"*", "README.TXT", false},      {"*.", "README", true},       {"*.", "README.TXT", false},
      {"*.TXT", "A.TXT", true},        {"*.TXT", "A.TX", false},     {"*.txt", "A.TXT", true},
      {"?.TXT", "A.TXT", true},        {"?.TXT", "AB.TXT", false},   {"A?.TXT", "A.TXT", true},
      {"R*E.TXT", "README.TXT", true}, {"R*E.TXT", "RX.TXT", true},  {"*.T*", "A.TXT", true},
      {"*.T*", "A", false},            {"README.TXT", "readme.txt", true}, {"A.B.C", "A.B", false},
      {"*.*.*", "A.TXT", false},       {"????????.???", "ABCDEFGH.IJK", true},
      {"???", "AB", true},             {"AB", "ABC", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::MatchesPattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = std::make_unique<plat::MemDrive>();
    // The plain pointer has to be taken before the move, which leaves the unique_ptr empty.
    drive_c = c.get();
    dos.Mount(2, std::move(c));
    auto a = std::make_unique<plat::MemDrive>(*plat::FindDisketteFormat("1.44M"));
    drive_a = a.get();
    dos.Mount(0, std::move(a));
  }
  std::string DtaName() const { return reinterpret_cast<const char*>(dos.Dta() + dos::kDtaName); }
  // Collects the names of normal files until the search stops. A failed search and one without
  // matches both give an empty list, so the codes themselves are tested elsewhere. It also checks
  // that the search that ends the loop wipes the name from the record.
  std::vector<std::string> Find(const std::string& spec) {
    std::vector<std::string> names;
    for (int rc = dos.FindFirst(spec, 0); rc == 0; rc = dos.FindNext()) names.push_back(DtaName());
    EXPECT_EQ(DtaName(), "") << spec;
    return names;
  }
  dos::Services dos;
  // These two do not own the drives. They let a test prepare and inspect a drive directly, past
  // the DOS calls, and hold while the services keep it mounted.
  plat::MemDrive* drive_c = nullptr;
  plat::MemDrive* drive_a = nullptr;
};

// Results come in the order the files were added, not sorted. With attribute 0, hidden and system
// files and directories are passed over, while read-only and archive files are found. A bare drive
// or a trailing backslash means *.*. C:\* finds nothing, because the root holds no normal file
// without an extension.
TEST_F(ServicesTest, SearchFindsNormalFilesInDirectoryOrder) {
  drive_c->AddFile("ZETA.TXT", "z")
      .AddFile("ALPHA.TXT", "a", dos::kAttrReadOnly)
      .AddFile("HIDDEN.TXT", "h", dos::kAttrHidden)
      .AddFile("SYSTEM.TXT", "s", dos::kAttrSystem)
      .AddFile("ARCH.DOC", "arc", dos::kAttrArchive)
      .AddDirectory("SUBDIR")
      .AddFile("SUBDIR\\INNER.TXT", "i");
  struct Case {
    const char* spec;
    std::vector<std::string> names;
  } cases[] = {
      {"C:\\*.*", {"ZETA.TXT", "ALPHA.TXT", "ARCH.DOC"}},
      {"C:\\", {"ZETA.TXT", "ALPHA.TXT", "ARCH.DOC"}},
      {"C:", {"ZETA.TXT", "ALPHA.TXT", "ARCH.DOC"}},
      {"C:\\*.TXT", {"ZETA.TXT", "ALPHA.TXT"}},
      {"*.DOC", {"ARCH.DOC"}},
      {"C:\\SUBDIR\\", {"INNER.TXT"}},
      {"c:\\subdir\\*.*", {"INNER.TXT"}},
      {"C:\\*", {}},
      {"C:\\NOSUCH\\*.*", {}},
      {"Q:\\*.*", {}},
      {"C:\\..\\*.*", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.spec), c.names) << c.spec;
}

// A directory that exists but holds no match gives 18, while a path that cannot be reached gives
// 3. An unmapped drive counts as the latter here, although Open reports kInvalidDrive for it.
TEST_F(ServicesTest, SearchErrorsAndEmptyName) {
  drive_c->AddFile("ONE.TXT", "1");
  struct Case {
    const char* spec;
    int rc;
  } cases[] = {{"C:\\*.BAK", 18}, {"C:\\NOSUCH\\*.*", 3}, {"Q:\\*.*", 3}, {"C:\\..\\*.*", 3}};
  for (const Case& c : cases) {
    ASSERT_EQ(dos.FindFirst("C:\\*.*", 0), 0);  // leaves a name in the record
    EXPECT_EQ(dos.FindFirst(c.spec, 0), c.rc) << c.spec;
    EXPECT_EQ(DtaName(), "") << c.spec;
  }
  ASSERT_EQ(dos.FindFirst("C:\\*.*", 0), 0);
  // One file matches, so the second call already runs out and must clear the name that the first
  // one left.
  EXPECT_EQ(dos.FindNext(), 18);
  EXPECT_EQ(DtaName(), "");
}

TEST_F(ServicesTest, DtaRecordLayout) {
  drive_c->SetStamp(dos::PackDosDate(1996, 3, 7), dos::PackDosTime(13, 45, 30));
  drive_c->AddFile("BIG.DAT", std::string(0x012345, 'x'), dos::kAttrReadOnly | dos::kAttrArchive);
  ASSERT_EQ(dos.FindFirst("C:\\*.*", 0), 0);
  const uint8_t* dta = dos.Dta();
  // The offsets are written out as numbers, so a mistake in the named DTA constants cannot hide by
  // being used on both sides.
  EXPECT_EQ(dta[21], dos::kAttrReadOnly | dos::kAttrArchive);
  uint16_t time = dos::PackDosTime(13, 45, 30), date = dos::PackDosDate(1996, 3, 7);
  EXPECT_EQ(dta[22], time & 0xFF);
  EXPECT_EQ(dta[23], time >> 8);
  EXPECT_EQ(dta[24], date & 0xFF);
  EXPECT_EQ(dta[25], date >> 8);
  // 0x012345 is more than 16 bits hold, so the third byte is tested as well; the lowest byte comes
  // first.
  const uint8_t size[4] = {0x45, 0x23, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(dta + 26, size, 4), 0);
  // The array is filled with zeros after the text, and comparing its full 13 bytes also proves
  // that nothing stale follows the name in the record.
  const char name[13] = "BIG.DAT";
  EXPECT_EQ(std::memcmp(dta + 30, name, 13), 0);
}

TEST_F(ServicesTest, HandlesReadWriteSeekTruncate) {
  int h = 0;
  // No backslash after the drive: the file still lands in the root, as the lookup by its bare name
  // below shows.
  ASSERT_EQ(dos.Create("A:NEW.TXT", h), 0);
  uint16_t n = 0;
  ASSERT_EQ(dos.Write(h, "hello world", 11, n), 0);
  EXPECT_EQ(n, 11);
  uint32_t pos = 0;
  ASSERT_EQ(dos.Seek(h, 5, 0, pos), 0);
  ASSERT_EQ(dos.Write(h, "", 0, n), 0);  // a write of nothing cuts the file here
  // Origin 2 counts from the end, so the position returned is the length after the cut. Origin 1
  // below counts from the current position, and five back from 5 is the start of the file.
  ASSERT_EQ(dos.Seek(h, 0, 2, pos), 0);
  EXPECT_EQ(pos, 5u);
  ASSERT_EQ(dos.Seek(h, -5, 1, pos), 0);
  char buf[16] = {};
  ASSERT_EQ(dos.Read(h, buf, sizeof buf, n), 0);
  EXPECT_EQ(n, 5);  // short at the end of the file
  EXPECT_EQ(std::string(buf, n), "hello");
  EXPECT_EQ(dos.Commit(h), 0);
  // Commit reaches the drive as one sync; the writes and seeks before it caused none.
  EXPECT_EQ(drive_a->Syncs(), 1);
  EXPECT_EQ(dos.Close(h), 0);
  // The first close frees the number, so a second one is refused and touches no file.
  EXPECT_EQ(dos.Close(h), dos::kInvalidHandle);
  EXPECT_EQ(drive_a->FileData("NEW.TXT"), "hello");
  EXPECT_EQ(drive_a->FileAttributes("NEW.TXT"), 0);

  // Create truncates an existing file.
  ASSERT_EQ(dos.Create("A:\\NEW.TXT", h), 0);
  EXPECT_EQ(dos.Close(h), 0);
  // Nothing was written after the second create, so an empty file shows that Create itself dropped
  // the old contents.
  EXPECT_EQ(drive_a->FileData("NEW.TXT"), "");
  EXPECT_EQ(drive_a->OpenFiles(), 0);
}

TEST_F(ServicesTest, AccessModesAndTooManyFiles) {
  drive_c->AddFile("RO.TXT", "data", dos::kAttrReadOnly);
  int h = 0;
  EXPECT_EQ(dos.Open("C:\\RO.TXT", dos::kReadWrite, h), dos::kAccessDenied);
  EXPECT_EQ(dos.Open("C:\\RO.TXT", dos::kWriteOnly, h), dos::kAccessDenied);
  ASSERT_EQ(dos.Open("C:\\RO.TXT", dos::kReadOnly | 0x40, h), 0);  // sharing bits allowed
  uint16_t n = 0;
  // The open mode is checked at each write as well: a handle opened for reading refuses to write.
  EXPECT_EQ(dos.Write(h, "x", 1, n), dos::kAccessDenied);
  dos.Close(h);
  EXPECT_EQ(dos.Open("C:\\NONE.TXT", dos::kReadOnly, h), dos::kFileNotFound);
  EXPECT_EQ(dos.Open("C:\\NODIR\\RO.TXT", dos::kReadOnly, h), dos::kPathNotFound);
  EXPECT_EQ(dos.Open("Q:\\RO.TXT", dos::kReadOnly, h), dos::kInvalidDrive);

  std::vector<int> handles;
  // The same file is opened again and again, since the limit counts handles and not different
  // files.
  for (int i = 0; i < dos::kMaxOpenFiles; ++i) {
    ASSERT_EQ(dos.Open("C:\\RO.TXT", dos::kReadOnly, h), 0) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(dos.Open("C:\\RO.TXT", dos::kReadOnly, h), dos::kTooManyOpenFiles);
  // The table is shared by the drives: handles on C alone use it up, and a create on A is refused
  // too.
  EXPECT_EQ(dos.Create("A:\\X.TXT", h), dos::kTooManyOpenFiles);
  for (int handle : handles) dos.Close(handle);
  EXPECT_EQ(drive_c->OpenFiles(), 0);
}

// Handle numbers run from 5 to 19; the numbers on either side of that range
// name no file, whatever lies in memory next to the table (a hook that keeps
// a pointer, as the host's does).
TEST_F(ServicesTest, HandlesOutsideTheTableNameNoFile) {
  int calls = 0;
  dos.SetBeforeDriveCall([&calls] { ++calls; });
  drive_c->AddFile("F.TXT", "data");
  std::vector<int> handles;
  for (int i = 0; i < dos::kMaxOpenFiles; ++i) {
    int h = 0;
    ASSERT_EQ(dos.Open("C:\\F.TXT", dos::kReadOnly, h), 0) << i;
    handles.push_back(h);
  }
  // Sorted first, so the test fixes the range of the numbers without fixing the order in which
  // they are given out.
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(handles.front(), 5);
  EXPECT_EQ(handles.back(), 5 + dos::kMaxOpenFiles - 1);
  // The values just outside matter most: 4 lies below the table, and with fifteen places 20 and 21
  // lie right behind it. The rest catch negative and far-off numbers.
  for (int h : {-1, 0, 4, 5 + dos::kMaxOpenFiles, 6 + dos::kMaxOpenFiles, 255, 0x7FFF}) {
    SCOPED_TRACE("handle " + std::to_string(h));
    char buf[4];
    uint16_t n = 0;
    uint32_t pos = 0;
    dos::HostStamp stamp;
    EXPECT_EQ(dos.Read(h, buf, sizeof buf, n), dos::kInvalidHandle);
    EXPECT_EQ(dos.Write(h, "x", 1, n), dos::kInvalidHandle);
    EXPECT_EQ(dos.Seek(h, 0, 0, pos), dos::kInvalidHandle);
    EXPECT_EQ(dos.Commit(h), dos::kInvalidHandle);
    EXPECT_EQ(dos.StampOpen(h, stamp), dos::kInvalidHandle);
    EXPECT_EQ(dos.Discard(h), dos::kInvalidHandle);
    EXPECT_EQ(dos.Close(h), dos::kInvalidHandle);
  }
  // The real handles still close normally, so the refused calls, Discard and Close among them,
  // have not disturbed the table.
  for (int h : handles) EXPECT_EQ(dos.Close(h), 0);
  EXPECT_EQ(drive_c->OpenFiles(), 0);
}

TEST_F(ServicesTest, DeleteRules) {
  drive_a->AddFile("GONE.TXT", "g").AddFile("RO.TXT", "r", dos::kAttrReadOnly).AddDirectory("DIR");
  EXPECT_EQ(dos.Delete("A:\\GONE.TXT"), 0);
  EXPECT_FALSE(drive_a->Exists("GONE.TXT"));
  EXPECT_EQ(dos.Delete("A:\\GONE.TXT"), dos::kFileNotFound);
  EXPECT_EQ(dos.Delete("A:\\RO.TXT"), dos::kAccessDenied);
  EXPECT_EQ(dos.Delete("A:\\DIR"), dos::kAccessDenied);
  // The protection holds against the DOS calls, not against the test's own AddFile, which can
  // still put a file on the drive afterwards.
  drive_a->SetWriteProtected(true);
  drive_a->AddFile("W.TXT", "w");
  EXPECT_EQ(dos.Delete("A:\\W.TXT"), dos::kWriteProtect);
  EXPECT_TRUE(drive_a->Exists("W.TXT"));
}

TEST_F(ServicesTest, DrivesLettersAndDiskCalls) {
  EXPECT_EQ(dos.CurrentDrive(), 2);
  // The result is a number of drives, not an error code: it is 5 whether or not the switch worked,
  // so a caller must ask CurrentDrive to find out.
  EXPECT_EQ(dos.SelectDrive(1), 5);  // B is not mapped: stays on C
  EXPECT_EQ(dos.CurrentDrive(), 2);
  EXPECT_EQ(dos.SelectDrive(0), 5);
  EXPECT_EQ(dos.CurrentDrive(), 0);
  dos.Mount(7, std::make_unique<plat::MemDrive>());
  // The count is at least 5 and grows with the highest mapped letter: H has index 7, which makes
  // 8.
  EXPECT_EQ(dos.SelectDrive(0), 8);

  dos::FreeSpace space;
  // Free space and drive data number the drives from 1, with 0 for the current one, while
  // selecting, verifying and resetting count from 0. The same number therefore means different
  // drives in the calls below.
  EXPECT_EQ(dos.GetFreeSpace(1, space), 0);  // A
  EXPECT_EQ(space.available_clusters, 2847);
  EXPECT_EQ(space.bytes_per_sector, 512);
  EXPECT_EQ(dos.GetFreeSpace(2, space), dos::kInvalidDrive);  // B
  // Besides the error code, a failed call leaves 0xFFFF in this field.
  EXPECT_EQ(space.sectors_per_cluster, 0xFFFF);
  dos::DriveData data;
  EXPECT_EQ(dos.GetDriveData(3, data), 0);
  // The low byte is the media byte: F8 for the fixed disk, F0 for the 1.44M diskette.
  EXPECT_EQ(data.media_word, 0x00F8);
  EXPECT_EQ(dos.GetDriveData(0, data), 0);  // current drive: A
  EXPECT_EQ(data.media_word, 0x00F0);

  EXPECT_EQ(dos.VerifySector(0), 0);
  EXPECT_NE(dos.VerifySector(1), 0);  // no drive B
  EXPECT_NE(dos.VerifySector(2), 0);  // a fixed disk is no diskette unit
  EXPECT_NE(dos.ResetDisk(1), 0);
  // Here 1 is A, as the counter on the next line proves, whereas the reset above took 1 as the
  // missing B.
  EXPECT_EQ(dos.FlushDrive(1), 0);
  EXPECT_EQ(drive_a->Flushes(), 1);
}

TEST_F(ServicesTest, HiddenDriveIsReachedButNotOffered) {
  auto z = std::make_unique<plat::MemDrive>();
  z->AddFile("SPANLET.HLP", "help");
  dos.MountHidden(25, std::move(z));
  // Selecting Z changes nothing, and the count stays 5 where an ordinary drive at index 25 would
  // raise it. Only a path that spells out the letter reaches the drive.
  EXPECT_EQ(dos.SelectDrive(25), 5);
  EXPECT_EQ(dos.CurrentDrive(), 2);
  EXPECT_EQ(dos.DriveAt(25), nullptr);
  EXPECT_EQ(Find("Z:\\*.HLP"), std::vector<std::string>{"SPANLET.HLP"});
  int h = 0;
  ASSERT_EQ(dos.Open("Z:\\SPANLET.HLP", dos::kReadOnly, h), 0);
  char buf[8];
  uint16_t n = 0;
  EXPECT_EQ(dos.Read(h, buf, 8, n), 0);
  EXPECT_EQ(std::string(buf, n), "help");
  dos.Close(h);
  EXPECT_NE(dos.VerifySector(25), 0);
}

}  // namespace
