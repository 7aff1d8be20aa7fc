/*
 * Copies files between drives mounted as C (number 2) and A (number 0) and checks the returned
 * error number, the bytes on both sides and what is left behind after a failure. Most tests use
 * in-memory drives that can be told to fail, wrapped so that their calls land in one log. The last
 * group repeats the main cases on real host directories. Table tests call SetUp again for each
 * case, which replaces both drives and makes the source and destination pointers new.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/run/file_copy.h"
#include "platform/dos/dos.h"
#include "platform/drives/host/host_drive.h"
#include "tests/doubles/mem_drive.h"
#include "tests/doubles/drive_doubles.h"
#include "tests/fixtures/emu_fixture.h"
#include "tests/fixtures/host_files.h"

namespace {

// Bytes that differ from their neighbours, so a chunk in the wrong place shows.
std::string Pattern(size_t size_bytes) {
  std::string data(size_bytes, '\0');
  // The i / 251 term breaks the repeat that i * 7 has every 256 bytes: byte 0 is 0 but byte 256 is
  // 1. The second chunk, at 32750, begins with (229250 + 130) % 256 = 4, so it cannot pass for the
  // first.
  for (size_t i = 0; i < size_bytes; ++i) data[i] = char((i * 7 + i / 251) % 256);
  return data;
}

class FileCopyTest : public EmuTest {
 protected:
  // Also called inside the table loops, so it has to give a fresh start each time, including an
  // empty log.
  void SetUp() override {
    EmuTest::SetUp();
    log.clear();
    auto c = std::make_unique<LoggingDrive>('C', std::make_unique<plat::MemDrive>(), log);
    auto a = std::make_unique<LoggingDrive>(
        'A', std::make_unique<plat::MemDrive>(*plat::FindDisketteFormat("1.44M")), log);
    // The inner drives are noted before the wrappers are moved into the mounts, since c and a
    // cannot be used after that.
    source = &c->Inner();
    destination = &a->Inner();
    machine.Dos().Mount(2, std::move(c));
    machine.Dos().Mount(0, std::move(a));
  }

  // The notes of one drive, in order.
  std::vector<std::string> LogOf(char letter) {
    std::vector<std::string> out;
    for (const std::string& line : log)
      if (line[0] == letter) out.push_back(line.substr(2));
    // The drive letter and the one character after it are cut off, leaving a note such as "read
    // 32750".
    return out;
  }

  std::vector<std::string> log;
  // Both pointers are borrowed from the mounted drives and hold only until those drives are
  // replaced.
  plat::MemDrive* source = nullptr;
  plat::MemDrive* destination = nullptr;
};

TEST_F(FileCopyTest, CopiesEveryByteWithOneReadAndOneWritePerChunk) {
  struct Case {
    size_t size_bytes;
    std::vector<std::string> reads;
    std::vector<std::string> writes;  // what reaches the destination's file
  } cases[] = {
      {0, {"read 0"}, {"truncate 0"}},
      {1, {"read 1"}, {"write 1"}},
      {32750, {"read 32750"}, {"write 32750"}},
      {32751, {"read 32750", "read 1"}, {"write 32750", "write 1"}},
      {65500, {"read 32750", "read 32750"}, {"write 32750", "write 32750"}},
      {100000, {"read 32750", "read 32750", "read 32750", "read 1750"},
       {"write 32750", "write 32750", "write 32750", "write 1750"}},
  };
  for (const Case& c : cases) {
    SetUp();
    source->AddFile("DATA\\REPORT.TXT", Pattern(c.size_bytes));
    EXPECT_EQ(CopyOneFile("C:\\DATA\\REPORT.TXT", "A:REPORT.TXT"), 0) << c.size_bytes;
    EXPECT_EQ(destination->FileData("REPORT.TXT"), Pattern(c.size_bytes)) << c.size_bytes;
    EXPECT_EQ(source->FileData("DATA\\REPORT.TXT"), Pattern(c.size_bytes)) << c.size_bytes;

    std::vector<std::string> reads, writes;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. Notes such as commit and close are left out.
    for (const std::string& line : LogOf('C'))
      if (line.rfind("read", 0) == 0) reads.push_back(line);
    for (const std::string& line : LogOf('A'))
      if (line.rfind("write", 0) == 0 || line.rfind("truncate", 0) == 0) writes.push_back(line);
    EXPECT_EQ(reads, c.reads) << c.size_bytes;
    EXPECT_EQ(writes, c.writes) << c.size_bytes;
    EXPECT_EQ(source->OpenFiles() + destination->OpenFiles(), 0) << c.size_bytes;
  }
}

TEST_F(FileCopyTest, CommitsTheDestinationBeforeItsLastClose) {
  source->AddFile("A.TXT", Pattern(40000));
  ASSERT_EQ(CopyOneFile("C:\\A.TXT", "A:A.TXT"), 0);
  std::vector<std::string> notes = LogOf('A');
  ASSERT_GE(notes.size(), 2u);
  // The order is the point: the commit has to come after the last write and while the file is
  // still open.
  EXPECT_EQ(notes[notes.size() - 2], "commit");
  EXPECT_EQ(notes.back(), "close");
  EXPECT_GE(destination->Syncs(), 1);
}

TEST_F(FileCopyTest, TruncatesALongerDestination) {
  destination->AddFile("NOTE.TXT", Pattern(90000));
  source->AddFile("NOTE.TXT", "short");
  EXPECT_EQ(CopyOneFile("C:\\NOTE.TXT", "A:NOTE.TXT"), 0);
  EXPECT_EQ(destination->FileData("NOTE.TXT"), "short");
}

TEST_F(FileCopyTest, CopiesAReadOnlySourceAndLeavesItReadOnly) {
  source->AddFile("LOCKED.DAT", Pattern(5000), dos::kAttrReadOnly);
  EXPECT_EQ(CopyOneFile("C:\\LOCKED.DAT", "A:LOCKED.DAT"), 0);
  EXPECT_EQ(destination->FileData("LOCKED.DAT"), Pattern(5000));
  EXPECT_EQ(source->FileAttributes("LOCKED.DAT") & dos::kAttrReadOnly, dos::kAttrReadOnly);
  // The attribute is not carried over to the copy, only the bytes are.
  EXPECT_EQ(destination->FileAttributes("LOCKED.DAT") & dos::kAttrReadOnly, 0);
}

TEST_F(FileCopyTest, AFailedCopyReturnsItsNumberAndLeavesNoPartialFile) {
  struct Case {
    const char* what;
    std::function<void(plat::MemDrive& source, plat::MemDrive& destination)> fault;
    int16_t number;
  } cases[] = {
      {"disk full in the second chunk", [](plat::MemDrive&, plat::MemDrive& destination) { destination.SetDiskFullAfter(40000); }, 61},
      {"disk full in the first chunk", [](plat::MemDrive&, plat::MemDrive& destination) { destination.SetDiskFullAfter(100); }, 61},
      {"write-protected disk", [](plat::MemDrive&, plat::MemDrive& destination) { destination.SetWriteProtected(true); }, 70},
      {"drive not ready", [](plat::MemDrive&, plat::MemDrive& destination) { destination.SetNotReady(true); }, 71},
      {"write fault on the destination",
       [](plat::MemDrive&, plat::MemDrive& destination) { destination.SetWriteError("BIG.BIN", dos::kWriteFault); }, 72},
      {"CRC error reading the source", [](plat::MemDrive& source, plat::MemDrive&) { source.SetReadError("BIG.BIN"); }, 72},
      {"read fault on the source",
       [](plat::MemDrive& source, plat::MemDrive&) { source.SetReadError("BIG.BIN", dos::kReadFault); }, 72},
  };
  for (const Case& c : cases) {
    SetUp();
    source->AddFile("BIG.BIN", Pattern(70000));
    // The fault is set after the source file is in place, so that only the copy meets it.
    c.fault(*source, *destination);
    EXPECT_EQ(CopyOneFile("C:\\BIG.BIN", "A:BIG.BIN"), c.number) << c.what;
    EXPECT_FALSE(destination->Exists("BIG.BIN")) << c.what;
    EXPECT_EQ(source->FileData("BIG.BIN"), Pattern(70000)) << c.what;
    EXPECT_EQ(source->OpenFiles() + destination->OpenFiles(), 0) << c.what;
  }
}

// A copy padded with zero bytes would pass for the file; it fails instead,
// so a move keeps its source.
TEST_F(FileCopyTest, ASourceThatEndsEarlyFailsInsteadOfPaddingTheCopy) {
  struct Case {
    uint32_t end;
  } cases[] = {{0}, {40000}, {69999}};
  for (const Case& c : cases) {
    SetUp();
    auto shrinking = std::make_unique<ShrinkingDrive>(c.end);
    shrinking->AddFile("BIG.BIN", Pattern(70000));
    // This replaces the C drive made by SetUp, so the source pointer must not be used from here
    // on.
    machine.Dos().Mount(2, std::move(shrinking));
    EXPECT_EQ(CopyOneFile("C:\\BIG.BIN", "A:BIG.BIN"), 57) << "source ends at " << c.end;
    EXPECT_FALSE(destination->Exists("BIG.BIN")) << "source ends at " << c.end;
  }
}

TEST_F(FileCopyTest, AMissingSourceFailsWithoutCreatingAnything) {
  source->AddFile("GONE.TXT", "was here");
  source->SetVanishOnOpen("GONE.TXT");
  // The first file is in the directory but disappears when it is opened; the second was never
  // there.
  for (std::string name : {"C:\\GONE.TXT", "C:\\NEVER.TXT"}) {
    EXPECT_EQ(CopyOneFile(name, "A:GONE.TXT"), 53) << name;
    EXPECT_EQ(destination->Names(), std::vector<std::string>{}) << name;
    EXPECT_FALSE(source->Exists("NEVER.TXT")) << name;
  }
  // Stricter than the empty name list, which a file created and then deleted would also satisfy.
  EXPECT_EQ(destination->Creates(), 0);
}

TEST_F(FileCopyTest, ADestinationThatCannotBeOpenedIsLeftAsItWas) {
  struct Case {
    const char* what;
    std::string destinationName;
    int16_t number;
  } cases[] = {
      {"a read-only destination file", "A:KEEP.TXT", 75},
      {"a destination directory that does not exist", "A:\\NODIR\\KEEP.TXT", 76},
      {"a drive that does not exist", "Q:KEEP.TXT", 68},
      {"the source itself", "c:keep.txt", 75},
  };
  for (const Case& c : cases) {
    SetUp();
    source->AddFile("KEEP.TXT", "source bytes");
    destination->AddFile("KEEP.TXT", "older bytes", dos::kAttrReadOnly);
    EXPECT_EQ(CopyOneFile("C:\\KEEP.TXT", c.destinationName), c.number) << c.what;
    EXPECT_EQ(destination->FileData("KEEP.TXT"), "older bytes") << c.what;
    EXPECT_EQ(source->FileData("KEEP.TXT"), "source bytes") << c.what;
  }
}

TEST_F(FileCopyTest, NoHandleLeftGivesTooManyFiles) {
  source->AddFile("A.TXT", "a");
  std::vector<int> handles;
  // Opens the same file until no handle is left. Closing one then lets the source open, and the
  // destination's open is the call that fails with 67.
  for (int handle = 0; machine.Dos().Open("C:\\A.TXT", dos::kReadOnly, handle) == 0;) handles.push_back(handle);
  machine.Dos().Close(handles.back());
  handles.pop_back();  // room for the source, none for the destination
  EXPECT_EQ(CopyOneFile("C:\\A.TXT", "A:A.TXT"), 67);
  EXPECT_FALSE(destination->Exists("A.TXT"));
  for (int handle : handles) machine.Dos().Close(handle);
}

// A disk that is the source's own folder takes no copy, not even one under
// a name the folder does not hold yet (a piece, a batch file), and one
// whose name does hold the source is refused as well.
TEST_F(EmuTest, ADiskThatIsTheSourceFolderTakesNoCopyUnderAnyName) {
  auto c = std::make_unique<plat::MemDrive>();
  // The reference is taken before the move and stays good because the mounted drive keeps the
  // object alive.
  plat::MemDrive& source = *c;
  source.AddFile("USB\\F1.DAT", Pattern(3000));
  machine.Dos().Mount(2, std::move(c));
  machine.Dos().Mount(0, std::make_unique<SourceFolderDisk>(source, dos::Path{"USB"}));
  for (const char* name : {"A:NEW.DAT", "A:F1.001", "A:F1.DAT"}) {
    CopyOptions options;
    options.keep_existing = true;
    // A new record for each name, so same_as_source can only come from this call.
    CopyRecord record;
    EXPECT_EQ(CopyOneFile("C:\\USB\\F1.DAT", name, options, record), 75) << name;
    EXPECT_TRUE(record.same_as_source) << name;
  }
  EXPECT_EQ(source.Names("USB"), (std::vector<std::string>{"F1.DAT"}));
  EXPECT_EQ(source.FileData("USB\\F1.DAT"), Pattern(3000));
}

TEST(ChunkSizeFor, TakesTheLargestBufferMemoryAllows) {
  struct Case {
    int64_t largestBlock;
    int16_t chunkSize;
  } cases[] = {{1 << 20, 32750}, {32756, 32750}, {32755, 32749}, {1000, 994}, {14, 8}, {13, 0}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(ChunkSizeFor(c.largestBlock), c.chunkSize) << c.largestBlock;
}

}  // namespace

// The same copy between real host directories.
namespace {

namespace fs = std::filesystem;

class HostCopyTest : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/spanlet-copy-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    work = pattern;
    fs::create_directories(work / "c");
    fs::create_directories(work / "a");
    machine.Dos().Mount(2, plat::HostDrive::Fixed((work / "c").string()));
  }
  void TearDown() override {
    // The file system has to come off before the folder is deleted, since a mount point cannot be
    // removed. If a plain unmount fails, for instance because it is still busy, it is detached
    // lazily.
    if (mounted && ::umount((work / "a").c_str()) != 0) ::umount2((work / "a").c_str(), MNT_DETACH);
    fs::remove_all(work);
    EmuTest::TearDown();
  }

  // Kept out of SetUp because one test first mounts a small file system over the folder.
  void MountDestination() { machine.Dos().Mount(0, plat::HostDrive::Fixed((work / "a").string())); }

  std::vector<std::string> DestinationNames() {
    std::vector<std::string> names;
    // Names come back as the host stores them, so upper and lower case count in the comparisons.
    for (const auto& entry : fs::directory_iterator(work / "a")) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path work;
  bool mounted = false;
};

TEST_F(HostCopyTest, CopiesTheBytesUnderTheDosName) {
  MountDestination();
  // The host name is in lower case and is found through the upper-case DOS name; the copy is
  // created in upper case.
  WriteHostFile(work / "c" / "report.txt", Pattern(70000));
  EXPECT_EQ(CopyOneFile("C:\\REPORT.TXT", "A:REPORT.TXT"), 0);
  EXPECT_EQ(DestinationNames(), std::vector<std::string>{"REPORT.TXT"});
  EXPECT_EQ(ReadHostText(work / "a" / "REPORT.TXT"), Pattern(70000));
  EXPECT_EQ(ReadHostText(work / "c" / "report.txt"), Pattern(70000));
}

// A verified copy onto a host folder is read back from the file it became
// (under its own name, no temporary one left) and counts as the same.
TEST_F(HostCopyTest, AVerifiedCopyIsReadBackFromTheFileItBecame) {
  MountDestination();
  WriteHostFile(work / "c" / "report.txt", Pattern(70000));
  CopyOptions options;
  options.verify = true;
  options.durable = false;
  CopyRecord record;
  EXPECT_EQ(CopyOneFile("C:\\REPORT.TXT", "A:REPORT.TXT", options, record), 0);
  EXPECT_EQ(record.read_back, ReadBackResult::kSame);
  EXPECT_EQ(DestinationNames(), std::vector<std::string>{"REPORT.TXT"});
  std::vector<uint8_t> back;
  ASSERT_EQ(machine.Dos().ReadBack("A:REPORT.TXT", back), 0);
  EXPECT_EQ(std::string(back.begin(), back.end()), Pattern(70000));
  // ReadBack returns the plain DOS code, while CopyOneFile returns the numbered error, 53 for a
  // missing file.
  EXPECT_EQ(machine.Dos().ReadBack("A:NEVER.TXT", back), dos::kFileNotFound);
}

TEST_F(HostCopyTest, AMissingSourceCreatesNothing) {
  MountDestination();
  EXPECT_EQ(CopyOneFile("C:\\NEVER.TXT", "A:NEVER.TXT"), 53);
  EXPECT_EQ(DestinationNames(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(work / "c" / "NEVER.TXT"));
}

TEST_F(HostCopyTest, AFullMediumKeepsNoPartialFile) {
  // The 64k give 65536 bytes for a file of 200000, so space runs out partway. Mounting needs
  // privileges, and without them the test is skipped.
  if (::mount("tmpfs", (work / "a").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "a small file system cannot be mounted here";
  // Set only after the mount has succeeded, so TearDown never unmounts a plain folder.
  mounted = true;
  machine.Dos().Mount(0, plat::HostDrive::Mount((work / "a").string()));
  WriteHostFile(work / "c" / "big.bin", Pattern(200000));
  EXPECT_EQ(CopyOneFile("C:\\BIG.BIN", "A:BIG.BIN"), 61);
  EXPECT_EQ(DestinationNames(), std::vector<std::string>{});
  EXPECT_EQ(ReadHostText(work / "c" / "big.bin"), Pattern(200000));
}

}  // namespace
