// What an item of a set costs on a disk, at the edges of a FAT diskette's
// room, against what its copy then takes there: on an image, a folder disk
// and the emulated diskette alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/run/drive_queries.h"
#include "engine/run/file_copy.h"
#include "engine/run/item_copy.h"
#include "engine/set/copy_set.h"
#include "engine/set/disk_room.h"
#include "platform/fat12/fat12.h"
#include "platform/drives/host/host_drive.h"
#include "platform/drives/image_drive.h"
#include "tests/doubles/mem_drive.h"
#include "tests/fixtures/emu_fixture.h"
#include "tests/fixtures/host_files.h"

namespace fs = std::filesystem;

namespace {

const plat::DisketteFormat& Format(const char* name) { return *plat::FindDisketteFormat(name); }

struct Destination {
  const char* name;
  std::function<std::unique_ptr<dos::Drive>(const std::string& dir)> make;
};

const Destination kDestinations[] = {
    {"image",
     [](const std::string&) {
       std::unique_ptr<plat::ImageDrive> drive;
       auto device = std::make_unique<plat::fat12::MemoryDevice>(plat::fat12::FormatImage(Format("1.44M"), 7));
       EXPECT_EQ(plat::ImageDrive::OnDevice(std::move(device), {}, drive), dos::kOk);
       return std::unique_ptr<dos::Drive>(std::move(drive));
     }},
    {"folder disk",
     [](const std::string& dir) {
       fs::create_directories(dir + "/DISK001");
       return std::unique_ptr<dos::Drive>(plat::HostDrive::FolderDisk(dir + "/DISK001", Format("1.44M")));
     }},
    {"emulated", [](const std::string&) { return std::unique_ptr<dos::Drive>(new plat::MemDrive(Format("1.44M"))); }},
};

int WriteFile(dos::Services& dos, const std::string& path, size_t bytes) {
  int h = 0;
  int rc = dos.Create(path, h);
  if (rc != dos::kOk) return rc;
  std::string data(bytes, 'f');
  uint16_t put = 0;
  if (bytes > 0) dos.Write(h, data.data(), static_cast<uint16_t>(bytes), put);
  return dos.Close(h);
}

// A disk filled first, then one item of a set whose cost is asked (a
// negative item: that one alone, on a disk without the ones before it).
struct Case {
  const char* what;
  std::function<void(dos::Services&)> before;  // on the disk
  std::function<void(plat::MemDrive&)> source;
  SetOptions options;
  int item;          // the item of the set asked about, after the ones before it are copied
  bool fits;         // whether it can go on this disk at all
  uint32_t clusters;  // what it takes there
};

SetOptions Opt(bool long_names, bool split = false) {
  SetOptions o;
  o.recursive = true;
  o.long_names = long_names;
  o.split = split;
  return o;
}

// A folder DOCS holding n empty files: "." and ".." and n entries.
std::function<void(dos::Services&)> DocsWith(int n) {
  return [n](dos::Services& d) {
    ASSERT_EQ(d.MakeDirectory("A:\\DOCS"), dos::kOk);
    for (int i = 0; i < n; ++i) ASSERT_EQ(WriteFile(d, "A:\\DOCS\\E" + std::to_string(i), 0), dos::kOk);
  };
}

std::function<void(dos::Services&)> RootWithEntriesLeft(int left) {
  return [left](dos::Services& d) {
    for (int i = 0; i < 224 - left; ++i) ASSERT_EQ(WriteFile(d, "A:\\R" + std::to_string(i), 0), dos::kOk);
  };
}

const Case kCases[] = {
    {"a plain file in the root", nullptr, [](plat::MemDrive& s) { s.AddFile("A.TXT", std::string(1000, 'a')); },
     Opt(false), 1, true, 2},
    {"a file in a folder the disk lacks", nullptr,
     [](plat::MemDrive& s) { s.AddFile("DOCS\\A.TXT", std::string(1000, 'a')); }, Opt(false), 1, true, 3},
    {"two folders deep", nullptr, [](plat::MemDrive& s) { s.AddFile("DOCS\\SUB\\A.TXT", "a"); }, Opt(false), 1, true, 3},
    {"a folder the disk holds already", DocsWith(3), [](plat::MemDrive& s) { s.AddFile("DOCS\\A.TXT", "a"); },
     Opt(false), 1, true, 1},
    {"the last free entry of a folder cluster", DocsWith(13),
     [](plat::MemDrive& s) { s.AddFile("DOCS\\LAST.TXT", std::string(600, 'l')); }, Opt(false), 1, true, 2},
    {"a long name there needs the folder to grow", DocsWith(13),
     [](plat::MemDrive& s) { s.AddFile("DOCS\\LONGNA~1.TXT", ""); }, Opt(true), 1, true, 1},
    {"a full folder grows for an empty file", DocsWith(14), [](plat::MemDrive& s) { s.AddFile("DOCS\\E.TXT", ""); },
     Opt(false), 1, true, 1},
    {"a root with one entry left and a plain file", RootWithEntriesLeft(1),
     [](plat::MemDrive& s) { s.AddFile("A.TXT", "a"); }, Opt(false), 1, true, 1},
    {"a root with one entry left and a file that needs a folder with a long name", RootWithEntriesLeft(1),
     [](plat::MemDrive& s) { s.AddFile("MYDOCU~1\\A.TXT", "a"); }, Opt(true), 1, false, 0},
    {"a root with one entry left and a file with a long name", RootWithEntriesLeft(1),
     [](plat::MemDrive& s) { s.AddFile("LONGNA~1.TXT", "a"); }, Opt(true), 1, false, 0},
    {"a root with no entry left", RootWithEntriesLeft(0), [](plat::MemDrive& s) { s.AddFile("A.TXT", "a"); },
     Opt(false), 1, false, 0},
    {"a folder name a file has", [](dos::Services& d) { ASSERT_EQ(WriteFile(d, "A:\\DOCS", 10), dos::kOk); },
     [](plat::MemDrive& s) { s.AddFile("DOCS\\A.TXT", "a"); }, Opt(false), 1, false, 0},
    // 3,000,000 bytes in pieces of 2845 clusters: the third and last
    // piece is the rest, with its batch file beside it in DOCS.
    {"a last piece and its batch file", nullptr,
     [](plat::MemDrive& s) { s.AddFile("DOCS\\HUGE.BIN", std::string(3000000, 'h')); }, Opt(false, true), -3, true,
     (3000000 - 2 * 2845 * 512 + 511) / 512 + 1 + 1},
    {"a whole piece fills an empty disk but for the batch file's cluster", nullptr,
     [](plat::MemDrive& s) { s.AddFile("DOCS\\HUGE.BIN", std::string(3000000, 'h')); }, Opt(false, true), -1, true,
     2845 + 1},
};

class DiskRoomTest : public EmuTest {};

TEST_F(DiskRoomTest, WhatAnItemCostsIsWhatItsCopyTakes) {
  for (const Destination& destination : kDestinations) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(destination.name) + ": " + c.what);
      TempDir dir;
      dos::Services& dos = machine.Dos();
      auto source = std::make_unique<plat::MemDrive>();
      c.source(*source);
      // Long names in the source: the emulated drive gives them to files
      // made through its long-name create.
      plat::MemDrive* src = source.get();
      dos.Mount(2, std::move(source));
      if (c.options.long_names) {
        // The files above stand for host names that need long names.
        std::string name;
        std::unique_ptr<dos::File> f;
        if (src->Exists("LONGNA~1.TXT")) {
          src->Delete({"LONGNA~1.TXT"});
          src->CreateLong({}, "Long name here.txt", name, f);
        }
        if (src->Exists("DOCS\\LONGNA~1.TXT")) {
          src->Delete({"DOCS", "LONGNA~1.TXT"});
          src->CreateLong({"DOCS"}, "Long name here.txt", name, f);
        }
        if (src->Exists("MYDOCU~1\\A.TXT")) {
          src->Delete({"MYDOCU~1", "A.TXT"});
          src->MakeDirectoryLong({}, "My Documents", name);
          src->CreateLong({name}, "a.txt", name, f);
        }
        f.reset();
      }
      dos.Mount(0, destination.make(dir / "a"));
      if (c.before) c.before(dos);
      CopySet set;
      BuildCopySet("C:\\", "*.*", c.options, Format("1.44M"), set);
      const int asked = c.item < 0 ? -c.item : c.item;
      ASSERT_GE(set.Count(), asked);
      // The items before the one asked about go first.
      DiskFolders folders(dos, set, "A:");
      DiskRoom room(dos, set, folders);
      for (int i = 1; i < c.item; ++i) {
        CopyRecord record;
        ASSERT_EQ(CopySetItem(set, set.items[i], folders, "C:\\" + set.items[i].source_name, "A:", {}, record), 0);
      }
      std::string drive = "A:";
      int64_t free_before = 0, total = 0, cluster = 0;
      GetDiskSpace(drive, free_before, total, cluster);
      room.Measure(free_before, cluster);
      uint32_t clusters = 0;
      const SetItem& item = set.items[asked];
      bool fits = room.Cost(item, clusters);
      EXPECT_EQ(fits, c.fits);
      EXPECT_EQ(room.Fits(item), c.fits);
      CopyRecord record;
      int16_t result = CopySetItem(set, item, folders, "C:\\" + item.source_name, "A:", {}, record);
      int64_t free_after = 0;
      GetDiskSpace(drive, free_after, total, cluster);
      if (c.fits) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(clusters, c.clusters);
        EXPECT_EQ((free_before - free_after) / cluster, int64_t{clusters}) << "what the copy took";
      } else {
        EXPECT_NE(result, 0) << "the disk took an item its room had no place for";
      }
    }
  }
}

// A medium whose directories are not counted (a host file system) fits a
// file when its free bytes hold the file's clusters and a cluster for each
// folder to be made.
TEST_F(DiskRoomTest, AHostFileSystemCountsBytesAndAClusterForEachNewFolder) {
  dos::Services& dos = machine.Dos();
  auto source = std::make_unique<plat::MemDrive>();
  source->AddFile("DOCS\\SUB\\A.TXT", std::string(5000, 'a'));
  dos.Mount(2, std::move(source));
  dos.Mount(0, std::make_unique<plat::MemDrive>());  // a fixed disk: nothing counted
  CopySet set;
  BuildCopySet("C:\\", "*.*", Opt(false), Format("1.44M"), set);
  DiskFolders folders(dos, set, "A:");
  DiskRoom room(dos, set, folders);
  room.Measure(4 * 2048, 2048);
  uint32_t clusters = 0;
  ASSERT_TRUE(room.Cost(set.items[1], clusters));
  EXPECT_EQ(clusters, 3u + 2);  // 5000 bytes in 2048-byte clusters, two folders
  EXPECT_FALSE(room.Fits(set.items[1]));
  room.Measure(5 * 2048, 2048);
  EXPECT_TRUE(room.Fits(set.items[1]));
}

}  // namespace
