// The device:PATH drive over a stand-in for the host's block device: the
// medium in the drive is a byte vector the test changes as a user changes
// diskettes, with faults to inject (no medium, a failing first read, a
// write-protect tab). Mounted as drive A of the emulated machine and
// reached through the DOS services, the drive queries and the file copy.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/run/disk_read_back.h"
#include "engine/run/drive_queries.h"
#include "engine/run/file_copy.h"
#include "platform/drives/device_drive.h"
#include "tests/doubles/mem_drive.h"
#include "tests/doubles/medium_doubles.h"
#include "tests/fixtures/disk_images.h"
#include "tests/fixtures/emu_fixture.h"
#include "tests/fixtures/host_files.h"

namespace fat = plat::fat12;
using Bytes = std::vector<uint8_t>;

namespace {

const plat::DisketteFormat& Format(const char* name) { return *plat::FindDisketteFormat(name); }

Bytes Formatted(const char* format, uint32_t serial) { return fat::FormatImage(Format(format), serial); }

// A diskette with files on it, as another machine left it.
Bytes WithFiles(const std::vector<std::pair<std::string, std::string>>& files, uint32_t serial) {
  return ImageWithFiles(Format("1.44M"), serial, files);
}

std::string Pattern(size_t size, char seed) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 11 + i / 307);
  return s;
}

class DeviceDriveTest : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    auto c = std::make_unique<plat::MemDrive>();
    source_ = c.get();
    machine.Dos().Mount(2, std::move(c));
    machine.Dos().Mount(0, std::make_unique<plat::DeviceDrive>(drive_.Opener()));
  }
  std::vector<std::string> DosNames() {
    std::vector<std::string> names;
    for (int rc = machine.Dos().FindFirst("A:\\*.*", 0); rc == 0; rc = machine.Dos().FindNext())
      names.push_back(reinterpret_cast<const char*>(machine.Dos().Dta() + dos::kDtaName));
    return names;
  }
  // The medium as the standard tools see it: fsck.fat's verdict, the names.
  std::string Fsck() {
    WriteHostFile(dir_ / "medium.img", drive_.medium);
    Shell r = Sh("fsck.fat -n '" + (dir_ / "medium.img") + "'");
    return r.status == 0 ? "clean" : r.out;
  }
  std::string ToolsRead(const std::string& name) {
    WriteHostFile(dir_ / "medium.img", drive_.medium);
    return Sh("mcopy -n -i '" + (dir_ / "medium.img") + "' ::" + name + " -").out;
  }

  FakeDrive drive_;
  plat::MemDrive* source_ = nullptr;
  TempDir dir_;
};

}  // namespace

TEST_F(DeviceDriveTest, WhatIsNotADisketteIsNotReadyAndKeepsEveryByte) {
  struct Case {
    const char* what;
    Bytes medium;
    int open_error;
    bool boot_sector_unreadable;
    bool ready;
  };
  Bytes half_formatted = Formatted("1.44M", 7);
  half_formatted[510] = 0;  // no boot signature
  const Bytes whole = Formatted("1.44M", 2);
  const Bytes cut_short(whole.begin(), whole.begin() + 737280);
  // A file whose clusters the FAT marks free: a copy would land on them.
  Bytes damaged = WithFiles({{"OLD.TXT", "an old file"}}, 5);
  for (size_t fat : {size_t{512}, size_t{10 * 512}}) damaged[fat + 3] = damaged[fat + 4] = 0;
  const Case cases[] = {
      {"no medium: the open fails", {}, dos::kNotReady, false, false},
      {"no medium: size 0", {}, 0, false, false},
      {"the boot sector cannot be read", Formatted("1.44M", 1), 0, true, false},
      {"all zeros", Bytes(1474560, 0), 0, false, false},
      {"no boot signature", half_formatted, 0, false, false},
      {"1 MB: no format has that size", Bytes(1048576, 0xF6), 0, false, false},
      {"20 MB", Bytes(20 * 1048576, 0), 0, false, false},
      {"a FAT12 image cut short", cut_short, 0, false, false},
      {"a FAT that marks a file's clusters free", damaged, 0, false, false},
      {"360K", Formatted("360K", 3), 0, false, true},
      {"720K", Formatted("720K", 3), 0, false, true},
      {"1.2M", Formatted("1.2M", 3), 0, false, true},
      {"1.44M", Formatted("1.44M", 3), 0, false, true},
      {"2.88M", Formatted("2.88M", 3), 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive_.medium = c.medium;
    drive_.open_error = c.open_error;
    drive_.faults.bad_reads.clear();
    if (c.boot_sector_unreadable) drive_.faults.bad_reads.insert(0);
    EXPECT_EQ(IsDriveReady("A:\\"), c.ready ? -1 : 0);
    // Closed again while the prompt would show.
    EXPECT_EQ(drive_.open_now, 0);
    EXPECT_EQ(drive_.medium, c.medium);  // never formatted, never written
    if (!c.ready) {
      EXPECT_EQ(machine.Dos().FindFirst("A:\\*.*", 0), dos::kNotReady);
      int handle = 0;
      EXPECT_EQ(machine.Dos().Create("A:X.TXT", handle), dos::kNotReady);
    }
  }
}

// Read as a restore reads it, the same damaged diskette goes in: its
// damaged file fails as it is opened, the other is read, and nothing on
// the medium changes.
TEST_F(DeviceDriveTest, ADamagedDisketteReadBackGivesWhatItHolds) {
  Bytes damaged = WithFiles({{"OLD.TXT", "an old file"}, {"GOOD.TXT", "a good file"}}, 5);
  for (size_t fat : {size_t{512}, size_t{10 * 512}}) {  // OLD.TXT's cluster 2 free, GOOD.TXT's 3 as it was
    damaged[fat + 3] = 0;
    damaged[fat + 4] &= 0xF0;
  }
  drive_.medium = damaged;
  plat::DeviceDrive reading(drive_.Opener(), "/dev/fd0");
  reading.ReadWhateverItHolds();
  ASSERT_EQ(reading.ResetDisk(), dos::kOk);
  std::unique_ptr<dos::File> file;
  EXPECT_EQ(reading.Open({"OLD.TXT"}, dos::kReadOnly, file), dos::kCrcError);
  ASSERT_EQ(reading.Open({"GOOD.TXT"}, dos::kReadOnly, file), dos::kOk);
  char text[11] = {};
  uint32_t got = 0;
  EXPECT_EQ(file->ReadAt(0, text, 11, got), dos::kOk);
  EXPECT_EQ(std::string(text, got), "a good file");
  file->Close();
  EXPECT_EQ(reading.Flush(), dos::kOk);
  EXPECT_EQ(drive_.medium, damaged);
}

TEST_F(DeviceDriveTest, FilesCopiedReachTheMediumAtTheFlushAndTheDeviceIsClosedThen) {
  const std::string a = Pattern(40000, 'a'), b = Pattern(700, 'b');
  source_->AddFile("ALPHA.DAT", a).AddFile("BETA.TXT", b);
  drive_.medium = WithFiles({{"OLD.TXT", "old"}}, 5);
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  const int opens_at_check = drive_.opens;
  EXPECT_EQ(drive_.open_now, 0);
  EXPECT_EQ(DosNames(), (std::vector<std::string>{"OLD.TXT"}));
  EXPECT_EQ(machine.Dos().Delete("A:OLD.TXT"), 0);
  // Listing and deleting need the medium no more than the check did.
  EXPECT_EQ(drive_.opens, opens_at_check);

  ASSERT_EQ(CopyOneFile("C:\\ALPHA.DAT", "A:ALPHA.DAT"), 0);
  ASSERT_EQ(CopyOneFile("C:\\BETA.TXT", "A:BETA.TXT"), 0);
  EXPECT_EQ(drive_.open_now, 1);  // while the disk is written
  EXPECT_EQ(machine.Dos().FlushDrive(1), 0);
  EXPECT_EQ(drive_.open_now, 0);
  EXPECT_EQ(drive_.opens, opens_at_check + 1);

  EXPECT_EQ(Fsck(), "clean");
  EXPECT_EQ(ToolsRead("ALPHA.DAT"), a);
  EXPECT_EQ(ToolsRead("BETA.TXT"), b);
  WriteHostFile(dir_ / "medium.img", drive_.medium);
  EXPECT_EQ(MdirNames(dir_ / "medium.img"), (std::vector<std::string>{"ALPHA.DAT", "BETA.TXT"}));
}

TEST_F(DeviceDriveTest, WriteProtectedMediumIsReadAndRefusesEveryChange) {
  drive_.medium = WithFiles({{"KEEP.TXT", "kept"}}, 6);
  drive_.write_protected = true;
  const Bytes before = drive_.medium;
  source_->AddFile("NEW.TXT", "new");
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  EXPECT_EQ(DosNames(), (std::vector<std::string>{"KEEP.TXT"}));
  int handle = 0;
  EXPECT_EQ(machine.Dos().Create("A:NEW.TXT", handle), dos::kWriteProtect);
  EXPECT_EQ(machine.Dos().Delete("A:KEEP.TXT"), dos::kWriteProtect);
  EXPECT_EQ(CopyOneFile("C:\\NEW.TXT", "A:NEW.TXT"), 70);
  ASSERT_EQ(machine.Dos().Open("A:KEEP.TXT", dos::kReadOnly, handle), 0);
  char buffer[16] = {};
  uint16_t got = 0;
  EXPECT_EQ(machine.Dos().Read(handle, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "kept");
  EXPECT_EQ(machine.Dos().Close(handle), 0);
  EXPECT_EQ(machine.Dos().FlushDrive(1), 0);
  EXPECT_EQ(drive_.open_now, 0);
  EXPECT_EQ(drive_.medium, before);
}

TEST_F(DeviceDriveTest, EachCheckReadsTheNewMediumAfresh) {
  drive_.medium = WithFiles({{"FIRST.TXT", Pattern(5000, 'f')}}, 11);
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  EXPECT_EQ(DosNames(), (std::vector<std::string>{"FIRST.TXT"}));
  EXPECT_EQ(machine.Dos().FlushDrive(1), 0);

  // At the prompt the user puts in another diskette.
  drive_.medium = WithFiles({{"SECOND.TXT", "2"}, {"THIRD.TXT", "3"}}, 12);
  ASSERT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(DosNames(), (std::vector<std::string>{"SECOND.TXT", "THIRD.TXT"}));
  std::string drive = "A:";
  int64_t free_bytes = 0, total_bytes = 0;
  GetDiskSpace(drive, free_bytes, total_bytes);
  EXPECT_EQ(total_bytes - free_bytes, 1024);

  // And then takes it out.
  drive_.medium.clear();
  EXPECT_EQ(IsDriveReady("A:"), 0);
  EXPECT_EQ(machine.Dos().FindFirst("A:\\*.*", 0), dos::kNotReady);
}

TEST_F(DeviceDriveTest, MediumChangedBehindTheProgramsBackIsNeverWritten) {
  struct Case {
    const char* what;
    bool flush_first;  // the change comes after a flush closed the device
  };
  for (const Case& c : {Case{"after the check", false}, Case{"after a flush", true}}) {
    SCOPED_TRACE(c.what);
    source_->AddFile("COPY.DAT", Pattern(3000, 'c'));
    drive_.medium = WithFiles({{"ONE.TXT", "1"}}, 21);
    ASSERT_EQ(IsDriveReady("A:\\"), -1);
    if (c.flush_first) {
      ASSERT_EQ(CopyOneFile("C:\\COPY.DAT", "A:FIRST.DAT"), 0);
      ASSERT_EQ(machine.Dos().FlushDrive(1), 0);
    }
    // Another diskette goes in while the program does not look.
    drive_.medium = WithFiles({{"OTHER.TXT", "other"}}, 22);
    const Bytes other = drive_.medium;
    EXPECT_EQ(CopyOneFile("C:\\COPY.DAT", "A:COPY.DAT"), 71);
    EXPECT_EQ(machine.Dos().FindFirst("A:\\*.*", 0), dos::kNotReady);
    EXPECT_NE(machine.Dos().FlushDrive(1), 0);
    EXPECT_EQ(drive_.medium, other);
    // The next check takes the new diskette as it is.
    ASSERT_EQ(IsDriveReady("A:"), -1);
    EXPECT_EQ(DosNames(), (std::vector<std::string>{"OTHER.TXT"}));
    EXPECT_EQ(drive_.medium, other);
  }
}

// A medium that differs from the disk's only in one sector of its system
// area (another copy of the same diskette, used elsewhere since) is another
// disk too, wherever that sector lies: the boot sector, the FAT, the first
// or the last sector of the root directory. 1.44M: boot 0, FAT 1-9 and
// 10-18, root directory 19-32.
TEST_F(DeviceDriveTest, AMediumThatDiffersInAnySectorOfItsSystemAreaIsNeverWritten) {
  struct Case {
    const char* what;
    size_t sector;
  };
  const Case cases[] = {{"the boot sector", 0}, {"the FAT", 5}, {"the root's first sector", 19},
                        {"the root's last sector", 32}};
  for (const Case& c : cases) {
    for (bool flush_first : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (flush_first ? ", after a flush" : ", after the check"));
      source_->AddFile("COPY.DAT", Pattern(3000, 'c'));
      drive_.medium = WithFiles({{"ONE.TXT", "1"}}, 23);
      ASSERT_EQ(IsDriveReady("A:\\"), -1);
      if (flush_first) {
        ASSERT_EQ(CopyOneFile("C:\\COPY.DAT", "A:FIRST.DAT"), 0);
        ASSERT_EQ(machine.Dos().FlushDrive(1), 0);
      }
      // The same diskette, but one byte of that sector is not what the disk
      // last read or wrote there.
      drive_.medium[c.sector * 512 + 300] ^= 0x5A;
      const Bytes other = drive_.medium;
      EXPECT_EQ(CopyOneFile("C:\\COPY.DAT", "A:COPY.DAT"), 71);
      EXPECT_NE(machine.Dos().FlushDrive(1), 0);
      EXPECT_EQ(drive_.medium, other);
    }
  }
}

TEST_F(DeviceDriveTest, ADisketteChangedWhileTheDeviceIsOpenGetsNoFatOrDirectory) {
  // The 1.44M layout: the second FAT from sector 10, the root directory at
  // 19, the data from 33 (cluster 2). MINE.TXT has cluster 2, ONE.DAT gets
  // 3 to 139 (70,000 bytes), TWO.DAT 140 and 141.
  constexpr uint64_t kFat2At = 10 * 512, kRootAt = 19 * 512, kDataAt = 33 * 512;
  constexpr uint64_t kOneEnds = kDataAt + 138 * 512, kTwoEnds = kDataAt + 140 * 512;
  struct Case {
    const char* what;
    bool move;  // each copy committed before the next (DELETE)
    // The diskette is changed once this write has reached it.
    std::function<bool(uint64_t offset, size_t count)> after;
  };
  auto fat2 = [=](uint64_t at, size_t) { return at >= kFat2At && at < kRootAt; };
  const Case cases[] = {
      {"between two data writes", false, [=](uint64_t at, size_t) { return at >= kDataAt; }},
      {"after the data, before the FAT", false, [=](uint64_t at, size_t n) { return at + n == kTwoEnds; }},
      {"after the FAT, before the directory", false, fat2},
      {"a move: after the data, before the FAT", true, [=](uint64_t at, size_t n) { return at + n == kOneEnds; }},
      {"a move: after the FAT, before the directory", true, fat2},
  };
  source_->AddFile("ONE.DAT", Pattern(70000, '1')).AddFile("TWO.DAT", Pattern(900, '2'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive_.medium = WithFiles({{"MINE.TXT", "the disk's own"}}, 41);
    const Bytes other = WithFiles({{"OTHER.TXT", "another diskette"}}, 42);
    ASSERT_EQ(IsDriveReady("A:\\"), -1);
    bool changed = false;
    Bytes at_change;
    drive_.after_write = [&](uint64_t offset, size_t count, Bytes& medium) {
      if (changed || !c.after(offset, count)) return;
      medium = other;
      changed = true;
    };
    CopyOptions options;
    options.durable = c.move;
    CopyRecord record;
    int16_t one = CopyOneFile("C:\\ONE.DAT", "A:ONE.DAT", options, record);
    CopyOneFile("C:\\TWO.DAT", "A:TWO.DAT", options, record);
    int flush = machine.Dos().FlushDrive(1);
    EXPECT_TRUE(changed);
    drive_.after_write = nullptr;
    // The change is seen before a FAT or directory sector goes out: the
    // copy (or the flush) fails as not ready, and so does all that follows.
    if (c.move) {
      EXPECT_EQ(one, 71);
    } else {
      EXPECT_EQ(flush, dos::kNotReady);
    }
    EXPECT_EQ(machine.Dos().FindFirst("A:\\*.*", 0), dos::kNotReady);
    // The other diskette keeps its boot sector, FATs and directory, and
    // where the change came after the data, every byte.
    EXPECT_TRUE(std::equal(other.begin(), other.begin() + kDataAt, drive_.medium.begin()));
    if (std::string(c.what) != "between two data writes") {
      EXPECT_EQ(drive_.medium, other);
    }
    EXPECT_EQ(Fsck(), "clean");
    EXPECT_EQ(IsDriveReady("A:"), -1);
    EXPECT_EQ(DosNames(), (std::vector<std::string>{"OTHER.TXT"}));
  }
}

TEST_F(DeviceDriveTest, SameMediumOpenedAgainAfterTheFlushTakesMoreFiles) {
  source_->AddFile("ONE.DAT", Pattern(9000, '1'));
  drive_.medium = Formatted("720K", 31);
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  ASSERT_EQ(CopyOneFile("C:\\ONE.DAT", "A:ONE.DAT"), 0);
  ASSERT_EQ(machine.Dos().FlushDrive(1), 0);
  EXPECT_EQ(drive_.open_now, 0);
  // Created, written and closed, never committed nor flushed.
  int handle = 0;
  const std::string two = Pattern(9000, '2');
  ASSERT_EQ(machine.Dos().Create("A:TWO.DAT", handle), 0);
  uint16_t put = 0;
  ASSERT_EQ(machine.Dos().Write(handle, two.data(), uint16_t(two.size()), put), 0);
  ASSERT_EQ(machine.Dos().Close(handle), 0);
  EXPECT_EQ(drive_.open_now, 1);
  // A disk taken out without a flush keeps what was closed on it, when the
  // medium is still the same.
  ASSERT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(drive_.open_now, 0);
  EXPECT_EQ(Fsck(), "clean");
  EXPECT_EQ(ToolsRead("ONE.DAT"), Pattern(9000, '1'));
  EXPECT_EQ(ToolsRead("TWO.DAT"), Pattern(9000, '2'));
}

// A committed copy is confirmed on the medium in the drive: one look at it
// serves the confirms that follow until the disk is written or synced
// again (a flush's copies, confirmed one after the other, cost one read of
// the boot sector, not a revolution each), and another diskette in its
// place is not the disk. A copy whose entry waits for the flush is
// confirmed from the volume: the flush looks at the medium first.
TEST_F(DeviceDriveTest, ConfirmLooksAtTheMediumInTheDrive) {
  source_->AddFile("MOVE.DAT", Pattern(2000, 'm')).AddFile("LATER.DAT", Pattern(900, 'l'));
  drive_.medium = Formatted("1.44M", 41);
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  ASSERT_EQ(CopyOneFile("C:\\MOVE.DAT", "A:MOVE.DAT"), 0);
  const int reads = drive_.reads;
  EXPECT_EQ(machine.Dos().Confirm("A:MOVE.DAT", 2000), 0);
  EXPECT_EQ(machine.Dos().Confirm("A:MOVE.DAT", 1999), dos::kFileNotFound);
  EXPECT_EQ(machine.Dos().Confirm("A:MOVE.DAT", 2000), 0);
  EXPECT_EQ(drive_.reads - reads, 1);
  CopyOptions waits;
  waits.durable = false;
  CopyRecord record;
  ASSERT_EQ(CopyOneFile("C:\\LATER.DAT", "A:LATER.DAT", waits, record), 0);
  const int before_confirm = drive_.reads;
  EXPECT_EQ(machine.Dos().Confirm("A:LATER.DAT", 900), 0);
  EXPECT_EQ(drive_.reads, before_confirm) << "a copy not on the medium yet is not looked for there";
  ASSERT_EQ(machine.Dos().FlushDrive(1), 0);
  drive_.medium = Formatted("1.44M", 42);
  EXPECT_EQ(machine.Dos().Confirm("A:MOVE.DAT", 2000), dos::kNotReady);
}

// A verified copy is read back from the medium itself; one the medium no
// longer holds as written (a byte changed after the commit), or that the
// device cannot read past its caches, fails with 72 and is taken off the
// disk, and the next copy verifies and stays.
TEST_F(DeviceDriveTest, AVerifiedCopyIsReadFromTheMediumAndOneItDoesNotHoldIsTakenAway) {
  const std::string bad = Pattern(5000, 'x'), good = Pattern(3000, 'g');
  source_->AddFile("BAD.DAT", bad).AddFile("GOOD.DAT", good).AddFile("LAST.DAT", "last");
  drive_.medium = Formatted("1.44M", 8);
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  // The 1.44M layout: the root directory at sector 19, cluster 2 at 33.
  const size_t root = 19 * 512, cluster2 = 33 * 512;
  bool spoiled = false;
  drive_.before_medium_read = [&](Bytes& medium) {
    if (!spoiled && std::memcmp(medium.data() + root, "BAD     DAT", 11) == 0) {
      spoiled = true;
      medium[cluster2 + 4999] ^= 0x20;
    }
  };
  CopyOptions options;
  options.verify = true;
  CopyRecord record;
  EXPECT_EQ(CopyOneFile("C:\\BAD.DAT", "A:BAD.DAT", options, record), 72);
  EXPECT_TRUE(spoiled);
  EXPECT_EQ(record.read_back, ReadBackResult::kDiffers);
  EXPECT_GE(drive_.medium_reads, 3);  // the root, the FAT and the data

  drive_.before_medium_read = nullptr;
  drive_.medium_reads = 0;
  EXPECT_EQ(CopyOneFile("C:\\GOOD.DAT", "A:GOOD.DAT", options, record), 0);
  EXPECT_EQ(record.read_back, ReadBackResult::kSame);
  EXPECT_GE(drive_.medium_reads, 3);

  drive_.no_way_past_caches = true;
  EXPECT_EQ(CopyOneFile("C:\\LAST.DAT", "A:LAST.DAT", options, record), 72);
  EXPECT_EQ(record.read_back, ReadBackResult::kUnreadable);

  EXPECT_EQ(machine.Dos().FlushDrive(1), 0);
  EXPECT_EQ(Fsck(), "clean");
  WriteHostFile(dir_ / "medium.img", drive_.medium);
  EXPECT_EQ(MdirNames(dir_ / "medium.img"), (std::vector<std::string>{"GOOD.DAT"}));
  EXPECT_EQ(ToolsRead("GOOD.DAT"), good);
}

// A disk's copies read back together once the disk is flushed: the device
// is opened again for the read-back, a copy the medium does not hold as
// written is caught and deleted, and the device is closed again before
// the program asks for the next disk.
TEST_F(DeviceDriveTest, ADisksCopiesAreReadBackAfterItsFlushAndTheDeviceClosedAgain) {
  const std::vector<std::string> names = {"ONE.DAT", "TWO.DAT", "THREE.DAT"};
  for (size_t i = 0; i < names.size(); ++i) source_->AddFile(names[i], Pattern(4000 + 1000 * i, char('a' + i)));
  drive_.medium = Formatted("1.44M", 9);
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  DiskReadBack readBack;
  for (const std::string& name : names) {
    CopyOptions options;
    options.durable = false;
    options.keep_written = readBack.Written();
    const size_t at = readBack.Written()->size();
    CopyRecord record;
    ASSERT_EQ(CopyOneFile("C:\\" + name, "A:" + name, options, record), 0) << name;
    readBack.Add({{name, "", readBack.Written()->size() - at, std::nullopt, {}}, "A:" + name, at, std::nullopt});
  }
  ASSERT_EQ(machine.Dos().FlushDrive(1), 0);
  ASSERT_EQ(drive_.open_now, 0);
  // TWO.DAT's first byte spoiled on the medium after the flush (the 1.44M
  // layout: cluster 2 at sector 33; ONE.DAT takes 8 clusters).
  drive_.before_medium_read = [](Bytes& medium) { medium[(33 + 8) * 512] ^= 0x01; };
  std::vector<FileProblem> problems;
  readBack.Check("A:", problems);
  EXPECT_GE(drive_.medium_reads, 3);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].name, "TWO.DAT");
  EXPECT_EQ(problems[0].error_number, 72);
  EXPECT_EQ(drive_.open_now, 0) << "the device stays open at the next prompt";
  EXPECT_EQ(Fsck(), "clean");
  WriteHostFile(dir_ / "medium.img", drive_.medium);
  EXPECT_EQ(MdirNames(dir_ / "medium.img"), (std::vector<std::string>{"ONE.DAT", "THREE.DAT"}));
}

// A folder and long names on a diskette in a device drive: the same FAT12
// code writes them, and the standard tools read them back at the flush.
TEST_F(DeviceDriveTest, FoldersAndLongNamesReachTheDisketteAndToolsReadThem) {
  drive_.medium = Formatted("1.44M", 0x1234);
  ASSERT_EQ(IsDriveReady("A:"), -1);
  dos::Services& dos = machine.Dos();
  std::string folder, name;
  ASSERT_EQ(dos.MakeDirectoryLong("A:", "Holiday photos", folder), dos::kOk);
  int h = 0;
  ASSERT_EQ(dos.CreateLong("A:\\" + folder, "My holiday.jpeg", name, h), dos::kOk);
  const std::string data = Pattern(3000, 'p');
  uint16_t put = 0;
  ASSERT_EQ(dos.Write(h, data.data(), 3000, put), dos::kOk);
  ASSERT_EQ(dos.SetFileDateTime(h, dos::PackDosDate(2004, 2, 29), dos::PackDosTime(12, 34, 56)), dos::kOk);
  ASSERT_EQ(dos.Close(h), dos::kOk);
  ASSERT_EQ(dos.FlushDrive(1), dos::kOk);
  EXPECT_EQ(drive_.open_now, 0);
  EXPECT_EQ(Fsck(), "clean");
  EXPECT_EQ(ToolsRead("'Holiday photos/My holiday.jpeg'"), data);
  WriteHostFile(dir_ / "medium.img", drive_.medium);
  Shell listing = Sh("mdir -i '" + (dir_ / "medium.img") + "' '::Holiday photos'");
  EXPECT_NE(listing.out.find("MYHOLI~1 JPE      3000 2004-02-29  12:34  My holiday.jpeg"), std::string::npos)
      << listing.out;
}

// A sector of the boot sector, FAT or root directory that the medium
// refuses makes the disk not ready, with the sector in the reason: found
// when the disk is checked (a read), or when its FAT and root go out at
// the flush (a write), which then fails as not ready. Put in again, the
// same diskette is refused for that reason; another one is taken.
TEST_F(DeviceDriveTest, ASystemSectorTheMediumRefusesMakesTheDiskNotReadyWithTheSector) {
  struct Case {
    const char* what;
    std::set<uint32_t> bad_reads, bad_writes;
    bool dead;
    bool fails_at_check;
    std::string reason;
  };
  const std::string line = "A: was not ready: /dev/fd9: ";
  const Case cases[] = {
      {"the boot sector cannot be read", {0}, {}, false, true,
       "the boot sector (sector 0) cannot be read: use another diskette"},
      {"a FAT sector cannot be read", {3}, {}, false, true, "the FAT (sector 3) cannot be read: use another diskette"},
      {"a root sector cannot be read", {25}, {}, false, true,
       "the root directory (sector 25) cannot be read: use another diskette"},
      {"every sector fails", {}, {}, true, true, "the boot sector (sector 0) cannot be read: use another diskette"},
      {"the first FAT's sector cannot be written", {}, {1}, false, false,
       "the FAT (sector 1) cannot be written: use another diskette"},
      {"the second FAT's", {}, {10}, false, false, "the FAT (sector 10) cannot be written: use another diskette"},
      {"the root's", {}, {19}, false, false, "the root directory (sector 19) cannot be written: use another diskette"},
  };
  source_->AddFile("ONE.DAT", Pattern(3000, 'o'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine.Dos().Mount(0, std::make_unique<plat::DeviceDrive>(drive_.Opener(), "/dev/fd9"));
    drive_.medium = Formatted("1.44M", 0x5E5E0000 + static_cast<uint32_t>(&c - cases));
    drive_.faults = {};
    drive_.faults.bad_reads = c.bad_reads;
    drive_.faults.bad_writes = c.bad_writes;
    drive_.faults.dead = c.dead;
    if (c.fails_at_check) {
      EXPECT_EQ(IsDriveReady("A:\\"), 0);
      EXPECT_EQ(NotReadyText("A:"), line + c.reason);
      EXPECT_EQ(drive_.open_now, 0);
      continue;
    }
    ASSERT_EQ(IsDriveReady("A:\\"), -1);
    CopyOptions options;
    options.durable = false;
    CopyRecord record;
    ASSERT_EQ(CopyOneFile("C:\\ONE.DAT", "A:ONE.DAT", options, record), 0);
    EXPECT_EQ(machine.Dos().FlushDrive(1), dos::kNotReady);
    EXPECT_EQ(NotReadyText("A:"), line + c.reason);
    EXPECT_EQ(drive_.open_now, 0);
    int handle = 0;
    EXPECT_EQ(machine.Dos().Create("A:TWO.DAT", handle), dos::kNotReady) << "nothing more reaches the disk";
    // The same diskette again, and then another.
    EXPECT_EQ(IsDriveReady("A:\\"), 0);
    EXPECT_EQ(NotReadyText("A:"), line + c.reason);
    drive_.medium = Formatted("1.44M", 0x6E6E0000);
    drive_.faults = {};
    EXPECT_EQ(IsDriveReady("A:\\"), -1);
  }
}

// The diskette in the drive: sectors 200-207 of its data area
// cannot be written. A copy over them fails and its clusters are marked
// bad; copied again, each of five files of 100 KB lands around them, and
// the diskette comes out clean with every file byte for byte.
TEST_F(DeviceDriveTest, FiveFilesGoAroundEightBadSectorsOfTheDataArea) {
  drive_.medium = Formatted("1.44M", 0x20020207);
  drive_.faults.BadWrites(200, 207);
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  std::vector<std::string> names, data;
  for (int i = 1; i <= 5; ++i) {
    names.push_back("F" + std::to_string(i) + ".DAT");
    data.push_back(Pattern(100000, char('0' + i)));
    source_->AddFile(names.back(), data.back());
  }
  int failures = 0;
  for (const std::string& name : names) {
    CopyOptions options;
    options.durable = false;
    CopyRecord record;
    int16_t result = CopyOneFile("C:\\" + name, "A:" + name, options, record);
    if (result != 0) {
      ++failures;
      EXPECT_EQ(result, 72);
      result = CopyOneFile("C:\\" + name, "A:" + name, options, record);
    }
    EXPECT_EQ(result, 0) << name;
  }
  EXPECT_EQ(failures, 1) << "the first copy over the bad sectors marks them";
  EXPECT_EQ(machine.Dos().BadClusters(1), 8u);
  ASSERT_EQ(machine.Dos().FlushDrive(1), dos::kOk);
  EXPECT_EQ(Fsck(), "clean");
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ToolsRead(names[i]), data[i]) << names[i];
}
