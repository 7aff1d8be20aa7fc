// Whole runs onto old diskettes in a device: drive, on the emulated
// machine: sectors of the data area that refuse writes or read back wrong
// are marked bad and the files go around them on the same diskette; a
// diskette whose FAT or root cannot be written, or a drive that fails
// every request, is not ready, and the files it was given wait for the
// next one; the record never says a file is on a disk that does not hold
// it, and says how many clusters of each disk are bad.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/record/run_record.h"
#include "platform/drives/device_drive.h"
#include "platform/machine/emulated.h"
#include "platform/record/manifest.h"
#include "platform/record/manifest_reader.h"
#include "shell/run.h"
#include "shell/settings.h"
#include "tests/doubles/drive_doubles.h"
#include "tests/doubles/medium_doubles.h"
#include "tests/doubles/mem_drive.h"
#include "tests/fixtures/dialog_keys.h"
#include "tests/fixtures/host_files.h"
#include "ui/console.h"

namespace fat = plat::fat12;
using Bytes = std::vector<uint8_t>;

namespace {

std::string Content(char seed, size_t size) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 4099);
  return s;
}

// A diskette of its own, with the faults of its medium.
struct Diskette {
  Bytes bytes;
  SectorFaults faults;
};

Diskette Fresh(uint32_t serial) { return {fat::FormatImage(*plat::FindDisketteFormat("1.44M"), serial), {}}; }

// A diskette drive whose diskettes the user changes at each insert prompt:
// the first check finds the first diskette, each check after it the next
// one (the last stays in).
class DisketteStack : public plat::DeviceDrive {
 public:
  DisketteStack(FakeDrive& drive, std::vector<Diskette>& diskettes)
      : DeviceDrive(drive.Opener(), "/dev/fd0"), drive_(drive), diskettes_(diskettes) {}
  int ResetDisk() override {
    if (in_ < 0 || in_ + 1 < static_cast<int>(diskettes_.size())) {
      TakeOut();
      ++in_;
      drive_.medium = diskettes_[in_].bytes;
      drive_.faults = diskettes_[in_].faults;
    }
    return DeviceDrive::ResetDisk();
  }
  // The diskette in the drive goes back to its place in the stack.
  void TakeOut() {
    if (in_ < 0) return;
    diskettes_[in_].bytes = drive_.medium;
    diskettes_[in_].faults = drive_.faults;
  }
  int checks() const { return in_ + 1; }

 private:
  FakeDrive& drive_;
  std::vector<Diskette>& diskettes_;
  int in_ = -1;
};

class OldDiskettesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMachine(&machine);
    MousePresent = 0;
    auto source = std::make_unique<SourceDisk>();
    src = source.get();
    machine.Dos().Mount(2, std::move(source));
    machine.Dos().SelectDrive(2);
    SetDefaultSettings();
    SourceDirectory = "\\";
    DiskOption = "STANDARD";
    path = dir / "manifest.csv";
    ASSERT_EQ(manifest.Open(path), "");
    plat::SetActiveManifest(&manifest);
  }
  void TearDown() override {
    plat::SetActiveManifest(nullptr);
    plat::SetMachine(nullptr);
    VerifyCopies = false;
  }

  // Five files of 100,000 bytes: F1.DAT takes sectors 33-228 of an empty
  // 1.44M diskette, F2.DAT 229-424 ...
  void FiveFiles() {
    for (int i = 1; i <= 5; ++i) src->AddFile("F" + std::to_string(i) + ".DAT", Content(char('0' + i), 100000));
  }

  // Runs menu item 8 onto those diskettes, with Enter at `prompts` insert
  // prompts and Esc at the one after them, if given up; what ended it.
  std::string Run(std::vector<Diskette>& diskettes, int prompts, bool give_up = false) {
    auto stack = std::make_unique<DisketteStack>(drive, diskettes);
    DisketteStack* in = stack.get();
    machine.Dos().Mount(0, std::move(stack));
    for (int k = 0; k < prompts; ++k) machine.Key(13);
    if (give_up) machine.Key(27);
    std::string ended = "returned";
    try {
      ExecuteRoutine();
    } catch (const ProgramEnd& end) {
      ended = "end " + std::to_string(end.exit_status);
    } catch (const FatalErrorReport& report) {
      ended = "fatal " + std::to_string(report.error_number);
    } catch (const plat::ScriptExhausted&) {
      ended = "more prompts than " + std::to_string(prompts);
    }
    in->TakeOut();
    checks = in->checks();
    machine.Dos().Mount(0, nullptr);
    return ended;
  }

  // The record's lines of the run: disk, DOS name, result, bad clusters.
  std::vector<std::string> Lines() {
    plat::ManifestRun run;
    manifest.Sync();
    std::vector<std::string> lines;
    const std::string why = plat::ReadLastRun(path, run);
    if (why.find("holds no run") != std::string::npos) return lines;
    EXPECT_EQ(why, "");
    for (const plat::ManifestEntry& e : run.lines)
      lines.push_back(std::to_string(e.disk) + " " + e.dos_name + " " + e.result + " " +
                      (e.bad_clusters ? std::to_string(*e.bad_clusters) : "-"));
    return lines;
  }

  // What the tools see on a diskette: fsck.fat's verdict, each file's
  // bytes.
  std::string Fsck(const Diskette& d) {
    WriteHostFile(dir / "d.img", d.bytes);
    Shell r = Sh("fsck.fat -n '" + (dir / "d.img") + "'");
    return r.status == 0 ? "clean" : r.out;
  }
  std::string Read(const Diskette& d, const std::string& name) {
    WriteHostFile(dir / "d.img", d.bytes);
    return Sh("mcopy -n -i '" + (dir / "d.img") + "' ::" + name + " -").out;
  }
  std::vector<std::string> Names(const Diskette& d) {
    WriteHostFile(dir / "d.img", d.bytes);
    return MdirNames(dir / "d.img");
  }

  DialogKeys<plat::EmulatedMachine> machine;
  SourceDisk* src = nullptr;
  FakeDrive drive;
  TempDir dir;
  std::string path;
  plat::ManifestFile manifest;
  int checks = 0;
};

const std::vector<std::string> kFive = {"F1.DAT", "F2.DAT", "F3.DAT", "F4.DAT", "F5.DAT"};

}  // namespace

// The diskette: sectors 200-207 of its data area cannot be
// written, or keep other bytes, or cannot be read back (with --verify).
// Each of the five files lands on it, around the eight clusters now marked
// bad, and the record says so; the diskette checks clean and every file
// reads back byte for byte. The run asks for no second diskette.
TEST_F(OldDiskettesTest, FiveFilesLandAroundEightBadSectorsOnTheOneDiskette) {
  struct Case {
    const char* what;
    bool verify;
    void (*fault)(SectorFaults&);
  };
  const Case cases[] = {
      {"writes refused", false, [](SectorFaults& f) { f.BadWrites(200, 207); }},
      {"writes refused, verified", true, [](SectorFaults& f) { f.BadWrites(200, 207); }},
      {"other bytes kept, verified", true,
       [](SectorFaults& f) {
         for (uint32_t s = 200; s <= 207; ++s) f.differs.insert(s);
       }},
      {"reads refused, verified", true,
       [](SectorFaults& f) {
         for (uint32_t s = 200; s <= 207; ++s) f.bad_reads.insert(s);
       }},
  };
  for (const Case& c : cases) {
    for (const char* option : {"NO DELETE", "DELETE"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + option);
      SetUp();
      FiveFiles();
      CopyOption = option;
      VerifyCopies = c.verify;
      std::vector<Diskette> diskettes = {Fresh(0x1D0C0001)};
      c.fault(diskettes[0].faults);
      EXPECT_EQ(Run(diskettes, 1), "end 0");
      EXPECT_EQ(checks, 1);
      diskettes[0].faults = {};
      EXPECT_EQ(Fsck(diskettes[0]), "clean");
      EXPECT_EQ(Names(diskettes[0]), kFive);
      for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(Read(diskettes[0], kFive[i - 1]) == Content(char('0' + i), 100000)) << kFive[i - 1];
      // Each file's last line (a verified copy of NO DELETE read back wrong
      // has its line, its correction and the line of the copy made again);
      // the disk's last line has its bad clusters.
      const std::vector<std::string> lines = Lines();
      ASSERT_FALSE(lines.empty());
      const std::string done = std::string(option) == "DELETE" ? " moved " : " copied ";
      for (const std::string& name : kFive) {
        auto last = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& l) { return l.find(name) == 2; });
        ASSERT_NE(last, lines.rend()) << name;
        EXPECT_EQ(last->substr(0, 2 + name.size() + done.size()), "1 " + name + done) << *last;
      }
      EXPECT_EQ(lines.back().substr(lines.back().size() - 2), " 8") << lines.back();
      EXPECT_EQ(src->Names().size(), std::string(option) == "DELETE" ? 0u : 5u);
      TearDown();
    }
  }
}

// A diskette whose FAT or root directory cannot be written holds none of
// the files it was given: it is not ready, with the sector in the reason,
// and they go onto the next diskette. The record names none of them on the
// first one. Under DELETE no source goes before its copy is on a diskette
// that took its FAT.
TEST_F(OldDiskettesTest, ADisketteWhoseFatCannotBeWrittenSendsItsFilesToTheNext) {
  for (uint32_t sector : {1u, 10u, 19u}) {
    for (const char* option : {"NO DELETE", "DELETE"}) {
      SCOPED_TRACE("sector " + std::to_string(sector) + ", " + option);
      SetUp();
      FiveFiles();
      CopyOption = option;
      std::vector<Diskette> diskettes = {Fresh(0x1D0C0002), Fresh(0x1D0C0003)};
      diskettes[0].faults.BadWrites(sector, sector);
      EXPECT_EQ(Run(diskettes, 2), "end 0");
      EXPECT_EQ(checks, 2);
      EXPECT_EQ(Names(diskettes[1]), kFive);
      EXPECT_EQ(Fsck(diskettes[1]), "clean");
      for (const std::string& line : Lines()) EXPECT_EQ(line.substr(0, 2), "2 ") << line;
      EXPECT_EQ(src->Names().size(), std::string(option) == "DELETE" ? 0u : 5u);
      TearDown();
    }
  }
}

// The drive fails every request from the middle of the second file on (a
// server or a cable gone): the run does not claim a file the diskette does
// not hold. The disk is not ready, the prompt comes again and finds no
// diskette it can read, and the user gives up there; the line under the
// screen says why, and no source of a move has gone without its copy on
// the disk.
TEST_F(OldDiskettesTest, ADriveThatDiesMidRunEndsAtThePromptAndClaimsNothing) {
  for (const char* option : {"NO DELETE", "DELETE"}) {
    SCOPED_TRACE(option);
    SetUp();
    FiveFiles();
    CopyOption = option;
    std::vector<Diskette> diskettes = {Fresh(0x1D0C0004)};
    drive.after_write = [this](uint64_t offset, size_t, Bytes&) {
      if (offset >= 250 * 512) drive.faults.dead = true;
    };
    EXPECT_EQ(Run(diskettes, 2, true), "end 3");
    drive.after_write = nullptr;
    EXPECT_EQ(machine.ClosingLine(),
              "A: was not ready: /dev/fd0: the boot sector (sector 0) cannot be read: use another diskette");
    diskettes[0].faults = {};
    const std::vector<std::string> names = Names(diskettes[0]);
    for (const std::string& line : Lines()) {
      if (line.find(" copied ") == std::string::npos && line.find(" moved ") == std::string::npos) continue;
      EXPECT_NE(std::find(names.begin(), names.end(), line.substr(2, 6)), names.end()) << line << " is claimed";
    }
    // A move waits for its disk's commit, which never came: every source
    // stays.
    EXPECT_EQ(src->Names().size(), 5u);
    TearDown();
  }
}

// A move onto a diskette drive waits for its disk's commit: the disk's FAT
// and directory go out once for all its copies, and a source goes only
// when the diskette in the drive holds its copy, entry, chain and bytes
// (and, under --verify, once the disk was read back).
TEST_F(OldDiskettesTest, AMovesSourceGoesOnlyOnceItsCopyIsCommittedOnTheDiskette) {
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verified" : "not verified");
    SetUp();
    FiveFiles();
    CopyOption = "DELETE";
    VerifyCopies = verify;
    std::vector<Diskette> diskettes = {Fresh(0x1D0C0005)};
    std::vector<std::string> seen;  // at each delete: the file, and whether the diskette holds it
    int medium_reads_at_first_delete = -1;
    src->on_delete = [&](const std::string& name) {
      if (medium_reads_at_first_delete < 0) medium_reads_at_first_delete = drive.medium_reads;
      fat::MemoryDevice medium(drive.medium);
      std::unique_ptr<fat::Volume> v;
      std::vector<uint8_t> bytes;
      const bool held = fat::Volume::Open(medium, nullptr, v) == dos::kOk && v->ReadBack(name, bytes) == dos::kOk &&
                        std::string(bytes.begin(), bytes.end()) == Content(name[1], 100000);
      seen.push_back(name + (held ? " held" : " missing"));
    };
    EXPECT_EQ(Run(diskettes, 1), "end 0");
    src->on_delete = nullptr;
    EXPECT_EQ(seen, (std::vector<std::string>{"F1.DAT held", "F2.DAT held", "F3.DAT held", "F4.DAT held",
                                              "F5.DAT held"}));
    if (verify) {
      EXPECT_GT(medium_reads_at_first_delete, 0) << "no read-back before the first source went";
    }
    EXPECT_TRUE(src->Names().empty());
    TearDown();
  }
}

// First fit with the room left: a file that no longer fits once its bad
// clusters are marked waits for the next diskette, and a smaller one after
// it takes the room left on this one.
TEST_F(OldDiskettesTest, AFileThatNoLongerFitsAroundItsBadClustersWaitsForTheNextDiskette) {
  src->AddFile("BIG.DAT", Content('b', 1400000));  // 2,735 of the 2,847 clusters
  src->AddFile("SMALL.DAT", Content('s', 50000));
  std::vector<Diskette> diskettes = {Fresh(0x1D0C0006), Fresh(0x1D0C0007)};
  diskettes[0].faults.BadWrites(200, 399);  // 200 clusters
  EXPECT_EQ(Run(diskettes, 2), "end 0");
  EXPECT_EQ(checks, 2);
  diskettes[0].faults = {};
  EXPECT_EQ(Names(diskettes[0]), std::vector<std::string>{"SMALL.DAT"});
  EXPECT_EQ(Names(diskettes[1]), std::vector<std::string>{"BIG.DAT"});
  EXPECT_EQ(Fsck(diskettes[0]), "clean");
  EXPECT_TRUE(Read(diskettes[0], "SMALL.DAT") == Content('s', 50000));
  EXPECT_TRUE(Read(diskettes[1], "BIG.DAT") == Content('b', 1400000));
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"1 SMALL.DAT copied 200", "2 BIG.DAT copied 0"}));
}
