// The FAT12 module against the images dosfstools and mtools make and read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/fat12/fat12.h"
#include "tests/fixtures/host_files.h"
#include "tests/fixtures/write_order.h"
#include "tests/doubles/medium_doubles.h"

namespace fat = plat::fat12;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kSerial = 0x12345678;

fat::Stamp FixedClock() { return {dos::PackDosDate(1996, 3, 7), dos::PackDosTime(13, 5, 42), 0}; }

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return b;
}

const plat::DisketteFormat& Format(const char* name) { return *plat::FindDisketteFormat(name); }

std::unique_ptr<fat::Volume> OpenOk(fat::BlockDevice& device) {
  std::unique_ptr<fat::Volume> v;
  EXPECT_EQ(fat::Volume::Open(device, FixedClock, v), dos::kOk);
  return v;
}

void WriteFile(fat::Volume& v, const std::string& name, const Bytes& data) {
  fat::Entry e;
  ASSERT_EQ(v.Create(name, e), dos::kOk) << name;
  uint32_t put = 0;
  ASSERT_EQ(v.Write(e.slot, 0, data.data(), static_cast<uint32_t>(data.size()), put), dos::kOk);
  ASSERT_EQ(put, data.size()) << name;
  ASSERT_EQ(v.Close(e.slot), dos::kOk) << name;
}

Bytes ReadFile(fat::Volume& v, const std::string& name) {
  fat::Entry e;
  if (!v.Find(name, e)) return {};
  Bytes data(e.record.size_bytes);
  uint32_t got = 0;
  EXPECT_EQ(v.Read(e.slot, 0, data.data(), static_cast<uint32_t>(data.size()), got), dos::kOk);
  data.resize(got);
  return data;
}

std::vector<std::string> Names(const fat::Volume& v) {
  std::vector<std::string> names;
  for (const fat::Entry& e : v.ListRoot()) names.push_back(e.name);
  return names;
}

}  // namespace

TEST(Fat12Format, FreshImagesMatchMkfsAndCheckClean) {
  struct Case {
    const char* format;
    const char* mkfs_args;
    uint64_t free_bytes;
  };
  const Case cases[] = {
      {"360K", "360", 362496},
      {"720K", "720", 730112},
      {"1.2M", "1200", 1213952},
      {"1.44M", "1440", 1457664},
      {"2.88M", "-r 240 2880", 2931712},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Bytes ours = fat::FormatImage(Format(c.format), kSerial);
    std::string ours_path = dir / "ours.img", theirs_path = dir / "theirs.img";
    WriteHostFile(ours_path, ours);
    unlink(theirs_path.c_str());
    ASSERT_EQ(Sh("mkfs.fat -C -i 12345678 '" + theirs_path + "' " + c.mkfs_args).status, 0);
    Bytes theirs = ReadHostFile(theirs_path);
    ASSERT_EQ(ours.size(), theirs.size());
    // The parameter block and everything after the boot sector agree; only
    // the maker's name and the boot code differ.
    EXPECT_TRUE(std::equal(ours.begin() + 11, ours.begin() + 62, theirs.begin() + 11));
    EXPECT_TRUE(std::equal(ours.begin() + 510, ours.end(), theirs.begin() + 510));
    Shell fsck = Sh("fsck.fat -n '" + ours_path + "'");
    EXPECT_EQ(fsck.status, 0) << fsck.out;

    fat::MemoryDevice device(ours);
    auto v = OpenOk(device);
    ASSERT_TRUE(v);
    EXPECT_EQ(uint64_t{v->FreeClusters()} * v->ClusterBytes(), c.free_bytes);
    EXPECT_EQ(v->TotalClusters(), Format(c.format).data_clusters);
    EXPECT_EQ(v->Media(), Format(c.format).media);
    EXPECT_TRUE(v->ListRoot().empty());
  }
}

TEST(Fat12Golden, FixedSerialAndClockGiveTheSameImageThatToolsRead) {
  const Bytes big = Pattern(5000, 1), small = Pattern(700, 2), empty;
  auto build = [&]() {
    fat::MemoryDevice device(fat::FormatImage(Format("1.44M"), kSerial));
    auto v = OpenOk(device);
    WriteFile(*v, "BIG.DAT", big);
    WriteFile(*v, "GONE.TXT", small);
    WriteFile(*v, "SMALL.TXT", small);
    WriteFile(*v, "EMPTY", empty);
    EXPECT_EQ(v->Delete("GONE.TXT"), dos::kOk);
    WriteFile(*v, "LAST.BIN", big);  // takes the deleted entry and its clusters
    EXPECT_EQ(v->Sync(), dos::kOk);
    return device.Bytes();
  };
  Bytes first = build();
  Bytes second = build();
  ASSERT_EQ(first, second);

  // The entry of BIG.DAT at the start of the root directory (sector 19).
  const uint8_t* e = first.data() + 19 * 512;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e), 11), "BIG     DAT");
  EXPECT_EQ(e[11], dos::kAttrArchive);
  fat::DirRecord r = fat::DirRecord::Decode(e);
  EXPECT_EQ(r.write_date, dos::PackDosDate(1996, 3, 7));
  EXPECT_EQ(r.write_time, dos::PackDosTime(13, 5, 42));
  EXPECT_EQ(r.create_date, r.write_date);
  EXPECT_EQ(r.first_cluster, 2);
  EXPECT_EQ(r.size_bytes, 5000u);
  // Both FAT copies hold the same bytes.
  EXPECT_TRUE(std::equal(first.begin() + 512, first.begin() + 10 * 512, first.begin() + 10 * 512));

  TempDir dir;
  std::string image = dir / "golden.img";
  WriteHostFile(image, first);
  Shell fsck = Sh("fsck.fat -n '" + image + "'");
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  EXPECT_EQ(MdirNames(image), (std::vector<std::string>{"BIG.DAT", "LAST.BIN", "SMALL.TXT", "EMPTY"}));
  struct Want {
    const char* name;
    const Bytes& data;
  };
  for (const Want& w : {Want{"BIG.DAT", big}, Want{"LAST.BIN", big}, Want{"SMALL.TXT", small},
                        Want{"EMPTY", empty}}) {
    ASSERT_EQ(Sh("mcopy -n -i '" + image + "' ::" + w.name + " '" + (dir / "out") + "'").status, 0);
    EXPECT_EQ(ReadHostFile(dir / "out"), w.data) << w.name;
  }
  Shell listing = Sh("mdir -i '" + image + "' ::BIG.DAT");
  EXPECT_NE(listing.out.find("1996-03-07  13:05"), std::string::npos) << listing.out;
}

TEST(Fat12Interop, ReadsAndDeletesWhatMtoolsWrote) {
  TempDir dir;
  std::string image = dir / "tools.img";
  ASSERT_EQ(Sh("mkfs.fat -C '" + image + "' 1440").status, 0);
  struct HostFile {
    const char* host_name;
    const char* dos_name;
    size_t size;
  };
  const HostFile files[] = {
      {"ONE.TXT", "ONE.TXT", 10},
      {"Mixed Case Long Name.text", "MIXEDC~1.TEX", 3000},
      {"FRAG.BIN", "FRAG.BIN", 20000},
      {"ZERO", "ZERO", 0},
  };
  std::string list;
  for (size_t i = 0; i < std::size(files); ++i) {
    WriteHostFile(dir / files[i].host_name, Pattern(files[i].size, static_cast<uint8_t>(i)));
    list += " '" + (dir / files[i].host_name) + "'";
  }
  ASSERT_EQ(Sh("mcopy -i '" + image + "'" + list + " ::").status, 0);
  ASSERT_EQ(Sh("mmd -i '" + image + "' ::SUBDIR").status, 0);
  ASSERT_EQ(Sh("mcopy -i '" + image + "' '" + (dir / "ONE.TXT") + "' ::SUBDIR/INNER.TXT").status, 0);

  fat::MemoryDevice device(ReadHostFile(image));
  auto v = OpenOk(device);
  ASSERT_TRUE(v);
  std::vector<fat::Entry> entries = v->ListRoot();
  ASSERT_EQ(entries.size(), std::size(files) + 1);
  for (size_t i = 0; i < std::size(files); ++i) {
    EXPECT_EQ(entries[i].name, files[i].dos_name);
    EXPECT_EQ(entries[i].record.size_bytes, files[i].size);
    EXPECT_EQ(ReadFile(*v, files[i].dos_name), Pattern(files[i].size, static_cast<uint8_t>(i)))
        << files[i].dos_name;
  }
  EXPECT_EQ(entries.back().name, "SUBDIR");
  EXPECT_EQ(entries.back().record.attributes & dos::kAttrDirectory, dos::kAttrDirectory);
  EXPECT_EQ(v->Delete("SUBDIR"), dos::kAccessDenied);

  uint32_t free_before = v->FreeClusters();
  EXPECT_EQ(v->Delete("mixedc~1.tex"), dos::kOk);
  EXPECT_EQ(v->Delete("FRAG.BIN"), dos::kOk);
  EXPECT_EQ(v->Delete("FRAG.BIN"), dos::kFileNotFound);
  EXPECT_EQ(v->FreeClusters(), free_before + 6 + 40);
  ASSERT_EQ(v->Sync(), dos::kOk);
  WriteHostFile(image, device.Bytes());
  Shell fsck = Sh("fsck.fat -n '" + image + "'");
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  EXPECT_EQ(MdirNames(image), (std::vector<std::string>{"ONE.TXT", "ZERO", "SUBDIR/"}));
}

TEST(Fat12Names, EightThreeFieldsBothWays) {
  struct Case {
    const char* name;
    bool valid;
    const char* fields;
  };
  const Case cases[] = {
      {"README.TXT", true, "README  TXT"}, {"readme.txt", true, "README  TXT"},
      {"A", true, "A          "},          {"ABCDEFGH.IJK", true, "ABCDEFGHIJK"},
      {"\xE5X.Y", true, "\x05X      Y  "}, {"ABCDEFGHI", false, ""},
      {"A.BCDE", false, ""},               {".TXT", false, ""},
      {"A.B.C", false, ""},                {"A B", false, ""},
      {"A*.TXT", false, ""},               {"A+B", false, ""},
      {"", false, ""},                     {"..", false, ""},
  };
  for (const Case& c : cases) {
    uint8_t out[11];
    ASSERT_EQ(fat::ToDirName(c.name, out), c.valid) << c.name;
    if (!c.valid) continue;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 11), c.fields) << c.name;
  }
  const uint8_t e5[11] = {0x05, 'X', ' ', ' ', ' ', ' ', ' ', ' ', 'Y', ' ', ' '};
  EXPECT_EQ(fat::FromDirName(e5), "\xE5X.Y");
  const uint8_t plain[11] = {'N', 'O', 'E', 'X', 'T', ' ', ' ', ' ', ' ', ' ', ' '};
  EXPECT_EQ(fat::FromDirName(plain), "NOEXT");
}

TEST(Fat12Write, FullDiskGivesShortWriteAndFullRootRefusesCreate) {
  fat::MemoryDevice device(fat::FormatImage(Format("360K"), kSerial));
  auto v = OpenOk(device);
  const uint32_t capacity = v->FreeClusters() * v->ClusterBytes();  // 362496
  Bytes data = Pattern(capacity + 5000, 9);
  fat::Entry e;
  ASSERT_EQ(v->Create("HUGE.BIN", e), dos::kOk);
  uint32_t put = 0;
  EXPECT_EQ(v->Write(e.slot, 0, data.data(), static_cast<uint32_t>(data.size()), put), dos::kOk);
  EXPECT_EQ(put, capacity);
  EXPECT_EQ(v->FreeClusters(), 0u);
  EXPECT_EQ(v->Write(e.slot, capacity, data.data(), 10, put), dos::kOk);
  EXPECT_EQ(put, 0u);
  data.resize(capacity);
  EXPECT_EQ(ReadFile(*v, "HUGE.BIN"), data);
  EXPECT_EQ(v->Delete("HUGE.BIN"), dos::kOk);

  // 112 root entries, then the directory is full.
  for (int i = 0; i < 112; ++i) WriteFile(*v, "F" + std::to_string(i), Bytes{1});
  EXPECT_EQ(v->Create("ONEMORE", e), dos::kAccessDenied);
  EXPECT_EQ(v->Create("F7", e), dos::kOk);  // an existing name is truncated, not added

  ASSERT_EQ(v->Sync(), dos::kOk);
  TempDir dir;
  WriteHostFile(dir / "full.img", device.Bytes());
  Shell fsck = Sh("fsck.fat -n '" + (dir / "full.img") + "'");
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST(Fat12Write, GapsAreZeroAndTruncationFreesClusters) {
  fat::MemoryDevice device(fat::FormatImage(Format("720K"), kSerial));
  auto v = OpenOk(device);
  const uint32_t free_empty = v->FreeClusters();
  fat::Entry e;
  ASSERT_EQ(v->Create("SPARSE", e), dos::kOk);
  uint32_t put = 0;
  ASSERT_EQ(v->Write(e.slot, 3000, "tail", 4, put), dos::kOk);
  Bytes want(3004, 0);
  std::memcpy(want.data() + 3000, "tail", 4);
  EXPECT_EQ(ReadFile(*v, "SPARSE"), want);
  EXPECT_EQ(v->FreeClusters(), free_empty - 3);  // 3004 bytes in 1024-byte clusters

  ASSERT_EQ(v->Truncate(e.slot, 1024), dos::kOk);
  EXPECT_EQ(v->FreeClusters(), free_empty - 1);
  want.resize(1024);
  EXPECT_EQ(ReadFile(*v, "SPARSE"), want);
  ASSERT_EQ(v->Truncate(e.slot, 0), dos::kOk);
  EXPECT_EQ(v->FreeClusters(), free_empty);
  EXPECT_EQ(v->Record(e.slot).first_cluster, 0);

  ASSERT_EQ(v->Sync(), dos::kOk);
  TempDir dir;
  WriteHostFile(dir / "t.img", device.Bytes());
  Shell fsck = Sh("fsck.fat -n '" + (dir / "t.img") + "'");
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// The plan's disks: an image in memory that keeps only what is not zeros
// is, read back, byte for byte the image a full one holds after the same
// files and folders, and opens again as that disk.
TEST(Fat12Sparse, ASparseImageReadsBackAsTheFullOne) {
  const plat::DisketteFormat& f = Format("1.44M");
  fat::MemoryDevice full(fat::FormatImage(f, kSerial));
  fat::SparseMemoryDevice sparse(fat::FormatSystemArea(f, kSerial), uint64_t{f.total_sectors} * fat::kSectorBytes);
  Bytes middle(5000, 0);
  middle[2600] = 1;  // one byte that is not zero, inside a sector
  auto write = [](fat::Volume& v, const fat::Path& path, const Bytes& data) {
    fat::Entry e;
    ASSERT_EQ(v.Create(path, e), dos::kOk);
    uint32_t put = 0;
    ASSERT_EQ(v.Write(e.slot, 0, data.data(), static_cast<uint32_t>(data.size()), put), dos::kOk);
    ASSERT_EQ(v.Close(e.slot), dos::kOk);
  };
  for (fat::BlockDevice* device : {static_cast<fat::BlockDevice*>(&full), static_cast<fat::BlockDevice*>(&sparse)}) {
    auto v = OpenOk(*device);
    ASSERT_EQ(v->MakeDirectory({"DOCS"}), dos::kOk);
    WriteFile(*v, "ZEROS.DAT", Bytes(20000, 0));
    write(*v, {"DOCS", "TEXT.TXT"}, Pattern(1300, 5));
    write(*v, {"DOCS", "MIDDLE.DAT"}, middle);
    ASSERT_EQ(v->Sync(), dos::kOk);
  }
  ASSERT_EQ(sparse.SizeBytes(), full.Bytes().size());
  Bytes back(full.Bytes().size(), 0xEE);  // each byte is the read's
  ASSERT_EQ(sparse.Read(0, back.data(), back.size()), dos::kOk);
  EXPECT_TRUE(back == full.Bytes());
  // Read in odd pieces across the end of the system area and sectors.
  const uint64_t system = fat::FormatSystemArea(f, kSerial).size();
  Bytes piece(700, 0xEE);
  ASSERT_EQ(sparse.Read(system - 300, piece.data(), piece.size()), dos::kOk);
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), full.Bytes().begin() + static_cast<long>(system - 300)));
  EXPECT_NE(sparse.Read(back.size() - 10, piece.data(), 11), dos::kOk);
  auto again = OpenOk(sparse);
  EXPECT_EQ(ReadFile(*again, "ZEROS.DAT"), Bytes(20000, 0));
  EXPECT_EQ(Names(*again), (std::vector<std::string>{"DOCS", "ZEROS.DAT"}));
}

TEST(Fat12Write, WriteProtectedDeviceChangesNothing) {
  struct ReadOnlyDevice : fat::MemoryDevice {
    using fat::MemoryDevice::MemoryDevice;
    bool ReadOnly() const override { return true; }
  };
  Bytes image = fat::FormatImage(Format("1.44M"), kSerial);
  {
    fat::MemoryDevice writable(image);
    auto v = OpenOk(writable);
    WriteFile(*v, "KEEP.TXT", Bytes{1, 2, 3});
    EXPECT_EQ(v->Sync(), dos::kOk);
    image = writable.Bytes();
  }
  ReadOnlyDevice device(image);
  auto v = OpenOk(device);
  fat::Entry e;
  EXPECT_EQ(v->Create("NEW.TXT", e), dos::kWriteProtect);
  EXPECT_EQ(v->Delete("KEEP.TXT"), dos::kWriteProtect);
  ASSERT_TRUE(v->Find("KEEP.TXT", e));
  uint32_t put = 0;
  EXPECT_EQ(v->Write(e.slot, 0, "x", 1, put), dos::kWriteProtect);
  EXPECT_EQ(ReadFile(*v, "KEEP.TXT"), (Bytes{1, 2, 3}));
  EXPECT_EQ(device.Bytes(), image);
}

// --- damaged images ---------------------------------------------------------------

namespace {

Bytes Fresh144() { return fat::FormatImage(Format("1.44M"), kSerial); }
void Set16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

TEST(Fat12Damage, NonsenseBootSectorsAreUnknownMedia) {
  struct Case {
    const char* what;
    void (*spoil)(Bytes&);
  };
  const Case cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }},
      {"shorter than a sector", [](Bytes& b) { b.resize(300); }},
      {"truncated image", [](Bytes& b) { b.resize(100 * 512); }},
      {"no boot signature", [](Bytes& b) { b[510] = 0; }},
      {"1024-byte sectors", [](Bytes& b) { Set16(b, 11, 1024); }},
      {"3 sectors per cluster", [](Bytes& b) { b[13] = 3; }},
      {"0 sectors per cluster", [](Bytes& b) { b[13] = 0; }},
      {"no reserved sector", [](Bytes& b) { Set16(b, 14, 0); }},
      {"no FAT", [](Bytes& b) { b[16] = 0; }},
      {"nine FATs", [](Bytes& b) { b[16] = 9; }},
      {"no root entries", [](Bytes& b) { Set16(b, 17, 0); }},
      {"total smaller than the system area", [](Bytes& b) { Set16(b, 19, 20); }},
      {"32-bit total far past the image", [](Bytes& b) { Set16(b, 19, 0), b[32] = 0xFF, b[33] = 0xFF; }},
      {"too many clusters for FAT12", [](Bytes& b) { Set16(b, 19, 0), b[34] = 0x01; }},
      {"FAT too small for the clusters", [](Bytes& b) { Set16(b, 22, 1); }},
      {"FAT of 65535 sectors", [](Bytes& b) { Set16(b, 22, 0xFFFF); }},
      {"media byte 12h", [](Bytes& b) { b[21] = 0x12; }},
      {"all ones", [](Bytes& b) { std::fill(b.begin(), b.begin() + 510, 0xFF); }},
  };
  for (const Case& c : cases) {
    Bytes image = Fresh144();
    c.spoil(image);
    fat::MemoryDevice device(image);
    std::unique_ptr<fat::Volume> v;
    EXPECT_EQ(fat::Volume::Open(device, FixedClock, v), dos::kUnknownMedia) << c.what;
    EXPECT_FALSE(v) << c.what;
  }
}

namespace {

// A disk of two files, FILE.BIN in clusters 2-3-4 (slot 0) and OTHER.TXT in
// cluster 5 (slot 1), for the cases that spoil it.
Bytes TwoFileImage() {
  fat::MemoryDevice device(Fresh144());
  auto v = OpenOk(device);
  WriteFile(*v, "FILE.BIN", Pattern(1500, 3));
  WriteFile(*v, "OTHER.TXT", Bytes{'o', 'k'});
  EXPECT_EQ(v->Sync(), dos::kOk);
  return device.Bytes();
}

// Sets a cluster's entry in both FAT copies of a 1.44M image.
void SetFat(Bytes& b, uint32_t cluster, uint16_t value) {
  for (size_t fat_at : {size_t{512}, size_t{10 * 512}}) {
    size_t at = fat_at + cluster + cluster / 2;
    uint16_t v = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
    v = (cluster & 1) ? static_cast<uint16_t>((v & 0xF) | (value << 4)) : static_cast<uint16_t>((v & 0xF000) | value);
    Set16(b, at, v);
  }
}

constexpr size_t kRootAt = 19 * 512;  // the root directory of a 1.44M image

}  // namespace

TEST(Fat12Damage, ADirectoryAndFatThatDisagreeAreRefusedAtOpen) {
  const Bytes good = TwoFileImage();
  const size_t file = kRootAt, other = kRootAt + 32, third = kRootAt + 64;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* words;  // what the damage says, in the words a user reads
  };
  const Case cases[] = {
      // The FAT of a disk whose files were cleared by hand, or never
      // written: a new file would be given FILE.BIN's clusters.
      {"the FAT marks the file's clusters free",
       [](Bytes& b) { SetFat(b, 2, 0), SetFat(b, 3, 0), SetFat(b, 4, 0); },
       "FILE.BIN uses cluster 2, which the FAT marks free"},
      {"chain runs into a free cluster", [](Bytes& b) { SetFat(b, 3, 0); },
       "FILE.BIN uses cluster 3, which the FAT marks free"},
      {"a directory in a free cluster",
       [&](Bytes& b) {
         std::memcpy(b.data() + third, "SUB        ", 11);
         b[third + 11] = dos::kAttrDirectory;
         Set16(b, third + 26, 6);
       },
       "SUB uses cluster 6, which the FAT marks free"},
      {"chain loops back", [](Bytes& b) { SetFat(b, 4, 2); }, "FILE.BIN's chain loops back to cluster 2"},
      {"chain points past the disk", [](Bytes& b) { SetFat(b, 3, 0xF00); },
       "FILE.BIN's chain names cluster 3840, which is not on the disk"},
      // 2847 clusters are numbered 2 to 2848: 2849 is the first past them,
      // though the FAT has room for its entry (here an end of chain).
      {"chain points at cluster count + 2", [](Bytes& b) { SetFat(b, 3, 2847 + 2), SetFat(b, 2847 + 2, 0xFFF); },
       "FILE.BIN's chain names cluster 2849, which is not on the disk"},
      {"first cluster at cluster count + 2",
       [&](Bytes& b) { Set16(b, file + 26, 2847 + 2), SetFat(b, 2847 + 2, 0xFFF); },
       "FILE.BIN's chain names cluster 2849, which is not on the disk"},
      {"chain meets a bad cluster", [](Bytes& b) { SetFat(b, 2, 0xFF7); },
       "FILE.BIN's chain names cluster 4087, which is not on the disk"},
      {"first cluster 1", [&](Bytes& b) { Set16(b, file + 26, 1); },
       "FILE.BIN's chain names cluster 1, which is not on the disk"},
      {"first cluster past the disk", [&](Bytes& b) { Set16(b, file + 26, 4000); },
       "FILE.BIN's chain names cluster 4000, which is not on the disk"},
      {"two entries share a cluster", [&](Bytes& b) { Set16(b, other + 26, 3); },
       "OTHER.TXT and FILE.BIN share cluster 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = good;
    c.spoil(image);
    fat::MemoryDevice device(image);
    std::unique_ptr<fat::Volume> v;
    fat::Damage damage;
    EXPECT_EQ(fat::Volume::Open(device, FixedClock, v, &damage), dos::kCrcError);
    EXPECT_FALSE(v);
    EXPECT_EQ(fat::DescribeDamage(damage), c.words);
    EXPECT_EQ(device.Bytes(), image);  // nothing written
    // fsck.fat sees a damaged file system too.
    TempDir dir;
    WriteHostFile(dir / "damaged.img", image);
    EXPECT_NE(Sh("fsck.fat -n '" + (dir / "damaged.img") + "'").status, 0);
  }
}

namespace {

// FILE.BIN in clusters 2-3-4, OTHER.TXT in 5, the folder SUB in 6 holding
// INNER.TXT in 7: a disk to read back after it was spoiled.
Bytes ThreeEntryImage() {
  fat::MemoryDevice device(Fresh144());
  auto v = OpenOk(device);
  WriteFile(*v, "FILE.BIN", Pattern(1500, 3));
  WriteFile(*v, "OTHER.TXT", Bytes{'o', 'k'});
  EXPECT_EQ(v->MakeDirectory(fat::Path{"SUB"}), dos::kOk);
  fat::Entry e;
  EXPECT_EQ(v->Create(fat::Path{"SUB", "INNER.TXT"}, e), dos::kOk);
  uint32_t put = 0;
  EXPECT_EQ(v->Write(e.slot, 0, "in", 2, put), dos::kOk);
  EXPECT_EQ(v->Close(e.slot), dos::kOk);
  EXPECT_EQ(v->Sync(), dos::kOk);
  EXPECT_EQ(v->FatEntry(7), fat::kEndOfChain);
  return device.Bytes();
}

// What can be read of a volume opened for reading: each path's bytes, or
// "(23)" for the code it fails with.
std::string ReadOrCode(fat::Volume& v, const fat::Path& path) {
  fat::Entry e;
  int rc = v.Find(path, e);
  if (rc != dos::kOk) return "(" + std::to_string(rc) + ")";
  std::string data(e.record.size_bytes, '\0');
  uint32_t got = 0;
  rc = v.Read(e.slot, 0, data.data(), e.record.size_bytes, got);
  if (rc != dos::kOk) return "(" + std::to_string(rc) + ")";
  return data.substr(0, 2);
}

}  // namespace

// A restore reads a damaged disk for what it still holds: each entry the
// damage touches fails on its own, every other one reads, and the disk is
// never written.
TEST(Fat12Damage, OpenedForReadingOnlyTheDamagedEntriesFail) {
  const Bytes good = ThreeEntryImage();
  const size_t other = kRootAt + 32;
  const size_t sub_at = (33 + 6 - 2) * 512;  // SUB's cluster: ".", "..", INNER.TXT
  const std::string file = std::string(reinterpret_cast<const char*>(Pattern(1500, 3).data()), 2);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    std::vector<std::string> damage;  // in the words a user reads
    std::string file, other, inner;   // what each reads: its first bytes, or its code
  };
  const Case cases[] = {
      {"nothing wrong", [](Bytes&) {}, {}, file, "ok", "in"},
      {"a chain into a free cluster", [](Bytes& b) { SetFat(b, 3, 0); },
       {"FILE.BIN uses cluster 3, which the FAT marks free"}, "(23)", "ok", "in"},
      {"a chain that loops", [](Bytes& b) { SetFat(b, 4, 2); }, {"FILE.BIN's chain loops back to cluster 2"},
       "(23)", "ok", "in"},
      {"two files on one cluster", [&](Bytes& b) { Set16(b, other + 26, 3); },
       {"OTHER.TXT and FILE.BIN share cluster 3"}, "(23)", "(23)", "in"},
      {"a folder's chain broken", [](Bytes& b) { SetFat(b, 6, 0); },
       {"SUB uses cluster 6, which the FAT marks free"}, file, "ok", "(23)"},
      {"a folder inside that leads back to it",
       [&](Bytes& b) {
         std::memcpy(b.data() + sub_at + 3 * 32, "LOOP       ", 11);
         b[sub_at + 3 * 32 + 11] = dos::kAttrDirectory;
         Set16(b, sub_at + 3 * 32 + 26, 6);
       },
       {"SUB\\LOOP and SUB share cluster 6"}, file, "ok", "in"},
      {"the FAT wiped",
       [](Bytes& b) {
         for (uint32_t c = 2; c <= 7; ++c) SetFat(b, c, 0);
       },
       {"FILE.BIN uses cluster 2, which the FAT marks free", "OTHER.TXT uses cluster 5, which the FAT marks free",
        "SUB uses cluster 6, which the FAT marks free"},
       "(23)", "(23)", "(23)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = good;
    c.spoil(image);
    fat::MemoryDevice device(image);
    std::unique_ptr<fat::Volume> v;
    std::vector<fat::Damage> damages;
    ASSERT_EQ(fat::Volume::OpenForReading(device, v, &damages), dos::kOk);
    std::vector<std::string> words;
    for (const fat::Damage& d : damages) words.push_back(fat::DescribeDamage(d));
    EXPECT_EQ(words, c.damage);
    EXPECT_EQ(ReadOrCode(*v, {"FILE.BIN"}), c.file);
    EXPECT_EQ(ReadOrCode(*v, {"OTHER.TXT"}), c.other);
    EXPECT_EQ(ReadOrCode(*v, {"SUB", "INNER.TXT"}), c.inner);
    fat::Entry e;
    EXPECT_EQ(v->Create("NEW.TXT", e), dos::kWriteProtect);
    EXPECT_EQ(v->Delete("OTHER.TXT"), dos::kWriteProtect);
    EXPECT_EQ(v->Sync(), dos::kOk);
    EXPECT_EQ(device.Bytes(), image);  // nothing written
  }
}

TEST(Fat12Damage, EntriesDosNeverReadsAreNoDamage) {
  const Bytes good = TwoFileImage();
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  const Case cases[] = {
      // Its clusters are lost, not another file's.
      {"a deleted entry whose clusters are free", [](Bytes& b) { b[kRootAt] = 0xE5, SetFat(b, 2, 0), SetFat(b, 3, 0); }},
      {"an entry past the end marker",
       [](Bytes& b) {
         std::memcpy(b.data() + kRootAt + 96, "LATE    TXT", 11);
         Set16(b, kRootAt + 96 + 26, 9);
       }},
      {"a volume label", [](Bytes& b) {
         std::memcpy(b.data() + kRootAt + 64, "MY DISK    ", 11);
         b[kRootAt + 64 + 11] = dos::kAttrVolume;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = good;
    c.spoil(image);
    fat::MemoryDevice device(image);
    std::unique_ptr<fat::Volume> v;
    fat::Damage damage;
    EXPECT_EQ(fat::Volume::Open(device, FixedClock, v, &damage), dos::kOk);
    EXPECT_EQ(damage.kind, fat::Damage::kNone);
    ASSERT_TRUE(v);
    EXPECT_EQ(ReadFile(*v, "OTHER.TXT"), (Bytes{'o', 'k'}));
  }
}

TEST(Fat12Damage, AChainShorterThanItsFileFailsTheOneOperation) {
  Bytes image = TwoFileImage();
  image[kRootAt + 30] = 0x10;  // FILE.BIN says 1,050,076 bytes: its chain holds 1,536
  fat::MemoryDevice device(image);
  auto v = OpenOk(device);
  ASSERT_TRUE(v);
  fat::Entry e;
  ASSERT_TRUE(v->Find("FILE.BIN", e));
  Bytes buffer(1500);
  uint32_t got = 0;
  EXPECT_EQ(v->Read(e.slot, 1000, buffer.data(), 1500, got), dos::kCrcError);
  EXPECT_EQ(got, 0u);
  // The rest of the disk stays usable, and the damaged file can go.
  EXPECT_EQ(ReadFile(*v, "OTHER.TXT"), (Bytes{'o', 'k'}));
  EXPECT_EQ(v->Delete("FILE.BIN"), dos::kOk);
  EXPECT_EQ(v->FatEntry(5), fat::kEndOfChain);  // OTHER.TXT's cluster kept
  EXPECT_EQ(v->FatEntry(2), fat::kFreeCluster);
}

TEST(Fat12Damage, GarbageEntriesAreNotListed) {
  Bytes image = Fresh144();
  const size_t root = 19 * 512;
  auto put_entry = [&](size_t slot, const char* name11, uint8_t attributes) {
    std::memcpy(image.data() + root + slot * 32, name11, 11);
    image[root + slot * 32 + 11] = attributes;
  };
  put_entry(0, "MY DISK    ", dos::kAttrVolume);
  put_entry(1, "\x41\x00\x62\x00\x63\x00\x00\x00\xff\xff\xff", 0x0F);  // long name part
  put_entry(2, "ABC     TXT", 0);
  put_entry(3, "\xE5OLD    TXT", 0);
  put_entry(4, "BAD\x01NAMETXT", 0);
  put_entry(5, "           ", 0);
  put_entry(6, "\x05LATE   TXT", 0);
  put_entry(8, "HIDDEN  TXT", 0);  // past the end marker in slot 7
  fat::MemoryDevice device(image);
  auto v = OpenOk(device);
  EXPECT_EQ(Names(*v), (std::vector<std::string>{"ABC.TXT", "\xE5LATE.TXT"}));
  // The new file takes the deleted entry; one past the end marker stays hidden.
  fat::Entry e;
  ASSERT_EQ(v->Create("NEW1", e), dos::kOk);
  EXPECT_EQ(e.slot, 3u);
  ASSERT_EQ(v->Create("NEW2", e), dos::kOk);
  EXPECT_EQ(e.slot, 7u);
  EXPECT_EQ(Names(*v), (std::vector<std::string>{"ABC.TXT", "NEW1", "\xE5LATE.TXT", "NEW2"}));
}

// --- what reaches the device, and when ---------------------------------------------

TEST(Fat12Order, DataThenFatThenDirectoryAndNothingBeforeTheCommit) {
  struct Case {
    const char* what;
    std::function<void(fat::Volume&)> before;  // done and synced first
    std::function<void(fat::Volume&)> work;
    const char* until_sync;  // what reaches the device before the sync
    const char* at_sync;     // and at the sync
    std::vector<std::string> listed_between;  // what the medium lists before it
    // The same on a device of cached writes (an image file): a file's last
    // sector goes out with its data, both FAT copies in one write.
    const char* cached_until;
    const char* cached_at;
  };
  const Case cases[] = {
      // Each file: its whole sectors as it is written, its last part at
      // the close. At the sync: the FAT sector of the first copy, then of
      // the second, the directory once they are durable, then the
      // device's sync.
      {"two new files", nullptr,
       [](fat::Volume& v) {
         WriteFile(v, "ONE.DAT", Pattern(5000, 1));
         WriteFile(v, "TWO.DAT", Pattern(700, 2));
       },
       "DDDD", "FF|R|", {}, "DD", "F|R|"},
      {"a delete", [](fat::Volume& v) { WriteFile(v, "OLD.DAT", Pattern(3000, 3)); },
       [](fat::Volume& v) { EXPECT_EQ(v.Delete("OLD.DAT"), dos::kOk); },
       // The entry goes before its clusters are freed.
       "", "R|FF|", {"OLD.DAT"}, "", "R|F|"},
      {"a new file and a delete", [](fat::Volume& v) { WriteFile(v, "OLD.DAT", Pattern(3000, 3)); },
       [](fat::Volume& v) {
         WriteFile(v, "NEW.DAT", Pattern(1024, 7));
         EXPECT_EQ(v.Delete("OLD.DAT"), dos::kOk);
       },
       // Clusters given, the directory, clusters taken.
       "D", "FF|R|FF|", {"OLD.DAT"}, "D", "F|R|F|"},
      {"an older file truncated and written again",
       [](fat::Volume& v) { WriteFile(v, "SAME.DAT", Pattern(3000, 4)); },
       // New clusters; the old file stays on the medium until the commit.
       [](fat::Volume& v) {
         fat::Entry e;
         ASSERT_EQ(v.Create("SAME.DAT", e), dos::kOk);
         uint32_t put = 0;
         // 2048 bytes: whole sectors, nothing held back.
         ASSERT_EQ(v.Write(e.slot, 0, Pattern(2048, 5).data(), 2048, put), dos::kOk);
         ASSERT_EQ(v.Close(e.slot), dos::kOk);
       },
       "D", "FF|R|FF|", {"SAME.DAT"}, "D", "F|R|F|"},
      {"an older file written again on a full disk",
       [](fat::Volume& v) {
         WriteFile(v, "SAME.DAT", Pattern(3000, 4));
         WriteFile(v, "FILL.DAT", Pattern(1457664 - 3072, 8));
       },
       [](fat::Volume& v) {
         fat::Entry e;
         ASSERT_EQ(v.Create("SAME.DAT", e), dos::kOk);
         uint32_t put = 0;
         ASSERT_EQ(v.Write(e.slot, 0, Pattern(2048, 5).data(), 2048, put), dos::kOk);
         ASSERT_EQ(v.Close(e.slot), dos::kOk);
       },
       // Only its own clusters are free: the old entry goes (the new one is
       // not there yet) and they are freed before they are written again;
       // the new entry comes at the commit.
       "R|FFD", "FF|R|", {"FILL.DAT"}, "R|FD", "F|R|"},
      {"a file written in pieces", nullptr,
       [](fat::Volume& v) {
         fat::Entry e;
         ASSERT_EQ(v.Create("PIECES.DAT", e), dos::kOk);
         Bytes data = Pattern(100000, 6);
         uint32_t put = 0;
         // Pieces of 32750 bytes: each goes out in whole sectors, the part
         // of a sector it leaves waits for the next piece (cached: goes out
         // too, and again with the next piece).
         for (uint32_t at = 0; at < data.size(); at += 32750)
           ASSERT_EQ(v.Write(e.slot, at, data.data() + at, std::min<uint32_t>(32750, 100000 - at), put), dos::kOk);
         ASSERT_EQ(v.Close(e.slot), dos::kOk);
       },
       "DDDDD", "FF|R|", {}, "DDDD", "F|R|"},
  };
  for (const Case& c : cases)
  for (bool cached : {false, true}) {
    SCOPED_TRACE(std::string(c.what) + (cached ? ", cached writes" : ""));
    RecordingDevice device(fat::FormatImage(Format("1.44M"), kSerial));
    device.cached = cached;
    auto v = OpenOk(device);
    if (c.before) {
      c.before(*v);
      ASSERT_EQ(v->Sync(), dos::kOk);
    }
    device.log.clear();
    c.work(*v);
    EXPECT_EQ(device.Letters(*v), cached ? c.cached_until : c.until_sync);
    {
      fat::MemoryDevice copy(device.Bytes());
      auto seen = OpenOk(copy);
      EXPECT_EQ(Names(*seen), c.listed_between);
    }
    EXPECT_TRUE(v->Pending());
    device.log.clear();
    ASSERT_EQ(v->Sync(), dos::kOk);
    EXPECT_EQ(device.Letters(*v), cached ? c.cached_at : c.at_sync);
    EXPECT_FALSE(v->Pending());
    TempDir dir;
    WriteHostFile(dir / "after.img", device.Bytes());
    Shell fsck = Sh("fsck.fat -n '" + (dir / "after.img") + "'");
    EXPECT_EQ(fsck.status, 0) << fsck.out;
  }
}

TEST(Fat12Order, EveryDataSectorOnceAndTheSystemAreaOnlyAtTheCommit) {
  // 200 files of 6 KB, each created, written and closed; one commit at the
  // end, as a disk is flushed once before the next one is asked for.
  struct Counting : fat::MemoryDevice {
    using fat::MemoryDevice::MemoryDevice;
    int Write(uint64_t offset, const void* buffer, size_t count) override {
      for (uint64_t s = offset / 512; s < (offset + count + 511) / 512; ++s) ++writes[s];
      sectors += (count + 511) / 512;
      return fat::MemoryDevice::Write(offset, buffer, count);
    }
    std::map<uint64_t, int> writes;
    uint64_t sectors = 0;
  };
  Counting device(fat::FormatImage(Format("1.44M"), kSerial));
  auto v = OpenOk(device);
  for (int i = 0; i < 200; ++i) WriteFile(*v, "F" + std::to_string(i) + ".DAT", Pattern(6144, uint8_t(i)));
  for (const auto& [sector, count] : device.writes) EXPECT_GE(sector, 33u);
  ASSERT_EQ(v->Sync(), dos::kOk);
  for (const auto& [sector, count] : device.writes) EXPECT_EQ(count, 1) << "sector " << sector;
  // The files need 2,400 data sectors, both FATs 18 and the root directory
  // 14: 2,432 in all.
  EXPECT_GE(device.sectors, 2400u);
  EXPECT_LE(device.sectors, 2432u);
  for (int i = 0; i < 200; i += 37) EXPECT_EQ(ReadFile(*v, "F" + std::to_string(i) + ".DAT"), Pattern(6144, uint8_t(i)));
}

TEST(Fat12Order, OnCachedWritesAFileIsOneWriteAndTheDiskComesOutTheSame) {
  // 200 files of 6,000 bytes (no whole number of sectors) closed one by
  // one, each entry published at its close as on an image file, then the
  // disk committed: on a device of cached writes each file's data is one
  // write and each publish one FAT write and one directory write, and the
  // medium ends byte for byte as on any other device.
  std::vector<uint8_t> ends[2];
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached writes" : "exact writes");
    RecordingDevice device(fat::FormatImage(Format("1.44M"), kSerial));
    device.cached = cached;
    auto v = OpenOk(device);
    for (int i = 0; i < 200; ++i) {
      device.log.clear();
      WriteFile(*v, "F" + std::to_string(i) + ".DAT", Pattern(6000, uint8_t(i)));
      ASSERT_EQ(v->Publish(), dos::kOk);
      if (cached) {
        EXPECT_EQ(device.Letters(*v), "DFR") << i;
      }
    }
    ASSERT_EQ(v->Sync(), dos::kOk);
    for (int i = 0; i < 200; i += 37) EXPECT_EQ(ReadFile(*v, "F" + std::to_string(i) + ".DAT"), Pattern(6000, uint8_t(i)));
    ends[cached] = device.Bytes();
  }
  EXPECT_TRUE(ends[0] == ends[1]);
  TempDir dir;
  WriteHostFile(dir / "cached.img", ends[1]);
  Shell fsck = Sh("fsck.fat -n '" + (dir / "cached.img") + "'");
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST(Fat12Order, ACommitPerFileWritesOnlyTheSectorsThatChanged) {
  // As a move commits each copy before its source goes: 200 files of 6 KB,
  // a commit after each. Every FAT and directory sector written differs
  // from what the medium held, the first FAT copy goes before the second
  // and both before the directory.
  struct Watching : fat::MemoryDevice {
    using fat::MemoryDevice::MemoryDevice;
    int Write(uint64_t offset, const void* buffer, size_t count) override {
      auto* p = static_cast<const uint8_t*>(buffer);
      for (uint64_t at = offset; at < offset + count && at < kSystemBytes; at += 512) {
        if (std::memcmp(Bytes().data() + at, p + (at - offset), 512) == 0) ++unchanged;
        uint64_t sector = at / 512;
        order += sector < 10 ? '1' : sector < 19 ? '2' : 'R';
      }
      sectors += (count + 511) / 512;
      return fat::MemoryDevice::Write(offset, buffer, count);
    }
    int Sync() override {
      order += '|';
      return dos::kOk;
    }
    const uint64_t kSystemBytes = 33 * 512;  // 1.44M: boot, FATs, root
    int unchanged = 0;
    uint64_t sectors = 0;
    std::string order;
  };
  Watching device(fat::FormatImage(Format("1.44M"), kSerial));
  auto v = OpenOk(device);
  for (int i = 0; i < 200; ++i) {
    device.order.clear();
    WriteFile(*v, "F" + std::to_string(i) + ".DAT", Pattern(6144, uint8_t(i)));
    ASSERT_EQ(v->Sync(), dos::kOk);
    // One FAT sector per copy, or two where the file's entries cross a
    // sector boundary.
    EXPECT_TRUE(device.order == "12|R|" || device.order == "1122|R|") << i << ": " << device.order;
  }
  EXPECT_EQ(device.unchanged, 0);
  // 2,400 data sectors, the FAT sectors of both copies (each written again
  // for every file it lists), one directory sector per file.
  EXPECT_LE(device.sectors, 2432u * 13 / 10);
  for (int i = 0; i < 200; i += 37) EXPECT_EQ(ReadFile(*v, "F" + std::to_string(i) + ".DAT"), Pattern(6144, uint8_t(i)));
}

TEST(Fat12Order, CutOffAtAnyWriteTheMediumHoldsOldOrWholeFilesOnly) {
  // A disk the standard tools filled; then the program's erases, copies
  // and a discarded copy, and a commit. Cut off after any one of the
  // writes, the medium lists only files the user had or whole copies, and
  // fsck finds at most clusters no entry reaches.
  using Files = std::map<std::string, Bytes>;
  struct Step {
    enum { kDelete, kCopy, kDiscard } what;
    std::string name;
    Bytes data;
  };
  struct Case {
    const char* what;
    Files start;  // put on the disk by mcopy, in this order of names
    std::vector<Step> steps;
    std::vector<std::string> kept;  // listed after every write
    std::vector<std::string> end;   // listed at the end, in order
  };
  const Bytes old1 = Pattern(3000, 10), old2 = Pattern(20000, 11), keep = Pattern(100, 12);
  const Bytes new1 = Pattern(10000, 20), new2 = Pattern(7000, 21), new3 = Pattern(4000, 22);
  const Bytes old2_new = Pattern(5000, 23), fill = Pattern(1457664 - 512 - 20480, 24);
  const Case cases[] = {
      {"room on the disk",
       {{"KEEP.TXT", keep}, {"OLD1.TXT", old1}, {"OLD2.BIN", old2}},
       {{Step::kDelete, "OLD1.TXT", {}},
        {Step::kCopy, "NEW1.DAT", new1},
        {Step::kCopy, "OLD2.BIN", old2_new},
        {Step::kDiscard, "NEW2.DAT", new2},
        {Step::kCopy, "NEW3.DAT", new3}},
       {"KEEP.TXT"},
       {"KEEP.TXT", "NEW1.DAT", "OLD2.BIN", "NEW3.DAT"}},
      // Every copy must take clusters freed since the last commit.
      {"a full disk",
       {{"FILL.BIN", fill}, {"KEEP.TXT", keep}, {"OLD2.BIN", old2}},
       {{Step::kCopy, "OLD2.BIN", old2_new},
        {Step::kDelete, "FILL.BIN", {}},
        {Step::kCopy, "NEW1.DAT", new1},
        {Step::kDiscard, "NEW2.DAT", new2}},
       {"KEEP.TXT"},
       {"NEW1.DAT", "KEEP.TXT", "OLD2.BIN"}},
  };
  for (const Case& c : cases)
  for (bool cached : {false, true}) {
    SCOPED_TRACE(std::string(c.what) + (cached ? ", cached writes" : ""));
    TempDir dir;
    std::string image = dir / "start.img";
    ASSERT_EQ(Sh("mkfs.fat -C '" + image + "' 1440").status, 0);
    std::string list;
    std::map<std::string, std::vector<Bytes>> allowed;
    for (const auto& [name, data] : c.start) {
      WriteHostFile(dir / name, data);
      list += " '" + (dir / name) + "'";
      allowed[name].push_back(data);
    }
    ASSERT_EQ(Sh("mcopy -i '" + image + "'" + list + " ::").status, 0);
    const Bytes start = ReadHostFile(image);

    RecordingDevice device(start);
    device.cached = cached;
    auto v = OpenOk(device);
    ASSERT_TRUE(v);
    for (const Step& step : c.steps) {
      if (step.what == Step::kDelete) {
        ASSERT_EQ(v->Delete(step.name), dos::kOk) << step.name;
        continue;
      }
      fat::Entry e;
      ASSERT_EQ(v->Create(step.name, e), dos::kOk) << step.name;
      uint32_t put = 0;
      for (uint32_t at = 0; at < step.data.size(); at += 3000) {
        uint32_t n = std::min<uint32_t>(3000, uint32_t(step.data.size()) - at);
        ASSERT_EQ(v->Write(e.slot, at, step.data.data() + at, n, put), dos::kOk) << step.name;
        ASSERT_EQ(put, n) << step.name;
      }
      ASSERT_EQ(step.what == Step::kDiscard ? v->Discard(e.slot) : v->Close(e.slot), dos::kOk) << step.name;
      if (step.what == Step::kCopy) allowed[step.name].push_back(step.data);
    }
    ASSERT_EQ(v->Sync(), dos::kOk);

    Bytes bytes = start;
    size_t writes = 0;
    for (size_t k = 0; k <= device.log.size(); ++k) {
      if (k > 0) {
        const RecordingDevice::Op& op = device.log[k - 1];
        if (op.sync) continue;
        std::copy(op.bytes.begin(), op.bytes.end(), bytes.begin() + op.offset);
        ++writes;
      }
      SCOPED_TRACE("after write " + std::to_string(writes));
      fat::MemoryDevice cut(bytes);
      auto seen = OpenOk(cut);
      ASSERT_TRUE(seen);
      std::vector<std::string> names = Names(*seen);
      for (const std::string& name : c.kept) EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
      for (const std::string& name : names) {
        auto it = allowed.find(name);
        ASSERT_NE(it, allowed.end()) << name;
        Bytes data = ReadFile(*seen, name);
        EXPECT_NE(std::find(it->second.begin(), it->second.end(), data), it->second.end()) << name;
      }
      WriteHostFile(dir / "cut.img", bytes);
      EXPECT_EQ(FsckComplaints(dir / "cut.img"), "");
    }
    EXPECT_GT(writes, 5u);
    EXPECT_EQ(Names(*v), c.end);
    WriteHostFile(dir / "end.img", device.Bytes());
    Shell fsck = Sh("fsck.fat -n '" + (dir / "end.img") + "'");
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(MdirNames(dir / "end.img"), c.end);
  }
}

// The free clusters the volume reports, counted as the FAT changes, are
// those its FAT holds after any mix of copies, deletes, truncations,
// discards and commits, a full disk included; a new file after a commit
// starts at the first of the longest free runs; and a volume opened on the
// medium afterwards counts the same.
TEST(Fat12Counts, TheFreeClustersAreThoseTheFatHoldsAfterAnyChange) {
  RecordingDevice device(fat::FormatImage(Format("360K"), kSerial));
  auto v = OpenOk(device);
  auto recount = [&] {
    uint32_t n = 0;
    for (uint32_t c = 2; c < v->TotalClusters() + 2; ++c) n += v->FatEntry(c) == 0;
    return n;
  };
  uint32_t seed = 12345;
  auto next = [&](uint32_t below) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % below;
  };
  // Where a new file starts once the medium has every change: the first of
  // the longest runs of free clusters.
  auto largest_run = [&] {
    uint32_t best = 0, best_length = 0;
    for (uint32_t c = 2, length = 0; c <= v->TotalClusters() + 2; ++c) {
      const bool free = c < v->TotalClusters() + 2 && v->FatEntry(c) == 0;
      length = free ? length + 1 : 0;
      if (free && length > best_length) {
        best = c + 1 - length;
        best_length = length;
      }
    }
    return best;
  };
  bool committed = true;
  for (int step = 0; step < 400; ++step) {
    const std::string name = "F" + std::to_string(next(40)) + ".DAT";
    fat::Entry e;
    uint32_t put = 0;
    switch (next(6)) {
      case 0:
      case 1: {
        const bool fresh = committed && !v->Find(name, e);
        const uint32_t start = largest_run();
        if (v->Create(name, e) != dos::kOk) break;
        Bytes data = Pattern(next(30000), uint8_t(step));
        v->Write(e.slot, 0, data.data(), static_cast<uint32_t>(data.size()), put);
        if (fresh && put > 0) {
          EXPECT_EQ(v->Record(e.slot).first_cluster, start) << "step " << step;
        }
        next(2) ? v->Close(e.slot) : v->Discard(e.slot);
        committed = false;
        break;
      }
      case 2:
        v->Delete(name);
        committed = false;
        break;
      case 3:
        if (v->Find(name, e)) v->Truncate(e.slot, next(5000));
        committed = false;
        break;
      case 4: committed = v->Publish() == dos::kOk; break;
      case 5: committed = v->Sync() == dos::kOk; break;
    }
    ASSERT_EQ(v->FreeClusters(), recount()) << "step " << step;
  }
  ASSERT_EQ(v->Sync(), dos::kOk);
  fat::MemoryDevice copy(device.Bytes());
  auto seen = OpenOk(copy);
  EXPECT_EQ(seen->FreeClusters(), v->FreeClusters());
}

TEST(Fat12Discard, ANewFileGoesAndATruncatedOneComesBack) {
  fat::MemoryDevice device(fat::FormatImage(Format("720K"), kSerial));
  auto v = OpenOk(device);
  const Bytes kept = Pattern(5000, 30);
  WriteFile(*v, "KEPT.DAT", kept);
  ASSERT_EQ(v->Sync(), dos::kOk);
  const uint32_t free_before = v->FreeClusters();
  const Bytes image_before = device.Bytes();

  fat::Entry e;
  uint32_t put = 0;
  ASSERT_EQ(v->Create("GONE.DAT", e), dos::kOk);
  ASSERT_EQ(v->Write(e.slot, 0, Pattern(9000, 31).data(), 9000, put), dos::kOk);
  ASSERT_EQ(v->Discard(e.slot), dos::kOk);
  ASSERT_EQ(v->Create("KEPT.DAT", e), dos::kOk);
  ASSERT_EQ(v->Write(e.slot, 0, Pattern(100, 32).data(), 100, put), dos::kOk);
  ASSERT_EQ(v->Discard(e.slot), dos::kOk);

  EXPECT_EQ(Names(*v), (std::vector<std::string>{"KEPT.DAT"}));
  EXPECT_EQ(ReadFile(*v, "KEPT.DAT"), kept);
  EXPECT_EQ(v->FreeClusters(), free_before);
  ASSERT_EQ(v->Sync(), dos::kOk);
  TempDir dir;
  WriteHostFile(dir / "d.img", device.Bytes());
  Shell fsck = Sh("fsck.fat -n '" + (dir / "d.img") + "'");
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  EXPECT_EQ(MdirNames(dir / "d.img"), (std::vector<std::string>{"KEPT.DAT"}));
  Shell out = Sh("mcopy -n -i '" + (dir / "d.img") + "' ::KEPT.DAT -");
  EXPECT_TRUE(out.out == std::string(kept.begin(), kept.end())) << out.out.size() << " bytes";
}

TEST(Fat12Write, WritesAnywhereReadBackAsAPlainFileWould) {
  // Writes at odd places and sizes, reads between them, closes and commits
  // now and then; the file must always read as a byte vector given the same
  // writes reads.
  fat::MemoryDevice device(fat::FormatImage(Format("1.44M"), kSerial));
  auto v = OpenOk(device);
  fat::Entry e;
  ASSERT_EQ(v->Create("MODEL.BIN", e), dos::kOk);
  Bytes model;
  uint32_t seed = 12345;
  auto next = [&](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    uint32_t at = next(3) == 0 ? static_cast<uint32_t>(model.size()) : next(static_cast<uint32_t>(model.size()) + 700);
    uint32_t count = 1 + next(next(2) ? 600 : 5000);
    Bytes data = Pattern(count, uint8_t(step));
    uint32_t put = 0;
    ASSERT_EQ(v->Write(e.slot, at, data.data(), count, put), dos::kOk);
    ASSERT_EQ(put, count);
    if (model.size() < at + count) model.resize(at + count, 0);
    std::copy(data.begin(), data.end(), model.begin() + at);
    switch (next(8)) {
      case 0: ASSERT_EQ(v->Close(e.slot), dos::kOk); break;
      case 1: ASSERT_EQ(v->Sync(), dos::kOk); break;
      case 2: {
        uint32_t size = next(static_cast<uint32_t>(model.size()) + 1);
        ASSERT_EQ(v->Truncate(e.slot, size), dos::kOk);
        model.resize(size, 0);
        break;
      }
      default: break;
    }
    if (model.size() > 200000) {
      ASSERT_EQ(v->Truncate(e.slot, 1000), dos::kOk);
      model.resize(1000);
    }
    Bytes back(model.size());
    uint32_t from = next(static_cast<uint32_t>(model.size()) + 1), got = 0;
    ASSERT_EQ(v->Read(e.slot, from, back.data(), static_cast<uint32_t>(model.size()) - from, got), dos::kOk);
    ASSERT_EQ(got, model.size() - from);
    ASSERT_TRUE(std::equal(back.begin(), back.begin() + got, model.begin() + from));
  }
  ASSERT_EQ(v->Sync(), dos::kOk);
  fat::MemoryDevice copy(device.Bytes());
  auto again = OpenOk(copy);
  EXPECT_EQ(ReadFile(*again, "MODEL.BIN"), model);
  TempDir dir;
  WriteHostFile(dir / "m.img", device.Bytes());
  Shell fsck = Sh("fsck.fat -n '" + (dir / "m.img") + "'");
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// Of two holes alike, a new file goes into the first.
TEST(Fat12Runs, OfTwoLongestHolesTheFirstIsTaken) {
  fat::MemoryDevice device(fat::FormatImage(Format("1.44M"), kSerial));
  auto v = OpenOk(device);
  WriteFile(*v, "HOLE1.DAT", Pattern(10 * 512, 41));
  WriteFile(*v, "KEEP1.DAT", Pattern(512, 40));
  WriteFile(*v, "HOLE2.DAT", Pattern(10 * 512, 42));
  WriteFile(*v, "KEEP2.DAT", Pattern(512, 40));
  WriteFile(*v, "FILL.DAT", Pattern(v->FreeClusters() * 512, 44));
  fat::Entry first;
  ASSERT_TRUE(v->Find("HOLE1.DAT", first));
  for (const char* name : {"HOLE1.DAT", "HOLE2.DAT"}) EXPECT_EQ(v->Delete(name), dos::kOk);
  ASSERT_EQ(v->Sync(), dos::kOk);
  WriteFile(*v, "NEW.DAT", Pattern(5 * 512, 45));
  fat::Entry e;
  ASSERT_TRUE(v->Find("NEW.DAT", e));
  EXPECT_EQ(e.record.first_cluster, first.record.first_cluster);
}

TEST(Fat12Runs, AFileWrittenInPiecesLiesInOneRunWhereTheFreeSpaceAllows) {
  // A 1.44M disk (one sector a cluster) full but for three holes another
  // program's deletes left: 5 clusters, then 20, then 100.
  const Bytes keep = Pattern(512, 40);
  auto disk = [&] {
    fat::MemoryDevice device(fat::FormatImage(Format("1.44M"), kSerial));
    auto v = OpenOk(device);
    WriteFile(*v, "HOLE1.DAT", Pattern(5 * 512, 41));
    WriteFile(*v, "KEEP1.DAT", keep);
    WriteFile(*v, "HOLE2.DAT", Pattern(20 * 512, 42));
    WriteFile(*v, "KEEP2.DAT", keep);
    WriteFile(*v, "HOLE3.DAT", Pattern(100 * 512, 43));
    WriteFile(*v, "KEEP3.DAT", keep);
    WriteFile(*v, "FILL.DAT", Pattern(v->FreeClusters() * 512, 44));
    for (const char* name : {"HOLE1.DAT", "HOLE2.DAT", "HOLE3.DAT"}) EXPECT_EQ(v->Delete(name), dos::kOk);
    EXPECT_EQ(v->Sync(), dos::kOk);
    return device.Bytes();
  }();
  struct Case {
    const char* what;
    uint32_t bytes;
    size_t runs;  // of adjacent clusters the file lies in
  };
  const Case cases[] = {
      {"60 clusters: the largest hole, not the first", 60 * 512, 1},
      {"15 clusters", 15 * 512 - 100, 1},
      {"100 clusters: the largest hole exactly", 100 * 512, 1},
      {"110 clusters: no hole holds them, two are needed", 110 * 512 - 7, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fat::MemoryDevice device(disk);
    auto v = OpenOk(device);
    const Bytes data = Pattern(c.bytes, 45);
    fat::Entry e;
    ASSERT_EQ(v->Create("NEW.DAT", e), dos::kOk);
    // In pieces of 3,000 bytes, as a copy writes a file it reads in chunks.
    for (uint32_t at = 0, put = 0; at < c.bytes; at += 3000) {
      uint32_t n = std::min<uint32_t>(3000, c.bytes - at);
      ASSERT_EQ(v->Write(e.slot, at, data.data() + at, n, put), dos::kOk);
      ASSERT_EQ(put, n);
    }
    ASSERT_EQ(v->Close(e.slot), dos::kOk);
    ASSERT_EQ(v->Sync(), dos::kOk);
    size_t runs = 0, clusters = 0;
    uint32_t before = 0;
    for (uint32_t k = v->Record(e.slot).first_cluster; k >= fat::kFirstCluster && k < fat::kEndOfChainMin;
         k = v->FatEntry(k)) {
      if (k != before + 1) ++runs;
      before = k;
      ASSERT_LT(++clusters, 3000u) << "the chain loops";
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(clusters, (c.bytes + 511) / 512);
    TempDir dir;
    WriteHostFile(dir / "runs.img", device.Bytes());
    Shell fsck = Sh("fsck.fat -n '" + (dir / "runs.img") + "'");
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    Shell back = Sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + (dir / "runs.img") + "' ::NEW.DAT -");
    EXPECT_TRUE(back.out == std::string(data.begin(), data.end())) << back.out.size() << " bytes";
    EXPECT_EQ(ReadFile(*v, "KEEP2.DAT"), keep);
  }
}

namespace {

// A 12-bit FAT entry written into both FATs of a 1.44M image (one
// reserved sector, nine sectors a FAT).
void PokeFat(Bytes& image, uint32_t cluster, uint16_t value) {
  for (uint32_t copy = 0; copy < 2; ++copy) {
    uint8_t* fat = image.data() + 512 * (1 + 9 * copy);
    const uint32_t at = cluster * 3 / 2;
    if (cluster % 2 == 0) {
      fat[at] = static_cast<uint8_t>(value);
      fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | (value >> 8));
    } else {
      fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | ((value & 0x0F) << 4));
      fat[at + 1] = static_cast<uint8_t>(value >> 4);
    }
  }
}

// A device whose reads of a byte range fail, as a sector that no longer
// reads.
class UnreadableAt : public fat::MemoryDevice {
 public:
  UnreadableAt(std::vector<uint8_t> bytes, uint64_t from, uint64_t to)
      : MemoryDevice(std::move(bytes)), from_(from), to_(to) {}
  int Read(uint64_t offset, void* buffer, size_t count) override {
    if (offset < to_ && offset + count > from_) return dos::kReadFault;
    return MemoryDevice::Read(offset, buffer, count);
  }

 private:
  uint64_t from_, to_;
};

}  // namespace

// The chains a run cut off between a file's data and its entry leaves (no
// entry reaches them) are taken back; every file and folder keeps its
// clusters, a bad cluster its mark, and fsck.fat finds the disk clean. Where
// a folder cannot be read, its files' clusters cannot be told from lost
// ones: nothing is taken back.
TEST(Fat12Lost, ChainsNoEntryReachesAreTakenBack) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(Sh("mkfs.fat -C '" + image + "' 1440 >/dev/null").status, 0);
  WriteHostFile(dir / "keep.txt", Pattern(5000, 1));
  WriteHostFile(dir / "in.txt", Pattern(3000, 2));
  ASSERT_EQ(Sh("mmd -i '" + image + "' ::DOCS && mcopy -i '" + image + "' '" + (dir / "keep.txt") + "' ::KEEP.TXT && mcopy -i '" +
               image + "' '" + (dir / "in.txt") + "' ::DOCS/IN.TXT").status, 0);
  Bytes start = ReadHostFile(image);
  // A lost chain of three clusters and a lone one, and a bad cluster.
  PokeFat(start, 100, 101);
  PokeFat(start, 101, 102);
  PokeFat(start, 102, fat::kEndOfChain);
  PokeFat(start, 150, fat::kEndOfChain);
  PokeFat(start, 200, fat::kBadCluster);
  WriteHostFile(image, start);
  ASSERT_NE(Sh("fsck.fat -n '" + image + "'").out.find("Reclaimed"), std::string::npos) << "lost clusters to begin with";

  fat::MemoryDevice device(start);
  auto v = OpenOk(device);
  ASSERT_TRUE(v);
  const uint32_t free_before = v->FreeClusters();
  EXPECT_EQ(v->TakeBackLostClusters(), 4u);
  EXPECT_EQ(v->FreeClusters(), free_before + 4);
  EXPECT_EQ(v->FatEntry(200), fat::kBadCluster);
  ASSERT_EQ(v->Sync(), dos::kOk);
  WriteHostFile(image, device.Bytes());
  Shell fsck = Sh("fsck.fat -n '" + image + "'");
  EXPECT_EQ(fsck.out.find("Reclaimed"), std::string::npos) << fsck.out;
  EXPECT_EQ(Sh("mcopy -n -i '" + image + "' ::KEEP.TXT '" + (dir / "k") + "' && cmp '" + (dir / "k") + "' '" +
               (dir / "keep.txt") + "' && mcopy -n -i '" + image + "' ::DOCS/IN.TXT '" + (dir / "i") + "' && cmp '" +
               (dir / "i") + "' '" + (dir / "in.txt") + "'").status, 0);
  EXPECT_EQ(v->TakeBackLostClusters(), 0u) << "nothing lost any more";

  // DOCS's cluster (the first one mcopy gave, the data area's start) does
  // not read: its file's clusters stay, and so do the lost ones.
  const uint64_t data_start = 512 * (1 + 2 * 9 + 14);
  UnreadableAt unreadable(start, data_start, data_start + 512);
  auto u = OpenOk(unreadable);
  ASSERT_TRUE(u);
  const uint32_t free_unread = u->FreeClusters();
  EXPECT_EQ(u->TakeBackLostClusters(), 0u);
  EXPECT_EQ(u->FreeClusters(), free_unread);
}
