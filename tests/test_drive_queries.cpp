/*
 * Checks IsDriveReady and GetDiskSpace through drives mounted in the emulated DOS. One fixture
 * mounts four scripted drives whose verify results, drive data and free space a test sets, and
 * whose calls land in one shared log. The other mounts in-memory disks that keep their own space
 * figures, so the same two queries run against real formats. Mount counts units from 0, so index 0
 * is A: and index 2 is C:.
 */
#include <memory>
#include <string>
#include <vector>

#include "engine/run/drive_queries.h"
#include "platform/dos/dos.h"
#include "tests/doubles/mem_drive.h"
#include "tests/doubles/drive_doubles.h"
#include "tests/fixtures/emu_fixture.h"

namespace {

class DriveQueryTest : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    for (int index = 0; index < 4; ++index) {
      auto drive = std::make_unique<ScriptedDrive>(char('A' + index), log);
      // The raw pointer is taken before the move empties the unique_ptr. It refers to the drive
      // mounted here, so a test that mounts another one on this index has to fetch its pointer
      // anew.
      drives[index] = drive.get();
      machine.Dos().Mount(index, std::move(drive));
    }
  }
  // One log for all four drives, so a call that reaches the wrong unit shows up as an entry with
  // another letter.
  std::vector<std::string> log;
  ScriptedDrive* drives[4] = {};
};

TEST_F(DriveQueryTest, ChecksTheUnitOfTheFirstLetterWithResetAndTwoVerifies) {
  struct Case {
    std::string drive;
    char letter;
  } cases[] = {{"a:\\", 'A'}, {"A:", 'A'}, {"b:", 'B'}, {"B:\\", 'B'}};
  for (const Case& c : cases) {
    log.clear();
    std::string drive = c.drive;
    EXPECT_EQ(IsDriveReady(drive), -1) << c.drive;
    std::string l(1, c.letter);
    // The second verify is expected even though the first succeeds, and no drive data is asked for
    // once it has passed.
    EXPECT_EQ(log, (std::vector<std::string>{l + " reset", l + " verify", l + " verify"})) << c.drive;
    EXPECT_EQ(drive, c.drive) << "the caller's string is left as it was";
  }
}

TEST_F(DriveQueryTest, DecidesByTheSecondVerifyThenByTheDriveData) {
  struct Case {
    const char* what;
    // A one-entry list has to serve both verifies: the rows that expect 0 from it need the second
    // to fail as well.
    std::vector<int> verifies;
    uint16_t total_clusters;
    // Compared as a whole word: 0x00F8 counts as a fixed disk, while 0x01F8 does not, although its
    // low byte is the same.
    uint16_t media_word;
    int16_t ready;
  } cases[] = {
      {"second verify succeeds after a failed first", {dos::kNotReady, dos::kOk}, 0, 0xF0, -1},
      {"first succeeds, second fails, nothing in the drive data", {dos::kOk, dos::kNotReady}, 2847, 0xF0, 0},
      {"both fail, 255 clusters", {dos::kNotReady}, 255, 0xF0, -1},
      {"both fail, fixed-disk media word", {dos::kCrcError}, 40000, 0x00F8, -1},
      {"both fail, F8h with a non-zero byte after it", {dos::kNotReady}, 40000, 0x01F8, 0},
      {"both fail, 254 clusters", {dos::kNotReady}, 254, 0xF9, 0},
      {"both fail, diskette media", {dos::kNotReady}, 2847, 0xF0, 0},
  };
  for (const Case& c : cases) {
    // A new drive for each row carries nothing over from the row before. It is fetched through
    // DriveAt because drives[0] still names the one from SetUp.
    machine.Dos().Mount(0, std::make_unique<ScriptedDrive>('A', log));
    auto* a = static_cast<ScriptedDrive*>(machine.Dos().DriveAt(0));
    a->verify_results = c.verifies;
    a->drive_data.total_clusters = c.total_clusters;
    a->drive_data.media_word = c.media_word;
    EXPECT_EQ(IsDriveReady("A:"), c.ready) << c.what;
  }
}

TEST_F(DriveQueryTest, AFixedDiskIsReadyThroughItsMediaDescriptor) {
  drives[2]->verify_results = {dos::kUnknownUnit};
  drives[2]->drive_data = {60000, 0x00F8};
  EXPECT_EQ(IsDriveReady("C:\\"), -1);
  // The drive data is read last, after both verifies failed. With 60000 clusters it is the media
  // word that makes the drive ready.
  EXPECT_EQ(log, (std::vector<std::string>{"C reset", "C verify", "C verify", "C drive data"}));
}

TEST_F(DriveQueryTest, AnEmptyDriveIsNotReady) {
  // Two kinds of empty: here no drive is mounted at all, below a drive is there but fails its
  // verifies and reports zeros.
  machine.Dos().Mount(1, nullptr);
  EXPECT_EQ(IsDriveReady("B:"), 0);
  drives[0]->verify_results = {dos::kNotReady};
  drives[0]->drive_data = {0, 0};
  EXPECT_EQ(IsDriveReady("a:"), 0);
}

TEST_F(DriveQueryTest, ShortensTheDriveStringInPlace) {
  struct Case {
    std::string drive, shortened;
  } cases[] = {{"a:\\", "A:"}, {"A:", "A:"}, {"b:\\DIR\\", "B:"}, {"c:", "C:"}};
  for (const Case& c : cases) {
    std::string drive = c.drive;
    int64_t freeBytes = 0, totalBytes = 0;
    // GetDiskSpace rewrites its argument to the upper-case letter and colon, dropping any path:
    // "b:\DIR\" becomes "B:". IsDriveReady leaves its argument alone.
    GetDiskSpace(drive, freeBytes, totalBytes);
    EXPECT_EQ(drive, c.shortened) << c.drive;
    GetDiskSpace(drive, freeBytes, totalBytes);
    EXPECT_EQ(drive, c.shortened) << "second call on " << c.drive;
  }
}

TEST_F(DriveQueryTest, ComputesBytesFromTheUnsignedClusterWords) {
  struct Case {
    // The fields are sectors per cluster, free clusters, bytes per sector, total clusters. The
    // second row gives 1 * 2000 * 512 = 1,024,000 bytes free.
    dos::FreeSpace space;
    int64_t freeBytes, totalBytes;
  } cases[] = {
      {{1, 2847, 512, 2847}, 1457664, 1457664},   // an empty 1.44 MB diskette
      {{1, 2000, 512, 2847}, 1024000, 1457664},   // one holding files
      {{2, 713, 512, 713}, 730112, 730112},       // an empty 720 KB diskette
      {{64, 40000, 512, 40000}, 1310720000, 1310720000},
      {{64, 65535, 512, 65535}, 2147450880, 2147450880},  // past the 32-bit range of a signed product
      {{128, 65535, 512, 65535}, 4294901760, 4294901760},
  };
  for (const Case& c : cases) {
    drives[0]->free_space = c.space;
    std::string drive = "A:";
    // Starting at -1 shows that both results are really written.
    int64_t freeBytes = -1, totalBytes = -1;
    GetDiskSpace(drive, freeBytes, totalBytes);
    EXPECT_EQ(freeBytes, c.freeBytes) << c.space.available_clusters << " free clusters";
    EXPECT_EQ(totalBytes, c.totalBytes) << c.space.total_clusters << " total clusters";
  }
}

TEST_F(DriveQueryTest, NamesTheDriveByTheShortenedText) {
  drives[0]->free_space = {1, 100, 512, 2847};
  drives[1]->free_space = {1, 200, 512, 2847};
  drives[2]->free_space = {8, 300, 512, 40000};
  drives[3]->free_space = {1, 400, 512, 2847};
  // C: is made current with figures of its own, 8 * 300 * 512 = 1,228,800, so a fall back to the
  // current drive can be recognised. D: is mounted with 400 clusters yet gives C:'s figure, as do
  // "Z:" and an "A" without its colon.
  machine.Dos().SelectDrive(2);
  struct Case {
    std::string drive;
    int64_t freeBytes;
  } cases[] = {{"a:", 51200}, {"B:", 102400}, {"C:", 1228800}, {"D:", 1228800}, {"Z:", 1228800}, {"A", 1228800}};
  for (const Case& c : cases) {
    std::string drive = c.drive;
    int64_t freeBytes = 0, totalBytes = 0;
    GetDiskSpace(drive, freeBytes, totalBytes);
    EXPECT_EQ(freeBytes, c.freeBytes) << c.drive;
  }
}

TEST_F(DriveQueryTest, ARejectedDriveGivesNoBytes) {
  machine.Dos().Mount(1, nullptr);
  std::string drive = "B:";
  int64_t freeBytes = -1, totalBytes = -1;
  GetDiskSpace(drive, freeBytes, totalBytes);
  // Both results are set to 0 on failure, replacing the -1 they held.
  EXPECT_EQ(freeBytes, 0);
  EXPECT_EQ(totalBytes, 0);
}

// The same queries on emulated disks with their own space accounts.
class DiskQueryTest : public EmuTest {
 protected:
  plat::MemDrive& Insert(int index, std::unique_ptr<plat::MemDrive> disk) {
    // Taken before the move; the disk then belongs to the DOS services, and the reference holds as
    // long as it stays mounted.
    plat::MemDrive& ref = *disk;
    machine.Dos().Mount(index, std::move(disk));
    return ref;
  }
};

TEST_F(DiskQueryTest, AnEmptyDisketteHasAllItsBytesFree) {
  struct Case {
    const char* format;
    int64_t bytes;
  } cases[] = {{"1.44M", 1457664}, {"720K", 730112}, {"360K", 362496}};
  for (const Case& c : cases) {
    Insert(0, std::make_unique<plat::MemDrive>(*plat::FindDisketteFormat(c.format)));
    std::string drive = "a:\\";
    int64_t freeBytes = 0, totalBytes = 0;
    // Asked first, while the string still has its backslash; GetDiskSpace would shorten it to
    // "A:".
    EXPECT_EQ(IsDriveReady(drive), -1) << c.format;
    GetDiskSpace(drive, freeBytes, totalBytes);
    EXPECT_EQ(freeBytes, c.bytes) << c.format;
    EXPECT_EQ(totalBytes, c.bytes) << c.format;
  }
}

TEST_F(DiskQueryTest, AFileTakesWholeClustersOfTheFreeBytes) {
  plat::MemDrive& disk = Insert(1, std::make_unique<plat::MemDrive>(*plat::FindDisketteFormat("1.44M")));
  disk.AddFile("ONE.TXT", "x").AddFile("TWO.TXT", std::string(513, 'y'));
  std::string drive = "B:";
  int64_t freeBytes = 0, totalBytes = 0;
  GetDiskSpace(drive, freeBytes, totalBytes);
  // One byte takes a whole 512-byte cluster and 513 bytes take two, so three clusters are gone.
  EXPECT_EQ(freeBytes, 1457664 - 3 * 512);
  EXPECT_EQ(totalBytes, 1457664);
}

TEST_F(DiskQueryTest, ADriveThatIsNotReadyAnswersFalse) {
  Insert(0, std::make_unique<plat::MemDrive>(*plat::FindDisketteFormat("1.44M"))).SetNotReady(true);
  EXPECT_EQ(IsDriveReady("A:\\"), 0);
}

TEST_F(DiskQueryTest, AFixedDiskIsReady) {
  Insert(2, std::make_unique<plat::MemDrive>());
  EXPECT_EQ(IsDriveReady("c:\\"), -1);
}

}  // namespace
