// The restore from old diskettes in a device: drive (a medium in memory
// with sectors that cannot be read): a file, a piece, a FAT, a folder or
// a sector of the root that cannot be read is named with its disk and
// sector, and the rest is restored; a piece its disk could not give waits
// for a copy of that disk, which is asked for once every disk is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/restore/restore_run.h"
#include "engine/restore/restore_set.h"
#include "platform/drives/device_drive.h"
#include "platform/fat12/fat12.h"
#include "platform/host_files/restore_folder.h"
#include "platform/record/manifest.h"
#include "platform/record/manifest_reader.h"
#include "tests/doubles/line_console_doubles.h"
#include "tests/doubles/medium_doubles.h"
#include "tests/fixtures/disk_images.h"
#include "tests/fixtures/host_files.h"

namespace fs = std::filesystem;
namespace fat = plat::fat12;
using Bytes = std::vector<uint8_t>;

namespace {

const plat::DisketteFormat& Format() { return *plat::FindDisketteFormat("1.44M"); }

std::string Pattern(size_t size, char seed) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 13 + i / 301);
  return s;
}

uint32_t Crc(const std::string& data) {
  return plat::Crc32(0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// A file of the set: where the run put it, and what it holds.
struct SetFile {
  int disk;
  std::string dos_name, source_name, data, piece;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) names.push_back(e.path().lexically_relative(root).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The first sector of a file's data on an image.
uint32_t FirstSector(const Bytes& image, const fat::Path& path) {
  fat::MemoryDevice device(image);
  std::unique_ptr<fat::Volume> v;
  EXPECT_EQ(fat::Volume::OpenForReading(device, v), dos::kOk);
  fat::Entry e;
  EXPECT_EQ(v->Find(path, e), dos::kOk);
  return static_cast<uint32_t>(v->SystemAreaBytes() / 512) + (e.record.first_cluster - 2u) * v->SectorsPerCluster();
}

class OldDisketteRestore : public ::testing::Test {
 protected:
  // Disk 1: SUB (its one cluster) with INNER.TXT, A.TXT, the first piece
  // of big.bin, and R01-R15, of which R14 and R15 are listed in the
  // root's second sector; disk 2: the last piece of big.bin, and D.TXT.
  void SetUp() override {
    files_ = {{1, "SUB\\INNER.TXT", "sub/inner.txt", "inner", ""},
              {1, "A.TXT", "a.txt", Pattern(3000, 'a'), ""},
              {1, "BIG.001", "big.bin", big_.substr(0, 6000), "1/2"}};
    for (int k = 1; k <= 15; ++k) {
      const std::string n = (k < 10 ? "0" : "") + std::to_string(k);
      files_.push_back({1, "R" + n + ".TXT", "r" + n + ".txt", "root file " + n, ""});
    }
    files_.push_back({2, "BIG.002", "big.bin", big_.substr(6000), "2/2"});
    files_.push_back({2, "D.TXT", "d.txt", "delta", ""});
    for (int disk : {1, 2}) {
      std::vector<std::pair<std::string, std::string>> on;
      for (const SetFile& f : files_)
        if (f.disk == disk) on.push_back({f.dos_name, f.data});
      disks_.push_back(ImageWithFiles(Format(), disk == 1 ? 0x11110001 : 0x22220002, on));
    }
    for (const SetFile& f : files_) {
      plat::ManifestEntry e;
      e.run = "R";
      e.disk = f.disk;
      e.medium = "/dev/fd0";
      e.volume = f.disk == 1 ? "1111-0001" : "2222-0002";
      e.dos_name = f.dos_name;
      e.source_name = f.source_name;
      e.bytes = f.data.size();
      e.crc32 = Crc(f.data);
      e.result = "copied";
      e.piece = f.piece;
      e.modified = 1500000000;
      run_.lines.push_back(e);
    }
  }

  // A restore of the set from the drive, which asks for each disk: the
  // first time a disk is asked for, it goes in with the sectors given bad
  // (by disk); a question asked again, and a disk asked for again, is
  // skipped unless `again` puts something in.
  RestoreOutcome Restore(bool with_manifest, const std::vector<std::set<uint32_t>>& bad,
                         std::function<bool(const std::string& question)> again = nullptr) {
    fs::remove_all(dir_ / "out");
    EXPECT_EQ(folder_.Open(dir_ / "out"), "");
    BuildRestoreSet(run_, set_);
    plat::DeviceDrive drive(medium_.Opener(), "/dev/fd0");
    drive.ReadWhateverItHolds();
    int next = 0;  // without a manifest, the disks go in in order
    std::set<std::string> seen;
    console_ = {};
    console_.answer = [&](const std::string& q) -> std::optional<std::string> {
      const bool first = seen.insert(q).second;
      if (with_manifest && (q.find(" again, ") != std::string::npos || !first)) return again && again(q) ? "" : "s";
      const int disk = with_manifest ? q[std::string("Insert disk ").size()] - '0' : ++next;
      if (disk > 2) return "q";
      medium_.medium = disks_[disk - 1];
      medium_.faults = {};
      medium_.faults.bad_reads = bad[disk - 1];
      return "";
    };
    RestoreRequest request{dir_ / "out", 'A', false, with_manifest ? &set_ : nullptr};
    RestoreOutcome outcome = RunRestore(request, drive, folder_, console_);
    // Only read.
    EXPECT_TRUE(medium_.medium == disks_[0] || medium_.medium == disks_[1]);
    return outcome;
  }

  // The files the set restores under their names, but those lost.
  std::vector<std::string> Restored(bool with_manifest, const std::set<std::string>& lost) const {
    std::vector<std::string> names;
    for (const SetFile& f : files_) {
      std::string name = with_manifest ? f.source_name : f.dos_name;
      std::replace(name.begin(), name.end(), '\\', '/');
      if (lost.count(name) == 0 && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void ExpectBytes(bool with_manifest) const {
    for (const SetFile& f : files_) {
      std::string name = with_manifest ? f.source_name : f.dos_name;
      std::replace(name.begin(), name.end(), '\\', '/');
      if (!fs::exists(dir_ / ("out/" + name))) continue;
      const std::string want = with_manifest && f.source_name == "big.bin" ? big_ : f.data;
      EXPECT_EQ(ReadHostText(dir_ / ("out/" + name)), want) << name;
    }
  }

  const std::string big_ = Pattern(9004, 'b');
  std::vector<SetFile> files_;
  std::vector<Bytes> disks_;
  Bytes copy_;
  plat::ManifestRun run_;
  RestoreSet set_;
  TempDir dir_;
  plat::RestoreFolder folder_;
  FakeDrive medium_;
  AnsweringConsole console_;
};

}  // namespace

// What each sector fault of disk 1 costs: the file it lies in (or the
// files its folder lists there) named with the disk and the sector, the
// disk when its FAT can be read from neither copy, and every other file
// restored byte for byte, with a manifest and without.
TEST_F(OldDisketteRestore, WhatASectorThatCannotBeReadHeldIsNamedAndTheRestRestored) {
  const uint32_t a = FirstSector(disks_[0], {"A.TXT"}) + 1, piece = FirstSector(disks_[0], {"BIG.001"}) + 4;
  const uint32_t sub = FirstSector(disks_[0], {"SUB", "INNER.TXT"}) - 1;
  auto in = [](uint32_t s) { return "sector " + std::to_string(s) + " of the disk cannot be read (3 tries)"; };
  const std::string folder = "damaged: the folder that would list it cannot be read whole: ";
  const std::string fats = "neither copy of its FAT can be read (sector 1, and sector 10 in the second; 3 tries each)";
  const std::string skipped = "missing: its disk was skipped: the disk put in for it cannot be read: " + fats;
  struct Case {
    const char* what;
    std::set<uint32_t> bad;
    std::vector<std::string> manifest, plain;  // the report's lines but the totals
    std::set<std::string> lost;                // of the names in DIR (with a manifest; without, in capitals)
  };
  std::vector<std::string> whole_disk;
  for (const SetFile& f : files_)
    if (f.disk == 1 && f.piece.empty()) whole_disk.push_back(f.source_name + ", disk 1: " + skipped);
  whole_disk.insert(whole_disk.begin() + 2, "big.bin, piece 1 of 2 on disk 1: " + skipped);
  std::set<std::string> disk_one;
  for (const SetFile& f : files_) {
    if (f.disk != 1) continue;
    std::string dos_name = f.dos_name;
    std::replace(dos_name.begin(), dos_name.end(), '\\', '/');
    disk_one.insert({f.source_name, dos_name});
  }
  const Case cases[] = {
      {"a data sector of a file", {a}, {"a.txt, disk 1: damaged: " + in(a)}, {"A.TXT, disk 1: damaged: " + in(a)},
       {"a.txt", "A.TXT"}},
      {"a data sector of a piece", {piece},
       {"big.bin, piece 1 of 2 on disk 1: damaged: " + in(piece)}, {"BIG.001, disk 1: damaged: " + in(piece)},
       {"big.bin", "BIG.001"}},
      {"the first FAT", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}, {}},
      {"the same sector of both FATs", {1, 10}, whole_disk, {"The first disk put in A: cannot be read: " + fats},
       disk_one},
      {"a folder's cluster", {sub}, {"sub/inner.txt, disk 1: " + folder + in(sub)},
       {"SUB/, disk 1: damaged: " + in(sub) + ": the files the folder lists there are lost"},
       {"sub/inner.txt", "SUB/INNER.TXT"}},
      {"a sector of the root", {20}, {"r14.txt, disk 1: " + folder + in(20), "r15.txt, disk 1: " + folder + in(20)},
       {"The root folder, disk 1: damaged: " + in(20) + ": the files the folder lists there are lost"},
       {"r14.txt", "r15.txt", "R14.TXT", "R15.TXT"}},
  };
  for (const Case& c : cases) {
    for (bool with_manifest : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (with_manifest ? ", with a manifest" : ", without one"));
      RestoreOutcome outcome = Restore(with_manifest, {c.bad, {}});
      const std::vector<std::string>& want = with_manifest ? c.manifest : c.plain;
      EXPECT_EQ(outcome.status, want.empty() ? 0 : 1) << outcome.report;
      std::vector<std::string> lines = Lines(outcome.report);
      ASSERT_FALSE(lines.empty());
      lines.pop_back();
      EXPECT_EQ(lines, want);
      EXPECT_EQ(Tree(dir_ / "out"), Restored(with_manifest, c.lost));
      ExpectBytes(with_manifest);
    }
  }
  // Without a manifest, a later disk whose FAT cannot be read is named by
  // where it came among the disks put in.
  RestoreOutcome outcome = Restore(false, {{}, {1, 10}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(Lines(outcome.report),
            (std::vector<std::string>{"A disk put in after disk 1, in A: cannot be read: " + fats,
                                      "Restored 18 files, 9,185 bytes, from 1 disk into \"" + (dir_ / "out") +
                                          "\"; 1 disk or folder could not be read."}));
  EXPECT_EQ(Tree(dir_ / "out"), Restored(false, {"BIG.002", "D.TXT"}));
}

// A piece its disk cannot give (the first of big.bin on disk 1, the last
// on disk 2): once every disk is read, that disk is asked for again; a
// copy of it gives the piece, and big.bin is joined. Without a copy the
// file is named and nothing is written under its name.
TEST_F(OldDisketteRestore, APieceItsDiskCannotGiveComesFromACopyOfThatDisk) {
  const std::string one = "Insert disk 1 of 2 (volume 1111-0001) into A: and press Enter; s skips it, q stops";
  const std::string two = "Insert disk 2 of 2 (volume 2222-0002) into A: and press Enter; s skips it, q stops";
  for (int disk : {1, 2}) {
    const std::string n = std::to_string(disk);
    const uint32_t bad = FirstSector(disks_[disk - 1], {"BIG.00" + n}) + 2;
    std::vector<std::set<uint32_t>> bad_on(2);
    bad_on[disk - 1] = {bad};
    copy_ = disks_[disk - 1];
    const std::string again = "Insert disk " + n + " of 2 (volume " + (disk == 1 ? "1111-0001" : "2222-0002") +
                              ") again, or a copy of it, into A: and press Enter; s skips it, q stops";
    const std::string why =
        "1 file could not be read whole from disk " + n + ": a copy of that disk can give what is missing.";
    for (bool have_copy : {true, false}) {
      SCOPED_TRACE("piece " + n + (have_copy ? ", with a copy" : ", without one"));
      RestoreOutcome outcome = Restore(true, bad_on, [&](const std::string&) {
        if (!have_copy) return false;
        medium_.medium = copy_;
        medium_.faults = {};
        return true;
      });
      EXPECT_EQ(console_.asked, (std::vector<std::string>{one, two, again}));
      if (have_copy) {
        EXPECT_EQ(outcome.status, 0) << outcome.report;
        EXPECT_EQ(console_.told, (std::vector<std::string>{
                                     why, "The disk in A: is disk " + n + " again: only what is still missing is read."}));
        EXPECT_EQ(ReadHostText(dir_ / "out/big.bin"), big_);
        EXPECT_EQ(Lines(outcome.report).back().rfind("Restored 19 of 19 files, ", 0), 0u) << outcome.report;
      } else {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(console_.told, std::vector<std::string>{why});
        EXPECT_EQ(Lines(outcome.report).front(), "big.bin, piece " + n + " of 2 on disk " + n + ": damaged: sector " +
                                                     std::to_string(bad) + " of the disk cannot be read (3 tries)");
        EXPECT_FALSE(fs::exists(dir_ / "out/big.bin"));
      }
      // No piece of it is left behind under another name either.
      EXPECT_EQ(Tree(dir_ / "out"),
                Restored(true, have_copy ? std::set<std::string>{} : std::set<std::string>{"big.bin"}));
      ExpectBytes(true);
    }
  }
}
