// The FAT12 volume on an old diskette: sectors that refuse writes or reads,
// or keep other bytes than were written, on a medium held in memory
// (FaultyDevice). A cluster the medium fails is found bad, marked 0xFF7 in
// both FATs as its file lets go of it, never given out again and never
// counted as free; the tools read what the disk then holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/fat12/fat12.h"
#include "tests/doubles/medium_doubles.h"
#include "tests/fixtures/disk_images.h"
#include "tests/fixtures/host_files.h"

namespace fat = plat::fat12;
using Bytes = std::vector<uint8_t>;

namespace {

fat::Stamp FixedClock() { return {dos::PackDosDate(1996, 3, 7), dos::PackDosTime(13, 5, 42), 0}; }

const plat::DisketteFormat& Format(const char* name) { return *plat::FindDisketteFormat(name); }

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return b;
}

// The clusters whose FAT entry, in either copy, is the bad mark.
std::set<uint16_t> MarkedBad(const Bytes& image, const fat::BootSector& boot) {
  std::set<uint16_t> bad;
  const uint32_t clusters = (boot.TotalSectors() - 33u) / boot.sectors_per_cluster + 2;
  for (uint32_t copy = 0; copy < boot.fat_count; ++copy) {
    const uint8_t* fat = image.data() + (boot.reserved_sectors + copy * boot.fat_sectors) * 512;
    for (uint32_t c = 2; c < clusters; ++c) {
      uint16_t v = static_cast<uint16_t>(fat[c + c / 2] | (fat[c + c / 2 + 1] << 8));
      v = (c & 1) ? static_cast<uint16_t>(v >> 4) : static_cast<uint16_t>(v & 0xFFF);
      if (v == fat::kBadCluster) bad.insert(static_cast<uint16_t>(c));
    }
  }
  return bad;
}

// What fsck.fat says of the image and what mtools reads of a file on it.
struct Tools {
  TempDir dir;
  std::string Fsck(const Bytes& image) {
    WriteHostFile(dir / "d.img", image);
    Shell r = Sh("fsck.fat -n '" + (dir / "d.img") + "'");
    return r.status == 0 ? "clean" : r.out;
  }
  std::string Read(const Bytes& image, const std::string& name) {
    WriteHostFile(dir / "d.img", image);
    return Sh("mcopy -n -i '" + (dir / "d.img") + "' ::" + name + " -").out;
  }
};

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// A write the medium refuses: the clusters of the bad sectors are found
// bad, and only they (the rest of the run is written again around them);
// the copy's discard marks them in both FATs; the same file then goes
// elsewhere on the disk, and the disk checks clean with the file byte for
// byte on it. Free room never counts a bad cluster.
TEST(Fat12BadSectors, AWriteTheMediumRefusesMarksOnlyTheClustersOfItsBadSectors) {
  struct Case {
    const char* what;
    const char* format;
    uint32_t first_bad, last_bad;  // sectors
    uint32_t file_bytes;
    std::set<uint16_t> bad;        // the clusters found bad
    int most_requests;             // the file's, the tries again and the second copy's
  };
  // 1.44M: cluster 2 at sector 33, one sector a cluster; 720K: cluster 2
  // at sector 14, two sectors a cluster.
  const Case cases[] = {
      {"the issue's eight sectors in a file's run", "1.44M", 200, 207, 100000,
       {169, 170, 171, 172, 173, 174, 175, 176}, 40},
      {"its first sector", "1.44M", 33, 33, 5000, {2}, 30},
      {"the last, partial sector of the file", "1.44M", 42, 42, 4700, {11}, 30},
      {"one sector of a cluster of two", "720K", 101, 101, 100000, {45}, 45},
      {"a whole track", "1.44M", 36, 53, 30000,
       {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyDevice device(fat::FormatImage(Format(c.format), 0x29290001));
    device.faults.BadWrites(c.first_bad, c.last_bad);
    std::unique_ptr<fat::Volume> v;
    ASSERT_EQ(fat::Volume::Open(device, FixedClock, v), dos::kOk);
    const uint32_t free_before = v->FreeClusters();
    const Bytes data = Pattern(c.file_bytes, 3);

    fat::Entry e;
    ASSERT_EQ(v->Create("F1.DAT", e), dos::kOk);
    uint32_t put = 0;
    int rc = v->Write(e.slot, 0, data.data(), c.file_bytes, put);
    if (rc == dos::kOk) rc = v->Close(e.slot);
    EXPECT_EQ(rc, dos::kWriteFault);
    EXPECT_EQ(v->BadClusters(), c.bad.size());
    ASSERT_EQ(v->Discard(e.slot), dos::kOk);
    EXPECT_EQ(v->BadClusters(), c.bad.size());
    EXPECT_EQ(v->FreeClusters(), free_before - c.bad.size());
    for (uint16_t cluster : c.bad) EXPECT_EQ(v->FatEntry(cluster), fat::kBadCluster) << cluster;

    // Written again: it lands around the bad clusters.
    ASSERT_EQ(v->Create("F1.DAT", e), dos::kOk);
    ASSERT_EQ(v->Write(e.slot, 0, data.data(), c.file_bytes, put), dos::kOk);
    ASSERT_EQ(put, c.file_bytes);
    ASSERT_EQ(v->Close(e.slot), dos::kOk);
    ASSERT_EQ(v->Sync(), dos::kOk);
    EXPECT_EQ(MarkedBad(device.bytes, v->Boot()), c.bad);
    Tools tools;
    EXPECT_EQ(tools.Fsck(device.bytes), "clean");
    EXPECT_EQ(tools.Read(device.bytes, "F1.DAT"), Text(data));
    // A track's worth at a time, cluster by cluster only in a track that
    // fails: not one request for each cluster of the file (196 of them).
    EXPECT_LE(device.faults.requests, c.most_requests);
  }
}

// The folder whose new cluster the medium refuses is not made; its cluster
// is marked, and the folder made again takes another.
TEST(Fat12BadSectors, AFolderWhoseClusterCannotBeWrittenIsMadeElsewhere) {
  FaultyDevice device(fat::FormatImage(Format("1.44M"), 0x29290002));
  device.faults.BadWrites(33, 33);
  std::unique_ptr<fat::Volume> v;
  ASSERT_EQ(fat::Volume::Open(device, FixedClock, v), dos::kOk);
  EXPECT_EQ(v->MakeDirectory({"DOCS"}), dos::kWriteFault);
  EXPECT_EQ(v->FatEntry(2), fat::kBadCluster);
  ASSERT_EQ(v->MakeDirectory({"DOCS"}), dos::kOk);
  fat::Entry e;
  ASSERT_EQ(v->Create(fat::Path{"DOCS", "A.TXT"}, e), dos::kOk);
  uint32_t put = 0;
  ASSERT_EQ(v->Write(e.slot, 0, "in docs", 7, put), dos::kOk);
  ASSERT_EQ(v->Close(e.slot), dos::kOk);
  ASSERT_EQ(v->Sync(), dos::kOk);
  Tools tools;
  EXPECT_EQ(tools.Fsck(device.bytes), "clean");
  EXPECT_EQ(tools.Read(device.bytes, "DOCS/A.TXT"), "in docs");
}

// A drive that fails every request (its server gone) is not a disk of bad
// sectors: the write fails as not ready and nothing is marked.
TEST(Fat12BadSectors, ADriveThatFailsEveryRequestMarksNothing) {
  FaultyDevice device(fat::FormatImage(Format("1.44M"), 0x29290003));
  std::unique_ptr<fat::Volume> v;
  ASSERT_EQ(fat::Volume::Open(device, FixedClock, v), dos::kOk);
  fat::Entry e;
  ASSERT_EQ(v->Create("F1.DAT", e), dos::kOk);
  device.faults.dead = true;
  const Bytes data = Pattern(20000, 5);
  uint32_t put = 0;
  EXPECT_EQ(v->Write(e.slot, 0, data.data(), 20000, put), dos::kNotReady);
  EXPECT_EQ(v->BadClusters(), 0u);
  EXPECT_EQ(v->Discard(e.slot), dos::kOk);
  EXPECT_EQ(v->BadClusters(), 0u);
  std::vector<int> results;
  EXPECT_NE(v->CompareWithMedium({{"F1.DAT"}}, {std::span<const uint8_t>(data)}, results), dos::kOk);
}

// The read-back of a disk's copies: a sector that cannot be read, or that
// holds other bytes than were written, fails only the file it lies in,
// and its cluster is found bad; the files' deletion marks those clusters
// and frees the rest.
TEST(Fat12BadSectors, AReadBackFailsOnlyTheFilesOfItsBadSectorsAndMarksThem) {
  struct Case {
    const char* what;
    std::set<uint32_t> bad_reads, differs;
    std::vector<int> results;  // of F1.DAT (sectors 33-228), F2.DAT (229-424), F3.DAT (425-620)
    std::set<uint16_t> bad;
  };
  const Case cases[] = {
      {"sectors of F2.DAT that cannot be read", {300, 301, 302}, {}, {0, dos::kReadFault, 0}, {269, 270, 271}},
      {"a sector of F1.DAT and one of F3.DAT that keep other bytes", {}, {40, 500}, {dos::kCrcError, 0, dos::kCrcError},
       {9, 469}},
      {"F2.DAT unreadable, F3.DAT other bytes", {250}, {600}, {0, dos::kReadFault, dos::kCrcError}, {219, 569}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyDevice device(fat::FormatImage(Format("1.44M"), 0x29290004));
    device.faults.differs = c.differs;
    std::unique_ptr<fat::Volume> v;
    ASSERT_EQ(fat::Volume::Open(device, FixedClock, v), dos::kOk);
    const std::vector<std::string> names = {"F1.DAT", "F2.DAT", "F3.DAT"};
    std::vector<Bytes> data;
    for (size_t i = 0; i < names.size(); ++i) {
      data.push_back(Pattern(100000, static_cast<uint8_t>(i + 1)));
      fat::Entry e;
      uint32_t put = 0;
      ASSERT_EQ(v->Create(names[i], e), dos::kOk);
      ASSERT_EQ(v->Write(e.slot, 0, data[i].data(), 100000, put), dos::kOk);
      ASSERT_EQ(v->Close(e.slot), dos::kOk);
    }
    ASSERT_EQ(v->Sync(), dos::kOk);
    device.faults.bad_reads = c.bad_reads;
    device.faults.requests = 0;
    std::vector<int> results;
    ASSERT_EQ(v->CompareWithMedium({{"F1.DAT"}, {"F2.DAT"}, {"F3.DAT"}},
                                   {std::span<const uint8_t>(data[0]), std::span<const uint8_t>(data[1]),
                                    std::span<const uint8_t>(data[2])},
                                   results),
              dos::kOk);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(v->BadClusters(), c.bad.size());
    EXPECT_LT(device.faults.requests, 60) << "the read-back goes cluster by cluster only where a track fails";
    for (size_t i = 0; i < names.size(); ++i) {
      if (c.results[i] != dos::kOk) {
        ASSERT_EQ(v->Delete(names[i]), dos::kOk);
      }
    }
    ASSERT_EQ(v->Sync(), dos::kOk);
    EXPECT_EQ(MarkedBad(device.bytes, v->Boot()), c.bad);
    device.faults.bad_reads.clear();
    Tools tools;
    EXPECT_EQ(tools.Fsck(device.bytes), "clean");
    for (size_t i = 0; i < names.size(); ++i) {
      if (c.results[i] == dos::kOk) {
        EXPECT_EQ(tools.Read(device.bytes, names[i]), Text(data[i])) << names[i];
      }
    }
  }
}

// Marks already on a disk (a format that tested the medium, an earlier
// run): counted when it is opened, never given to a file, and kept when
// every file is deleted.
TEST(Fat12BadSectors, MarksOnTheDiskAreCountedNeverGivenOutAndOutliveTheFiles) {
  Bytes image = fat::FormatImage(Format("1.44M"), 0x29290005);
  for (uint32_t copy = 0; copy < 2; ++copy) {
    uint8_t* fat = image.data() + (1 + copy * 9) * 512;
    // Clusters 2 and 3 (entries 0xFF7 each): bytes 3 to 5.
    fat[3] = 0xF7;
    fat[4] = 0x7F;
    fat[5] = 0xFF;
  }
  plat::fat12::MemoryDevice device(image);
  std::unique_ptr<fat::Volume> v;
  ASSERT_EQ(fat::Volume::Open(device, FixedClock, v), dos::kOk);
  EXPECT_EQ(v->BadClusters(), 2u);
  EXPECT_EQ(v->FreeClusters(), 2847u - 2);
  const Bytes data = Pattern(3000, 9);
  fat::Entry e;
  uint32_t put = 0;
  ASSERT_EQ(v->Create("A.DAT", e), dos::kOk);
  ASSERT_EQ(v->Write(e.slot, 0, data.data(), 3000, put), dos::kOk);
  ASSERT_EQ(v->Close(e.slot), dos::kOk);
  EXPECT_EQ(v->Record(e.slot).first_cluster, 4);
  ASSERT_EQ(v->Delete("A.DAT"), dos::kOk);
  ASSERT_EQ(v->Sync(), dos::kOk);
  EXPECT_EQ(MarkedBad(device.Bytes(), v->Boot()), (std::set<uint16_t>{2, 3}));
  EXPECT_EQ(v->FreeClusters(), 2847u - 2);
}

// An image file's sectors are the host disk's: a write that fails there, or
// a read-back that differs, fails as it did and marks nothing.
TEST(Fat12BadSectors, AnImageFilesSectorsAreTheHostsAndAreNeverMarked) {
  FaultyDevice device(fat::FormatImage(Format("1.44M"), 0x29290006));
  device.own_sectors = false;
  device.faults.BadWrites(40, 40);
  device.faults.differs.insert(60);
  std::unique_ptr<fat::Volume> v;
  ASSERT_EQ(fat::Volume::Open(device, FixedClock, v), dos::kOk);
  const Bytes data = Pattern(20000, 2);
  fat::Entry e;
  uint32_t put = 0;
  ASSERT_EQ(v->Create("A.DAT", e), dos::kOk);
  EXPECT_EQ(v->Write(e.slot, 0, data.data(), 20000, put), dos::kWriteFault);
  ASSERT_EQ(v->Discard(e.slot), dos::kOk);
  device.faults.bad_writes.clear();
  ASSERT_EQ(v->Create("A.DAT", e), dos::kOk);
  ASSERT_EQ(v->Write(e.slot, 0, data.data(), 20000, put), dos::kOk);
  ASSERT_EQ(v->Close(e.slot), dos::kOk);
  ASSERT_EQ(v->Sync(), dos::kOk);
  std::vector<int> results;
  ASSERT_EQ(v->CompareWithMedium({{"A.DAT"}}, {std::span<const uint8_t>(data)}, results), dos::kOk);
  EXPECT_EQ(results, std::vector<int>{dos::kCrcError});
  ASSERT_EQ(v->Delete("A.DAT"), dos::kOk);
  EXPECT_EQ(v->BadClusters(), 0u);
  EXPECT_EQ(v->FreeClusters(), 2847u);
}

namespace {

// A worn diskette read back: the medium with its faults, and every read
// asked of it with what it gave.
class LoggedDevice : public FaultyDevice {
 public:
  using FaultyDevice::FaultyDevice;
  struct Request {
    uint32_t first = 0, count = 0;  // sectors
    bool ok = false;
  };
  int Read(uint64_t offset, void* buffer, size_t count) override {
    int rc = FaultyDevice::Read(offset, buffer, count);
    reads.push_back({static_cast<uint32_t>(offset / 512), static_cast<uint32_t>((offset % 512 + count + 511) / 512),
                     rc == dos::kOk});
    return rc;
  }
  // The reads of that sector alone that failed.
  int FailedAlone(uint32_t sector) const {
    return static_cast<int>(std::count_if(reads.begin(), reads.end(), [&](const Request& r) {
      return r.first == sector && r.count == 1 && !r.ok;
    }));
  }
  int Failed() const {
    return static_cast<int>(std::count_if(reads.begin(), reads.end(), [](const Request& r) { return !r.ok; }));
  }
  std::vector<Request> reads;
};

// The whole of a file as a volume opened for reading gives it: its rc,
// and its bytes when it was read.
int ReadWhole(fat::Volume& v, const fat::Path& path, Bytes& bytes) {
  fat::Entry e;
  int rc = v.Find(path, e);
  if (rc != dos::kOk) return rc;
  bytes.assign(e.record.size_bytes, 0);
  uint32_t got = 0;
  return v.Read(e.slot, 0, bytes.data(), e.record.size_bytes, got);
}

std::vector<std::string> Names(fat::Volume& v, const fat::Path& folder) {
  std::vector<fat::Entry> entries;
  EXPECT_EQ(v.List(folder, entries), dos::kOk);
  std::vector<std::string> names;
  for (const fat::Entry& e : entries) names.push_back(e.name);
  return names;
}

bool SameUnread(const dos::UnreadSectors& a, const dos::UnreadSectors& b) {
  return a.sector == b.sector && a.count == b.count && a.tries == b.tries && a.more == b.more && a.copy == b.copy;
}

std::string Shown(const dos::UnreadSectors& u) {
  return "{" + std::to_string(u.sector) + ", " + std::to_string(u.count) + ", " + std::to_string(u.tries) + ", " +
         std::to_string(u.more) + ", " + std::to_string(u.copy) + "}";
}

}  // namespace

// A file read back from a worn diskette: the read that fails is made again
// a track at a time, then sector by sector, and the sector that fails is
// read three times alone before the file fails, naming it. The files
// around it are read; the sector given up is not asked for again.
TEST(Fat12BadSectors, ASectorThatCannotBeReadIsTriedThreeTimesAloneAndNamed) {
  struct Case {
    const char* what;
    std::set<uint32_t> bad;
    uint32_t named;  // the sector F2.DAT (sectors 229-424) fails at
  };
  const Case cases[] = {
      {"a sector in the middle of its run", {300}, 300},
      {"its first sector", {229}, 229},
      {"its last sector, shared with no other file", {424}, 424},
      {"two sectors of one track: the first is named", {301, 305}, 301},
  };
  const std::vector<Bytes> data = {Pattern(100000, 1), Pattern(100000, 2), Pattern(100000, 3)};
  const Bytes image = ImageWithFiles(Format("1.44M"), 0x29290007,
                                     {{"F1.DAT", Text(data[0])}, {"F2.DAT", Text(data[1])}, {"F3.DAT", Text(data[2])}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoggedDevice device(image);
    device.faults.bad_reads = c.bad;
    std::unique_ptr<fat::Volume> v;
    ASSERT_EQ(fat::Volume::OpenForReading(device, v), dos::kOk);
    Bytes got;
    ASSERT_EQ(ReadWhole(*v, {"F1.DAT"}, got), dos::kOk);
    EXPECT_EQ(got, data[0]);
    device.reads.clear();
    EXPECT_EQ(ReadWhole(*v, {"F2.DAT"}, got), dos::kReadFault);
    EXPECT_TRUE(SameUnread(v->LastUnread(), {c.named, 1, 3, 0, 0})) << Shown(v->LastUnread());
    EXPECT_EQ(device.FailedAlone(c.named), 3);
    // The run, the track, and the sector's three reads: no more.
    EXPECT_LE(device.Failed(), 5);
    ASSERT_EQ(ReadWhole(*v, {"F3.DAT"}, got), dos::kOk);
    EXPECT_EQ(got, data[2]);
    // Asked again, the file fails as before without a further read of it.
    EXPECT_EQ(ReadWhole(*v, {"F2.DAT"}, got), dos::kReadFault);
    EXPECT_TRUE(SameUnread(v->LastUnread(), {c.named, 1, 3, 0, 0})) << Shown(v->LastUnread());
    EXPECT_EQ(device.FailedAlone(c.named), 3);
    EXPECT_EQ(device.bytes, image);  // only read
  }
}

// A drive whose every sector of data fails (each failing read taking
// seconds on a real one) still ends: once the disk has failed its share of
// reads, nothing is read again, and each further file costs at most one
// read that fails, naming the sectors it covered.
TEST(Fat12BadSectors, ADiskThatFailsEveryReadOfDataStillEnds) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int k = 1; k <= 40; ++k) files.push_back({"F" + std::to_string(k) + ".DAT", Text(Pattern(9000, 4))});
  const Bytes image = ImageWithFiles(Format("1.44M"), 0x29290008, files);
  LoggedDevice device(image);
  for (uint32_t s = 33; s < 2880; ++s) device.faults.bad_reads.insert(s);
  std::unique_ptr<fat::Volume> v;
  ASSERT_EQ(fat::Volume::OpenForReading(device, v), dos::kOk);
  int tried_alone = 0, not_tried = 0;
  for (const auto& [name, text] : files) {
    Bytes got;
    EXPECT_EQ(ReadWhole(*v, {name}, got), dos::kReadFault) << name;
    const dos::UnreadSectors u = v->LastUnread();
    EXPECT_GT(u.count, 0u) << name;
    (u.tries == 3 ? tried_alone : not_tried) += 1;
  }
  EXPECT_GT(tried_alone, 0);
  EXPECT_GT(not_tried, 0);
  EXPECT_LE(device.Failed(), static_cast<int>(fat::kMostFailedReads + files.size()));
}

// What a volume opened for reading makes of a sector of its system area
// or of a folder that cannot be read: a FAT sector comes from the second
// copy; a sector of the root or of a folder loses the entries in it only;
// the boot sector, or a FAT sector neither copy gives, fails the disk
// (30), naming the sector.
TEST(Fat12BadSectors, ASystemSectorOrFolderThatCannotBeReadLosesOnlyWhatItHolds) {
  // The root's first sector (19) holds sixteen entries: the folder SUB
  // and R01-R15; R16-R18 are in sector 20. SUB's cluster is sector 33,
  // its file INNER.TXT at 34.
  std::vector<std::pair<std::string, std::string>> files = {{"SUB\\INNER.TXT", "inner"}};
  for (int k = 1; k <= 18; ++k) files.push_back({"R" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".TXT",
                                                  "root file " + std::to_string(k)});
  const Bytes image = ImageWithFiles(Format("1.44M"), 0x29290009, files);
  std::vector<std::string> root_names = {"SUB"};
  for (int k = 1; k <= 18; ++k) root_names.push_back(files[k].first);
  auto without = [&](int from, int to) {
    std::vector<std::string> names = root_names;
    names.erase(names.begin() + from, names.begin() + to);
    return names;
  };
  struct Case {
    const char* what;
    std::set<uint32_t> bad;
    int open;                      // OpenForReading's result
    dos::UnreadSectors unread;     // of the open, or of the root's listing
    std::vector<std::string> root;
    bool inner;                    // SUB\INNER.TXT is listed and read
  };
  const Case cases[] = {
      {"a sector of the first FAT", {1}, dos::kOk, {}, root_names, true},
      {"all of the first FAT", {1, 2, 3, 4, 5, 6, 7, 8, 9}, dos::kOk, {}, root_names, true},
      {"a sector of each FAT, not the same one", {1, 11}, dos::kOk, {}, root_names, true},
      {"the same sector of both FATs", {1, 10}, dos::kReadFault, {1, 1, 3, 0, 10}, {}, false},
      {"the boot sector", {0}, dos::kReadFault, {0, 1, 3, 0, 0}, {}, false},
      {"the root's second sector", {20}, dos::kOk, {20, 1, 3, 0, 0}, without(16, 19), true},
      {"the root's first sector", {19}, dos::kOk, {19, 1, 3, 0, 0}, without(0, 16), false},
      {"all of the root", {19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}, dos::kOk, {19, 1, 3, 13, 0}, {},
       false},
      {"the folder's cluster", {33}, dos::kOk, {}, root_names, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoggedDevice device(image);
    device.faults.bad_reads = c.bad;
    std::unique_ptr<fat::Volume> v;
    dos::UnreadSectors unread;
    ASSERT_EQ(fat::Volume::OpenForReading(device, v, nullptr, &unread), c.open);
    if (c.open != dos::kOk) {
      EXPECT_TRUE(SameUnread(unread, c.unread)) << Shown(unread);
      continue;
    }
    EXPECT_EQ(Names(*v, {}), c.root);
    EXPECT_TRUE(SameUnread(v->LastUnread(), c.unread)) << Shown(v->LastUnread());
    for (int k = 1; k <= 18; ++k) {
      Bytes got;
      const std::string& name = files[k].first;
      const bool listed = std::find(c.root.begin(), c.root.end(), name) != c.root.end();
      EXPECT_EQ(ReadWhole(*v, {name}, got), listed ? dos::kOk : dos::kFileNotFound) << name;
      if (listed) {
        EXPECT_EQ(Text(got), files[k].second);
      } else {
        // Not found where the root could not be read: that is said.
        EXPECT_EQ(v->LastUnread().sector, c.unread.sector) << name;
      }
    }
    Bytes inner;
    const int rc = ReadWhole(*v, {"SUB", "INNER.TXT"}, inner);
    if (c.inner) {
      EXPECT_EQ(rc, dos::kOk);
      EXPECT_EQ(Text(inner), "inner");
    } else if (std::find(c.root.begin(), c.root.end(), "SUB") != c.root.end()) {
      // SUB is there, its one sector is not: listed empty, and said so.
      EXPECT_EQ(rc, dos::kFileNotFound);
      EXPECT_TRUE(SameUnread(v->LastUnread(), {33, 1, 3, 0, 0})) << Shown(v->LastUnread());
      EXPECT_EQ(Names(*v, {"SUB"}), std::vector<std::string>{});
      EXPECT_TRUE(SameUnread(v->LastUnread(), {33, 1, 3, 0, 0})) << Shown(v->LastUnread());
    } else {
      EXPECT_EQ(rc, dos::kPathNotFound);
    }
    EXPECT_EQ(device.bytes, image);
  }
}
