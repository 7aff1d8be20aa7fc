// Subdirectories, long names and dates of the FAT12 module, against what
// dosfstools and mtools make and read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/fat12/fat12.h"
#include "platform/fat12/fat12_names.h"
#include "tests/fixtures/host_files.h"
#include "tests/fixtures/write_order.h"
#include "tests/doubles/medium_doubles.h"

namespace fat = plat::fat12;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kSerial = 0x2468ACE0;

fat::Stamp FixedClock() { return {dos::PackDosDate(2001, 9, 8), dos::PackDosTime(7, 30, 14), 0}; }

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + i / 509);
  return b;
}

const plat::DisketteFormat& Format(const char* name) { return *plat::FindDisketteFormat(name); }

std::unique_ptr<fat::Volume> OpenOk(fat::BlockDevice& device) {
  std::unique_ptr<fat::Volume> v;
  EXPECT_EQ(fat::Volume::Open(device, FixedClock, v), dos::kOk);
  return v;
}

void Fill(fat::Volume& v, uint32_t slot, const Bytes& data) {
  uint32_t put = 0;
  ASSERT_EQ(v.Write(slot, 0, data.data(), static_cast<uint32_t>(data.size()), put), dos::kOk);
  ASSERT_EQ(put, data.size());
  ASSERT_EQ(v.Close(slot), dos::kOk);
}

void WriteAt(fat::Volume& v, const fat::Path& path, const Bytes& data) {
  fat::Entry e;
  ASSERT_EQ(v.Create(path, e), dos::kOk) << path.back();
  Fill(v, e.slot, data);
}

// A host-named file in a directory; the name the volume chose comes back.
std::string WriteLong(fat::Volume& v, const fat::Path& dir, const std::string& host_name, const Bytes& data) {
  fat::Entry e;
  EXPECT_EQ(v.CreateLong(dir, host_name, e), dos::kOk) << host_name;
  Fill(v, e.slot, data);
  return e.name;
}

Bytes ReadAt(fat::Volume& v, const fat::Path& path) {
  fat::Entry e;
  if (v.Find(path, e) != dos::kOk) return {};
  Bytes data(e.record.size_bytes);
  uint32_t got = 0;
  EXPECT_EQ(v.Read(e.slot, 0, data.data(), static_cast<uint32_t>(data.size()), got), dos::kOk);
  data.resize(got);
  return data;
}

std::string SaveImage(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  std::string path = dir / name;
  WriteHostFile(path, bytes);
  return path;
}

// What `mdir -/ -b` lists: every path below the root as mtools shows it
// (long names where there are any), directories with a trailing "/".
std::vector<std::string> MdirTree(const std::string& image) {
  Shell r = Sh("mdir -/ -b -i '" + image + "' ::");
  std::vector<std::string> paths;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end - at);
    if (line.rfind("::/", 0) == 0) paths.push_back(line.substr(3));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

void ExpectClean(const std::string& image) {
  Shell fsck = Sh("fsck.fat -n '" + image + "'");
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

}  // namespace

// --- long names -----------------------------------------------------------------------

TEST(Fat12LongNames, WhichHostNamesNeedThemAndWhatTheyCost) {
  struct Case {
    const char* host;
    bool fits;            // an 8.3 entry with case bits shows it
    const char* short_name;
    uint8_t bits;
    uint32_t long_entries;  // otherwise: entries before the short one
  };
  const Case cases[] = {
      {"README.TXT", true, "README.TXT", 0, 0},
      {"readme.txt", true, "README.TXT", 0x18, 0},
      {"readme.TXT", true, "README.TXT", 0x08, 0},
      {"README.txt", true, "README.TXT", 0x10, 0},
      {"makefile", true, "MAKEFILE", 0x08, 0},
      {"ReadMe.txt", false, "", 0, 1},
      {"My holiday.jpeg", false, "", 0, 2},                          // 15 characters
      {"changelog.Debian.gz", false, "", 0, 2},                       // 19
      {"abcdefghijklm", false, "", 0, 1},                              // 13: one entry exactly
      {"abcdefghijklmn", false, "", 0, 2},                             // 14
      {"\xC3\x84RGER.TXT", true, "\x8ERGER.TXT", 0, 0},               // ÄRGER.TXT, code page 437
      {"\xC3\xA4rger.txt", false, "", 0, 1},                          // ärger.txt: no case bits for ä
      {"con.txt", false, "", 0, 1},                                    // a device's name
      {"bad\xFFname", false, "", 0, 0},                                // no UTF-8: the alias alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::string short_name;
    uint8_t bits = 0xFF;
    EXPECT_EQ(fat::FitsShortEntry(c.host, short_name, bits), c.fits);
    if (c.fits) {
      EXPECT_EQ(short_name, c.short_name);
      EXPECT_EQ(bits, c.bits);
    }
    EXPECT_EQ(fat::LongNameEntryCount(c.host), c.long_entries);
  }
  std::u16string name;
  EXPECT_TRUE(fat::LongNameOf("a:b*c?.txt", name));
  EXPECT_EQ(name, u"a_b_c_.txt");
  EXPECT_TRUE(fat::LongNameOf(std::string(255, 'x'), name));
  EXPECT_FALSE(fat::LongNameOf(std::string(256, 'x'), name));
}

TEST(Fat12LongNames, EntriesCarryTheChecksumAndReadBackWhole) {
  const uint8_t short_name[11] = {'M', 'Y', 'H', 'O', 'L', 'I', '~', '1', 'J', 'P', 'E'};
  std::u16string name;
  ASSERT_TRUE(fat::LongNameOf("My holiday.jpeg", name));
  auto entries = fat::EncodeLongName(name, short_name);
  ASSERT_EQ(entries.size(), 2u);
  // The last part first, marked 40h; then part 1. The checksum is that of
  // the alias (the value mtools writes for it, seen in its image above).
  EXPECT_EQ(entries[0][0], 0x42);
  EXPECT_EQ(entries[1][0], 0x01);
  EXPECT_EQ(entries[0][11], 0x0F);
  EXPECT_EQ(entries[0][13], fat::ShortNameChecksum(short_name));
  EXPECT_EQ(fat::ShortNameChecksum(short_name), 0xD6);
  // "eg" then the terminating zero and FFFFh padding.
  EXPECT_EQ(entries[0][1], 'e');
  EXPECT_EQ(entries[0][3], 'g');
  EXPECT_EQ(entries[0][5], 0);
  EXPECT_EQ(entries[0][7], 0xFF);

  fat::LongNameReader reader;
  for (const auto& e : entries) reader.Add(e.data());
  EXPECT_EQ(reader.Finish(short_name), "My holiday.jpeg");
  // A wrong checksum, a part missing, or parts out of order give nothing.
  uint8_t other[11];
  std::copy(short_name, short_name + 11, other);
  other[7] = '2';
  for (const auto& e : entries) reader.Add(e.data());
  EXPECT_EQ(reader.Finish(other), "");
  reader.Add(entries[0].data());
  EXPECT_EQ(reader.Finish(short_name), "");
  reader.Add(entries[1].data());
  reader.Add(entries[0].data());
  EXPECT_EQ(reader.Finish(short_name), "");
}

// --- the golden image ----------------------------------------------------------------

TEST(Fat12Directories, AFixedSerialAndClockGiveOneImageThatToolsReadAsATree) {
  const Bytes manual = Pattern(5000, 1), photo = Pattern(1300, 2), notes = Pattern(3, 3), deep = Pattern(700, 4);
  auto build = [&]() {
    fat::MemoryDevice device(fat::FormatImage(Format("1.44M"), kSerial));
    auto v = OpenOk(device);
    EXPECT_EQ(v->MakeDirectory({"DOCS"}), dos::kOk);
    WriteAt(*v, {"DOCS", "MANUAL.TXT"}, manual);
    fat::Entry folder;
    EXPECT_EQ(v->MakeDirectoryLong({}, "My Photos", folder), dos::kOk);
    EXPECT_EQ(folder.name, "MYPHOT~1");
    EXPECT_EQ(WriteLong(*v, {"MYPHOT~1"}, "My holiday.jpeg", photo), "MYHOLI~1.JPE");
    EXPECT_EQ(WriteLong(*v, {"MYPHOT~1"}, "My holiday 2.jpeg", photo), "MYHOLI~2.JPE");
    EXPECT_EQ(WriteLong(*v, {"DOCS"}, "notes.txt", notes), "NOTES.TXT");
    EXPECT_EQ(v->MakeDirectory({"DOCS", "A"}), dos::kOk);
    EXPECT_EQ(v->MakeDirectory({"DOCS", "A", "B"}), dos::kOk);
    WriteAt(*v, {"DOCS", "A", "B", "DEEP.BIN"}, deep);
    EXPECT_EQ(v->Sync(), dos::kOk);
    return device.Bytes();
  };
  Bytes first = build();
  ASSERT_EQ(first, build());

  TempDir dir;
  std::string image = SaveImage(dir, "tree.img", first);
  ExpectClean(image);
  EXPECT_EQ(MdirTree(image), (std::vector<std::string>{
                                 "DOCS/", "DOCS/A/", "DOCS/A/B/", "DOCS/A/B/DEEP.BIN", "DOCS/MANUAL.TXT",
                                 "DOCS/notes.txt", "My Photos/", "My Photos/My holiday 2.jpeg",
                                 "My Photos/My holiday.jpeg"}));
  ASSERT_EQ(Sh("mkdir '" + (dir / "out") + "' && mcopy -s -n -i '" + image + "' ::DOCS '::My Photos' '" +
               (dir / "out") + "'")
                .status,
            0);
  EXPECT_EQ(ReadHostFile(dir / "out/DOCS/MANUAL.TXT"), manual);
  EXPECT_EQ(ReadHostFile(dir / "out/DOCS/notes.txt"), notes);
  EXPECT_EQ(ReadHostFile(dir / "out/DOCS/A/B/DEEP.BIN"), deep);
  EXPECT_EQ(ReadHostFile(dir / "out/My Photos/My holiday.jpeg"), photo);

  // Read back by the module itself, long names included.
  fat::MemoryDevice again(first);
  auto v = OpenOk(again);
  std::vector<fat::Entry> entries;
  ASSERT_EQ(v->List({"MYPHOT~1"}, entries), dos::kOk);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "MYHOLI~1.JPE");
  EXPECT_EQ(entries[0].long_name, "My holiday.jpeg");
  EXPECT_EQ(ReadAt(*v, {"DOCS", "A", "B", "DEEP.BIN"}), deep);
  Bytes back;
  EXPECT_EQ(v->ReadBack({"DOCS", "A", "B", "DEEP.BIN"}, back), dos::kOk);
  EXPECT_EQ(back, deep);
  fat::Entry e;
  EXPECT_EQ(v->FindLong({"DOCS"}, "NOTES.txt", e), dos::kOk);  // small and capital letters alike
  EXPECT_EQ(e.name, "NOTES.TXT");
  EXPECT_EQ(v->FindLong({}, "my photos", e), dos::kOk);
  EXPECT_EQ(e.record.attributes & dos::kAttrDirectory, dos::kAttrDirectory);
}

// A disk's copies read back together give what each read back alone
// gives, a file the medium does not hold as written included; the FAT,
// the root and each folder are read from the medium once, and the files'
// clusters in runs as they lie on the disk.
TEST(Fat12ReadBack, ManyFilesTogetherAsEachAlone) {
  struct Counting : fat::MemoryDevice {
    using fat::MemoryDevice::MemoryDevice;
    int ReadMedium(uint64_t offset, void* buffer, size_t count) override {
      ++reads;
      return fat::MemoryDevice::ReadMedium(offset, buffer, count);
    }
    int reads = 0;
  };
  Counting device(fat::FormatImage(Format("1.44M"), kSerial));
  auto v = OpenOk(device);
  ASSERT_EQ(v->MakeDirectory({"SUB"}), dos::kOk);
  const std::vector<fat::Path> paths = {{"ONE.DAT"}, {"SUB", "TWO.DAT"}, {"THREE.DAT"},
                                        {"EMPTY.DAT"}, {"SUB", "FOUR.DAT"}, {"NONE.DAT"}, {"NODIR", "X.DAT"}};
  for (size_t i = 0; i < 5; ++i) WriteAt(*v, paths[i], Pattern(i == 3 ? 0 : 3000 + 1000 * i, uint8_t(i)));
  ASSERT_EQ(v->Sync(), dos::kOk);
  // A byte of THREE.DAT changed on the medium behind the volume's back.
  fat::Entry three;
  ASSERT_EQ(v->Find({"THREE.DAT"}, three), dos::kOk);
  Bytes medium = device.Bytes();
  medium[v->SystemAreaBytes() + (three.record.first_cluster - 2) * 512 + 77] ^= 0xFF;
  Counting spoiled(medium);
  auto w = OpenOk(spoiled);
  std::vector<fat::Volume::FileBack> together;
  spoiled.reads = 0;
  ASSERT_EQ(w->ReadBack(paths, together), dos::kOk);
  const int reads = spoiled.reads;
  ASSERT_EQ(together.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    Bytes alone;
    int rc = w->ReadBack(paths[i], alone);
    EXPECT_EQ(together[i].rc, rc) << i;
    EXPECT_EQ(together[i].bytes, alone) << i;
  }
  EXPECT_EQ(together[0].bytes, Pattern(3000, 0));
  EXPECT_NE(together[2].bytes, Pattern(5000, 2));
  EXPECT_EQ(together[2].bytes.size(), 5000u);
  EXPECT_EQ(together[3].rc, dos::kOk);
  EXPECT_TRUE(together[3].bytes.empty());
  EXPECT_EQ(together[5].rc, dos::kFileNotFound);
  EXPECT_EQ(together[6].rc, dos::kPathNotFound);
  // The FAT, the root, SUB, and the data: SUB's cluster lies before the
  // files, which follow each other on the fresh disk.
  EXPECT_LE(reads, 5) << reads;
}

TEST(Fat12Directories, ReadsAndWritesInsideWhatMtoolsMade) {
  TempDir dir;
  std::string image = dir / "tools.img";
  ASSERT_EQ(Sh("mkfs.fat -C '" + image + "' 720").status, 0);
  WriteHostFile(dir / "inner.txt", Pattern(3000, 7));
  ASSERT_EQ(Sh("mmd -i '" + image + "' ::SUB '::SUB/Deeper Folder'").status, 0);
  ASSERT_EQ(Sh("mcopy -i '" + image + "' '" + (dir / "inner.txt") + "' '::SUB/Deeper Folder/A long inner name.txt'").status,
            0);
  fat::MemoryDevice device(ReadHostFile(image));
  auto v = OpenOk(device);
  ASSERT_TRUE(v);
  std::vector<fat::Entry> entries;
  ASSERT_EQ(v->List({"SUB"}, entries), dos::kOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].long_name, "Deeper Folder");
  const std::string folder = entries[0].name;
  ASSERT_EQ(v->List({"SUB", folder}, entries), dos::kOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].long_name, "A long inner name.txt");
  EXPECT_EQ(ReadAt(*v, {"SUB", folder, entries[0].name}), Pattern(3000, 7));
  // Paths that lead nowhere.
  fat::Entry e;
  EXPECT_EQ(v->Find({"NOPE", "X.TXT"}, e), dos::kPathNotFound);
  EXPECT_EQ(v->Find({"SUB", "X.TXT"}, e), dos::kFileNotFound);
  EXPECT_EQ(v->Create({"SUB", folder, entries[0].name, "X"}, e), dos::kPathNotFound);  // a file is no folder
  EXPECT_EQ(v->MakeDirectory({"SUB"}), dos::kAccessDenied);                              // taken
  EXPECT_EQ(v->CreateLong({"SUB", folder}, "a LONG inner name.TXT", e), dos::kFileExists);

  // New entries beside mtools' own, and the long one's deletion takes its
  // long-name entries with it.
  EXPECT_EQ(WriteLong(*v, {"SUB", folder}, "Another long name.dat", Pattern(100, 8)), "ANOTHE~1.DAT");
  EXPECT_EQ(WriteLong(*v, {"SUB", folder}, "A long inner name 2.txt", Pattern(10, 9)), "ALONGI~2.TXT");
  EXPECT_EQ(v->Delete({"SUB", folder, entries[0].name}), dos::kOk);
  ASSERT_EQ(v->Sync(), dos::kOk);
  WriteHostFile(image, device.Bytes());
  ExpectClean(image);
  EXPECT_EQ(MdirTree(image), (std::vector<std::string>{"SUB/", "SUB/Deeper Folder/",
                                                        "SUB/Deeper Folder/A long inner name 2.txt",
                                                        "SUB/Deeper Folder/Another long name.dat"}));
}

// A file under an 8.3 name fixed elsewhere (a piece a batch file names)
// with its own name beside it: mtools shows the long name, DOS the 8.3
// one; a host name its 8.3 name shows in case bits needs no long name;
// either name taken refuses the create.
TEST(Fat12LongNames, AFileMayKeepAGivenShortNameBesideItsLongName) {
  fat::MemoryDevice device(fat::FormatImage(Format("1.44M"), kSerial));
  auto v = OpenOk(device);
  ASSERT_EQ(v->MakeDirectory({"DATA"}), dos::kOk);
  struct Case {
    const char* short_name;
    const char* host_name;
    int rc;
    const char* shown;  // by mdir; "" when refused
  };
  const Case cases[] = {
      {"PLAGEA_1.001", "Plage \xC3\xA0 Nice.jpg.001", dos::kOk, "DATA/Plage \xC3\xA0 Nice.jpg.001"},
      {"PLAGEA_1.002", "Plage \xC3\xA0 Nice.jpg.002", dos::kOk, "DATA/Plage \xC3\xA0 Nice.jpg.002"},
      {"BIG.001", "big.001", dos::kOk, "DATA/big.001"},
      {"PLAGEA_1.001", "Another name.001", dos::kFileExists, ""},   // its 8.3 name is taken
      {"OTHER.001", "PLAGE \xC3\xA0 NICE.JPG.002", dos::kFileExists, ""},  // its long name, but for case
      {"BIG.001", "big.001", dos::kFileExists, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.short_name);
    fat::Entry e;
    EXPECT_EQ(v->CreateLongAs({"DATA", c.short_name}, c.host_name, e), c.rc);
    if (c.rc != dos::kOk) continue;
    EXPECT_EQ(e.name, c.short_name);
    Fill(*v, e.slot, Pattern(1000, 5));
  }
  ASSERT_EQ(v->Sync(), dos::kOk);
  TempDir dir;
  const std::string image = SaveImage(dir, "pieces.img", device.Bytes());
  ExpectClean(image);
  std::vector<std::string> want = {"DATA/"};
  for (const Case& c : cases)
    if (*c.shown) want.push_back(c.shown);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(MdirTree(image), want);
  // DOS's names are the ones given: BIG.001 in case bits, no long name.
  std::vector<fat::Entry> entries;
  ASSERT_EQ(v->List({"DATA"}, entries), dos::kOk);
  std::vector<std::string> names;
  for (const fat::Entry& e : entries) names.push_back(e.name + (e.record.nt_reserved ? " (case bits)" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"PLAGEA_1.001", "PLAGEA_1.002", "BIG.001 (case bits)"}));
}

TEST(Fat12Directories, AFolderGrowsByAClusterWhenItsEntriesRunOut) {
  // 1.44M: clusters of one sector, 16 entries; "." and ".." leave 14.
  fat::MemoryDevice device(fat::FormatImage(Format("1.44M"), kSerial));
  auto v = OpenOk(device);
  ASSERT_EQ(v->MakeDirectory({"MANY"}), dos::kOk);
  fat::Volume::Room room;
  ASSERT_EQ(v->DirectoryRoom({"MANY"}, room), dos::kOk);
  EXPECT_EQ(room.longest_run, 14u);
  EXPECT_EQ(room.end_run, 14u);
  EXPECT_EQ(room.entries_per_cluster, 16u);
  ASSERT_EQ(v->DirectoryRoom({}, room), dos::kOk);
  EXPECT_EQ(room.longest_run, 223u);
  EXPECT_EQ(room.entries_per_cluster, 0u);  // the root never grows
  const uint32_t free_clusters = v->FreeClusters();
  for (int i = 0; i < 14; ++i) WriteAt(*v, {"MANY", "F" + std::to_string(i)}, Bytes{});
  ASSERT_EQ(v->DirectoryRoom({"MANY"}, room), dos::kOk);
  EXPECT_EQ(room.longest_run, 0u);
  EXPECT_EQ(v->FreeClusters(), free_clusters);
  WriteAt(*v, {"MANY", "F14"}, Bytes{});
  EXPECT_EQ(v->FreeClusters(), free_clusters - 1);
  ASSERT_EQ(v->DirectoryRoom({"MANY"}, room), dos::kOk);
  EXPECT_EQ(room.longest_run, 15u);
  // A long name that spans both clusters is read back whole.
  fat::Entry e;
  ASSERT_EQ(v->CreateLong({"MANY"}, std::string(60, 'n') + ".txt", e), dos::kOk);  // 5 + 1 entries
  ASSERT_EQ(v->Close(e.slot), dos::kOk);
  ASSERT_EQ(v->Sync(), dos::kOk);
  TempDir dir;
  std::string image = SaveImage(dir, "grown.img", device.Bytes());
  ExpectClean(image);
  std::vector<std::string> tree = MdirTree(image);
  EXPECT_EQ(tree.size(), 17u);
  EXPECT_NE(std::find(tree.begin(), tree.end(), "MANY/" + std::string(60, 'n') + ".txt"), tree.end());
}

TEST(Fat12Directories, ARootWithOneEntryLeftTakesAShortNameButNotALongOne) {
  fat::MemoryDevice device(fat::FormatImage(Format("360K"), kSerial));  // 112 root entries
  auto v = OpenOk(device);
  for (int i = 0; i < 111; ++i) WriteAt(*v, {"F" + std::to_string(i)}, Bytes{1});
  ASSERT_EQ(v->Sync(), dos::kOk);
  fat::Volume::Room room;
  ASSERT_EQ(v->DirectoryRoom({}, room), dos::kOk);
  ASSERT_EQ(room.longest_run, 1u);
  const Bytes before = device.Bytes();
  fat::Entry e;
  EXPECT_EQ(v->CreateLong({}, "Needs two entries.txt", e), dos::kAccessDenied);
  EXPECT_EQ(v->MakeDirectoryLong({}, "A long folder name", e), dos::kAccessDenied);
  EXPECT_FALSE(v->Pending());  // nothing was taken, not even the folder's cluster
  EXPECT_EQ(device.Bytes(), before);
  ASSERT_EQ(v->MakeDirectory({"LAST"}), dos::kOk);
  EXPECT_EQ(v->Create(fat::Path{"ONEMORE"}, e), dos::kAccessDenied);
  // A full root leaves its folders room: they grow.
  for (int i = 0; i < 40; ++i) WriteAt(*v, {"LAST", "G" + std::to_string(i)}, Bytes{2});
  ASSERT_EQ(v->Sync(), dos::kOk);
  TempDir dir;
  ExpectClean(SaveImage(dir, "full.img", device.Bytes()));
}

TEST(Fat12Directories, NoRoomForAFolderOnAFullDisk) {
  fat::MemoryDevice device(fat::FormatImage(Format("360K"), kSerial));
  auto v = OpenOk(device);
  ASSERT_EQ(v->MakeDirectory({"SUB"}), dos::kOk);
  for (int i = 0; i < 14; ++i) WriteAt(*v, {"SUB", "E" + std::to_string(i)}, Bytes{});  // 1024-byte clusters: 32 entries
  fat::Entry big;
  ASSERT_EQ(v->Create(fat::Path{"BIG"}, big), dos::kOk);
  Fill(*v, big.slot, Pattern(v->FreeClusters() * v->ClusterBytes(), 5));
  ASSERT_EQ(v->FreeClusters(), 0u);
  EXPECT_EQ(v->MakeDirectory({"NEW"}), dos::kAccessDenied);
  EXPECT_EQ(v->MakeDirectory({"SUB", "NEW"}), dos::kAccessDenied);
  fat::Entry e;
  for (int i = 14; i < 30; ++i) ASSERT_EQ(v->Create({"SUB", "E" + std::to_string(i)}, e), dos::kOk) << i;
  EXPECT_EQ(v->Create(fat::Path{"SUB", "E30"}, e), dos::kAccessDenied);  // the folder cannot grow
  ASSERT_EQ(v->Sync(), dos::kOk);
  TempDir dir;
  ExpectClean(SaveImage(dir, "fullsub.img", device.Bytes()));
}

// RMDIR as DOS does it: an empty folder goes, with its long name and its
// cluster; a folder holding anything stays, whatever a listing shows of it.
TEST(Fat12Directories, OnlyAnEmptyFolderIsRemoved) {
  struct Case {
    const char* what;
    std::function<void(fat::Volume&)> fill;  // into a folder "My folder" (MYFOLD~1) of the root
    int rc;
  };
  const Case cases[] = {
      {"empty", [](fat::Volume&) {}, dos::kOk},
      {"whose files were deleted",
       [](fat::Volume& v) {
         WriteAt(v, {"MYFOLD~1", "A.TXT"}, Pattern(3000, 1));
         ASSERT_EQ(v.Delete(fat::Path{"MYFOLD~1", "A.TXT"}), dos::kOk);
       },
       dos::kOk},
      {"holding a file", [](fat::Volume& v) { WriteAt(v, {"MYFOLD~1", "A.TXT"}, Pattern(10, 2)); }, dos::kAccessDenied},
      {"holding an empty folder",
       [](fat::Volume& v) { ASSERT_EQ(v.MakeDirectory({"MYFOLD~1", "SUB"}), dos::kOk); },
       dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fat::MemoryDevice device(fat::FormatImage(Format("1.44M"), kSerial));
    auto v = OpenOk(device);
    fat::Entry folder;
    ASSERT_EQ(v->MakeDirectoryLong({}, "My folder", folder), dos::kOk);
    WriteAt(*v, {"KEEP.TXT"}, Pattern(700, 3));
    const uint32_t free_before = v->FreeClusters();
    c.fill(*v);
    const uint32_t free_filled = v->FreeClusters();
    EXPECT_EQ(v->RemoveDirectory({"MYFOLD~1"}), c.rc);
    const uint32_t free_after = v->FreeClusters();
    // A file over every free cluster, the folder's own among them: what the
    // volume held of the folder must not come back over it.
    const Bytes rest = Pattern(size_t{free_after} * 512, 9);
    WriteAt(*v, {"REST.BIN"}, rest);
    ASSERT_EQ(v->Sync(), dos::kOk);
    TempDir dir;
    const std::string image = SaveImage(dir, "disk.img", device.Bytes());
    ExpectClean(image);
    ASSERT_EQ(Sh("mcopy -n -i '" + image + "' ::REST.BIN '" + (dir / "rest.bin") + "'").status, 0);
    EXPECT_TRUE(ReadHostFile(dir / "rest.bin") == rest);
    ASSERT_EQ(Sh("mdel -i '" + image + "' ::REST.BIN").status, 0);
    const std::vector<std::string> kept = c.rc == dos::kOk ? std::vector<std::string>{"KEEP.TXT"}
                                                           : std::vector<std::string>{"KEEP.TXT", "My folder/"};
    std::vector<std::string> tree = MdirTree(image);
    tree.erase(std::remove_if(tree.begin(), tree.end(),
                              [](const std::string& p) { return p.rfind("My folder/", 0) == 0 && p != "My folder/"; }),
               tree.end());
    EXPECT_EQ(tree, kept);
    EXPECT_EQ(free_after, c.rc == dos::kOk ? free_before + 1 : free_filled);
  }
}

TEST(Fat12Directories, RemovingAFolderRefusesWhatIsNoFolderAndAWriteProtectedDisk) {
  fat::MemoryDevice device(fat::FormatImage(Format("720K"), kSerial));
  auto v = OpenOk(device);
  ASSERT_EQ(v->MakeDirectory({"DOCS"}), dos::kOk);
  ASSERT_EQ(v->MakeDirectory({"LOCKED"}), dos::kOk);
  WriteAt(*v, {"A.TXT"}, Pattern(10, 4));
  fat::Entry locked;
  ASSERT_EQ(v->Find(fat::Path{"LOCKED"}, locked), dos::kOk);
  ASSERT_EQ(v->Sync(), dos::kOk);
  // LOCKED's entry made read-only on the medium, as ATTRIB +R leaves it.
  Bytes bytes = device.Bytes();
  const uint64_t root = fat::SystemAreaBytes(Format("720K")) - uint64_t{Format("720K").root_entries} * 32;
  bytes[root + plat::fat12::IndexOfSlot(locked.slot) * 32 + 11] |= dos::kAttrReadOnly;
  fat::MemoryDevice marked(bytes);
  auto w = OpenOk(marked);
  EXPECT_EQ(w->RemoveDirectory({}), dos::kPathNotFound);
  EXPECT_EQ(w->RemoveDirectory({"A.TXT"}), dos::kPathNotFound);
  EXPECT_EQ(w->RemoveDirectory({"NONE"}), dos::kPathNotFound);
  EXPECT_EQ(w->RemoveDirectory({"LOCKED"}), dos::kAccessDenied);
  struct ReadOnlyDevice : fat::MemoryDevice {
    using fat::MemoryDevice::MemoryDevice;
    bool ReadOnly() const override { return true; }
  };
  ReadOnlyDevice protect(marked.Bytes());
  auto p = OpenOk(protect);
  EXPECT_EQ(p->RemoveDirectory({"DOCS"}), dos::kWriteProtect);
  fat::Entry e;
  EXPECT_EQ(p->Find(fat::Path{"DOCS"}, e), dos::kOk);
}

// A label goes in the root's label entry (renamed where there is one, a
// new entry where there is none, which takes a root entry) and the boot
// sector; mtools and fsck.fat read it.
TEST(Fat12Labels, TheLabelIsTheRootsLabelEntryAndTheBootSectors) {
  struct Case {
    const char* what;
    std::function<void(const std::string& image)> make;  // by the tools, before the volume opens it
    std::function<void(fat::Volume& v)> fill;             // then by the volume
    int rc;
    uint32_t root_entries_taken;  // by the label, of those free before
  };
  auto none = [](auto&) {};
  const Case cases[] = {
      {"a disk without a label", none, none, dos::kOk, 1},
      {"a disk mkfs.fat labelled",
       [](const std::string& image) { ASSERT_EQ(Sh("mlabel -i '" + image + "' ::OLDNAME").status, 0); }, none,
       dos::kOk, 0},
      {"a root without a free entry", none,
       [](fat::Volume& v) {
         for (int k = 0; k < 112; ++k) WriteAt(v, {"F" + std::to_string(k)}, {});
       },
       dos::kAccessDenied, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string image = SaveImage(dir, "label.img", fat::FormatImage(Format("720K"), kSerial));
    c.make(image);
    fat::MemoryDevice device(ReadHostFile(image));
    auto v = OpenOk(device);
    c.fill(*v);
    fat::Volume::Room before;
    ASSERT_EQ(v->DirectoryRoom({}, before), dos::kOk);
    EXPECT_EQ(v->SetLabel("PHOTOS 012"), c.rc);
    ASSERT_EQ(v->Sync(), dos::kOk);
    fat::MemoryDevice back(device.Bytes());
    auto w = OpenOk(back);
    fat::Volume::Room after;
    ASSERT_EQ(w->DirectoryRoom({}, after), dos::kOk);
    EXPECT_EQ(before.end_run - after.end_run, c.root_entries_taken);
    const std::string saved = SaveImage(dir, "after.img", back.Bytes());
    ExpectClean(saved);
    const std::string boot(reinterpret_cast<const char*>(back.Bytes().data()) + 43, 11);
    if (c.rc == dos::kOk) {
      EXPECT_EQ(w->Label(), "PHOTOS 012 ");
      EXPECT_EQ(boot, "PHOTOS 012 ");
      EXPECT_NE(Sh("mlabel -s -i '" + saved + "' ::").out.find("Volume label is PHOTOS 012"), std::string::npos);
    } else {
      EXPECT_EQ(w->Label(), "");
      EXPECT_EQ(boot, "NO NAME    ");
    }
  }
  fat::MemoryDevice device(fat::FormatImage(Format("720K"), kSerial));
  struct ReadOnlyDevice : fat::MemoryDevice {
    using fat::MemoryDevice::MemoryDevice;
    bool ReadOnly() const override { return true; }
  };
  ReadOnlyDevice protect(device.Bytes());
  auto p = OpenOk(protect);
  EXPECT_EQ(p->SetLabel("X 001"), dos::kWriteProtect);
  EXPECT_TRUE(protect.Bytes() == device.Bytes());
}

TEST(Fat12Dates, TheDateSetStaysAndToolsShowIt) {
  fat::MemoryDevice device(fat::FormatImage(Format("1.44M"), kSerial));
  auto v = OpenOk(device);
  ASSERT_EQ(v->MakeDirectory({"OLD"}), dos::kOk);
  fat::Entry e;
  ASSERT_EQ(v->CreateLong({"OLD"}, "photo of 1987.jpg", e), dos::kOk);
  uint32_t put = 0;
  ASSERT_EQ(v->Write(e.slot, 0, "abc", 3, put), dos::kOk);
  ASSERT_EQ(v->SetDateTime(e.slot, dos::PackDosDate(1987, 6, 5), dos::PackDosTime(4, 3, 22)), dos::kOk);
  ASSERT_EQ(v->Close(e.slot), dos::kOk);
  EXPECT_EQ(v->Record(e.slot).write_date, dos::PackDosDate(1987, 6, 5));
  EXPECT_EQ(v->Record(e.slot).create_date, dos::PackDosDate(2001, 9, 8));  // made today
  fat::Entry folder;
  ASSERT_EQ(v->Find({"OLD"}, folder), dos::kOk);
  EXPECT_EQ(v->SetDateTime(folder.slot, 0, 0), dos::kAccessDenied);
  ASSERT_EQ(v->Sync(), dos::kOk);
  TempDir dir;
  std::string image = SaveImage(dir, "dated.img", device.Bytes());
  ExpectClean(image);
  Shell listing = Sh("mdir -i '" + image + "' ::OLD");
  EXPECT_NE(listing.out.find("1987-06-05   4:03"), std::string::npos) << listing.out;
  ASSERT_EQ(Sh("mcopy -m -n -i '" + image + "' '::OLD/photo of 1987.jpg' '" + (dir / "back.jpg") + "'").status, 0);
  // mtools takes the DOS time as local time, as the program gives it.
  Shell local = Sh("date -r '" + (dir / "back.jpg") + "' '+%Y-%m-%d %H:%M:%S'");
  EXPECT_EQ(local.out, "1987-06-05 04:03:22\n");
}

// The fields of each entry as the medium holds them: a file's creation
// (bytes 14-17, what DOS's DIR shows) and last writing (22-25) set apart,
// a folder's both, in its entry and in its "." and "..".
TEST(Fat12Dates, CreationAndLastWritingAsEachCallSetsThem) {
  const uint16_t kDay = dos::PackDosDate(1994, 2, 28), kTime = dos::PackDosTime(23, 58, 30);
  const uint16_t kOther = dos::PackDosDate(2010, 10, 10), kOtherTime = dos::PackDosTime(10, 10, 10);
  const uint16_t kToday = FixedClock().date, kNow = FixedClock().time;
  fat::MemoryDevice device(fat::FormatImage(Format("720K"), kSerial));
  auto v = OpenOk(device);
  fat::Entry folder;
  ASSERT_EQ(v->MakeDirectoryLong({}, "Old letters", folder), dos::kOk);
  ASSERT_EQ(v->MakeDirectory({"OLDLET~1", "INNER"}), dos::kOk);
  fat::Entry created, written, both;
  ASSERT_EQ(v->Create(fat::Path{"OLDLET~1", "CREATED.TXT"}, created), dos::kOk);
  ASSERT_EQ(v->Create(fat::Path{"WRITTEN.TXT"}, written), dos::kOk);
  ASSERT_EQ(v->Create(fat::Path{"BOTH.TXT"}, both), dos::kOk);
  ASSERT_EQ(v->SetCreationDateTime(created.slot, kDay, kTime), dos::kOk);
  ASSERT_EQ(v->SetDateTime(written.slot, kDay, kTime), dos::kOk);
  ASSERT_EQ(v->SetDateTime(both.slot, kOther, kOtherTime), dos::kOk);
  ASSERT_EQ(v->SetCreationDateTime(both.slot, kOther, kOtherTime), dos::kOk);
  for (uint32_t slot : {created.slot, written.slot, both.slot}) ASSERT_EQ(v->Close(slot), dos::kOk);
  ASSERT_EQ(v->SetDirectoryDateTime({"OLDLET~1"}, kDay, kTime), dos::kOk);
  EXPECT_EQ(v->SetDirectoryDateTime({"BOTH.TXT"}, kDay, kTime), dos::kPathNotFound);
  EXPECT_EQ(v->SetDirectoryDateTime({}, kDay, kTime), dos::kPathNotFound);
  EXPECT_EQ(v->SetCreationDateTime(folder.slot, kDay, kTime), dos::kAccessDenied);  // a folder is dated whole
  ASSERT_EQ(v->Sync(), dos::kOk);
  fat::MemoryDevice medium(device.Bytes());
  auto back = OpenOk(medium);
  struct Case {
    fat::Path path;  // "." and ".." of a folder: its own entries
    uint16_t create_date, create_time, write_date, write_time;
  };
  const Case cases[] = {
      {{"OLDLET~1", "CREATED.TXT"}, kDay, kTime, kToday, kNow},
      {{"WRITTEN.TXT"}, kToday, kNow, kDay, kTime},
      {{"BOTH.TXT"}, kOther, kOtherTime, kOther, kOtherTime},
      {{"OLDLET~1"}, kDay, kTime, kDay, kTime},
      {{"OLDLET~1", "."}, kDay, kTime, kDay, kTime},
      {{"OLDLET~1", ".."}, kDay, kTime, kDay, kTime},
      {{"OLDLET~1", "INNER"}, kToday, kNow, kToday, kNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.back());
    fat::DirRecord r;
    if (c.path.back() == "." || c.path.back() == "..") {
      const uint32_t sector = fat::SystemAreaBytes(Format("720K")) / 512 +
                              (folder.record.first_cluster - 2u) * Format("720K").sectors_per_cluster;
      r = fat::DirRecord::Decode(medium.Bytes().data() + sector * 512 + (c.path.back() == "." ? 0 : 32));
    } else {
      fat::Entry e;
      ASSERT_EQ(back->Find(c.path, e), dos::kOk);
      r = e.record;
    }
    EXPECT_EQ(r.create_date, c.create_date);
    EXPECT_EQ(r.create_time, c.create_time);
    EXPECT_EQ(r.write_date, c.write_date);
    EXPECT_EQ(r.write_time, c.write_time);
  }
  TempDir dir;
  const std::string image = SaveImage(dir, "dated.img", medium.Bytes());
  ExpectClean(image);
}

TEST(Fat12Discard, ALongNamedNewFileGoesWithItsLongNameEntries) {
  fat::MemoryDevice device(fat::FormatImage(Format("720K"), kSerial));
  auto v = OpenOk(device);
  ASSERT_EQ(v->MakeDirectory({"D"}), dos::kOk);
  ASSERT_EQ(v->Sync(), dos::kOk);
  fat::Entry e;
  ASSERT_EQ(v->CreateLong({"D"}, "A name too long for DOS.bin", e), dos::kOk);
  uint32_t put = 0;
  ASSERT_EQ(v->Write(e.slot, 0, Pattern(5000, 1).data(), 5000, put), dos::kOk);
  ASSERT_EQ(v->Discard(e.slot), dos::kOk);
  ASSERT_EQ(v->Sync(), dos::kOk);
  std::vector<fat::Entry> entries;
  ASSERT_EQ(v->List({"D"}, entries), dos::kOk);
  EXPECT_TRUE(entries.empty());
  TempDir dir;
  ExpectClean(SaveImage(dir, "discard.img", device.Bytes()));
}

// --- what reaches the device, and when ---------------------------------------------

namespace {

// The clusters of every subdirectory of a volume.
std::set<uint16_t> FolderClusters(fat::Volume& v, const fat::Path& at = {}) {
  std::set<uint16_t> clusters;
  std::vector<fat::Entry> entries;
  v.List(at, entries);
  for (const fat::Entry& e : entries) {
    if ((e.record.attributes & dos::kAttrDirectory) == 0) continue;
    for (uint16_t c = e.record.first_cluster; c >= 2 && c < 0xFF8; c = v.FatEntry(c)) clusters.insert(c);
    fat::Path inner = at;
    inner.push_back(e.name);
    std::set<uint16_t> more = FolderClusters(v, inner);
    clusters.insert(more.begin(), more.end());
  }
  return clusters;
}

// Every file below a directory, by its path, with its bytes.
void ListTree(fat::Volume& v, const fat::Path& at, std::map<std::string, Bytes>& files) {
  std::vector<fat::Entry> entries;
  ASSERT_EQ(v.List(at, entries), dos::kOk);
  for (const fat::Entry& e : entries) {
    fat::Path inner = at;
    inner.push_back(e.name);
    std::string key;
    for (const std::string& part : inner) key += (key.empty() ? "" : "\\") + part;
    if ((e.record.attributes & dos::kAttrDirectory) != 0)
      ListTree(v, inner, files);
    else
      files[key] = ReadAt(v, inner);
  }
}


}  // namespace

TEST(Fat12Order, AFolderReachesTheMediumZeroedBeforeItsFatAndItsEntryLast) {
  struct Case {
    const char* what;
    std::function<void(fat::Volume&)> before;  // done and synced first
    std::function<void(fat::Volume&)> work;
    const char* until_sync;
    const char* at_sync;
  };
  auto fourteen = [](fat::Volume& v) {
    ASSERT_EQ(v.MakeDirectory({"D"}), dos::kOk);
    for (int i = 0; i < 14; ++i) WriteAt(v, {"D", "E" + std::to_string(i)}, Bytes{});
  };
  const Case cases[] = {
      // The folder's cluster with "." and ".." goes out at once; at the
      // commit the FAT gives it and the file's clusters (first copy, then
      // the second), then the root's entry and the folder's sector with
      // the file in it.
      {"a new folder with a file", nullptr,
       [](fat::Volume& v) {
         ASSERT_EQ(v.MakeDirectory({"D"}), dos::kOk);
         WriteAt(v, {"D", "A.DAT"}, Pattern(5000, 1));
       },
       "SDD", "FF|RS|"},
      // The folder's new cluster is zeroed and synced before anything can
      // link it to the folder.
      {"a folder that grows", fourteen, [](fat::Volume& v) { WriteAt(v, {"D", "E14"}, Bytes{}); }, "S|", "FF|S|"},
      {"a long name in a folder", [](fat::Volume& v) { ASSERT_EQ(v.MakeDirectory({"D"}), dos::kOk); },
       [](fat::Volume& v) { WriteLong(v, {"D"}, "A rather long name.txt", Pattern(10, 2)); }, "D", "FF|S|"},
      // The entry goes before the clusters are freed.
      {"a delete in a folder",
       [](fat::Volume& v) {
         ASSERT_EQ(v.MakeDirectory({"D"}), dos::kOk);
         WriteAt(v, {"D", "OLD.DAT"}, Pattern(3000, 3));
       },
       [](fat::Volume& v) { EXPECT_EQ(v.Delete(fat::Path{"D", "OLD.DAT"}), dos::kOk); }, "", "S|FF|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDevice device(fat::FormatImage(Format("1.44M"), kSerial));
    auto v = OpenOk(device);
    if (c.before) {
      c.before(*v);
      ASSERT_EQ(v->Sync(), dos::kOk);
    }
    device.log.clear();
    c.work(*v);
    std::set<uint16_t> folders = FolderClusters(*v);
    EXPECT_EQ(device.Letters(*v, folders), c.until_sync);
    device.log.clear();
    ASSERT_EQ(v->Sync(), dos::kOk);
    EXPECT_EQ(device.Letters(*v, folders), c.at_sync);
    TempDir dir;
    ExpectClean(SaveImage(dir, "after.img", device.Bytes()));
  }
}

TEST(Fat12Order, CutOffAtAnyWriteAFolderTreeHoldsOldOrWholeFilesOnly) {
  // Folders made, files written in them under short and long names, a
  // folder that grows, a delete and a discard; a commit half way and one
  // at the end. Cut off after any one of the writes, every file listed is
  // a whole one and fsck finds at most clusters no entry reaches.
  RecordingDevice device(fat::FormatImage(Format("720K"), kSerial));  // 32 entries a cluster
  const Bytes start = device.Bytes();
  auto v = OpenOk(device);
  std::map<std::string, std::set<Bytes>> allowed;
  auto copy = [&](const fat::Path& dir, const std::string& host, const Bytes& data) {
    std::string name = WriteLong(*v, dir, host, data);
    std::string key;
    for (const std::string& part : dir) key += part + "\\";
    allowed[key + name].insert(data);
  };
  ASSERT_EQ(v->MakeDirectory({"TOP"}), dos::kOk);
  copy({"TOP"}, "first.txt", Pattern(1500, 1));
  fat::Entry sub;
  ASSERT_EQ(v->MakeDirectoryLong({"TOP"}, "Sub folder", sub), dos::kOk);
  copy({"TOP", sub.name}, "A long name of a file.bin", Pattern(9000, 2));
  ASSERT_EQ(v->Sync(), dos::kOk);
  for (int i = 0; i < 35; ++i) copy({"TOP"}, "file number " + std::to_string(i) + ".dat", Pattern(100 + i, uint8_t(i)));
  ASSERT_EQ(v->Delete(fat::Path{"TOP", "FIRST.TXT"}), dos::kOk);
  fat::Entry gone;
  ASSERT_EQ(v->CreateLong({"TOP", sub.name}, "discarded.tmp", gone), dos::kOk);
  uint32_t put = 0;
  ASSERT_EQ(v->Write(gone.slot, 0, Pattern(4000, 9).data(), 4000, put), dos::kOk);
  ASSERT_EQ(v->Discard(gone.slot), dos::kOk);
  ASSERT_EQ(v->Sync(), dos::kOk);

  TempDir dir;
  Bytes bytes = start;
  size_t writes = 0;
  for (size_t k = 0; k <= device.log.size(); ++k) {
    if (k > 0) {
      const RecordingDevice::Op& op = device.log[k - 1];
      if (op.sync) continue;
      std::copy(op.bytes.begin(), op.bytes.end(), bytes.begin() + static_cast<long>(op.offset));
      ++writes;
    }
    SCOPED_TRACE("after write " + std::to_string(writes));
    fat::MemoryDevice cut(bytes);
    auto seen = OpenOk(cut);
    ASSERT_TRUE(seen);
    std::map<std::string, Bytes> files;
    ListTree(*seen, {}, files);
    for (const auto& [name, data] : files) {
      auto it = allowed.find(name);
      ASSERT_NE(it, allowed.end()) << name;
      EXPECT_EQ(it->second.count(data), 1u) << name;
    }
    EXPECT_EQ(FsckComplaints(SaveImage(dir, "cut.img", bytes)), "");
  }
  EXPECT_GT(writes, 20u);
  std::map<std::string, Bytes> files;
  ListTree(*v, {}, files);
  EXPECT_EQ(files.size(), 36u);
  ExpectClean(SaveImage(dir, "end.img", device.Bytes()));
}
