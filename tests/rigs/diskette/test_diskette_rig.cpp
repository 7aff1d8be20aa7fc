// The diskette rig's own logic: the drive model's arithmetic, the medium's
// limit, the used sectors of an image, and the fault commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/rigs/diskette/drive_model.h"
#include "tests/rigs/diskette/faults.h"
#include "tests/rigs/diskette/image_sectors.h"

namespace {

// Checks the rig's arithmetic against values worked out by hand, in tables whose text names the
// failing case. The timing tests feed requests to a fresh DriveModel, whose head position and
// turning medium carry over from one request to the next, and hold MediumLimitMs against such
// totals. The image test builds its own FAT, and the fault tests pass text through ParseCommand
// and then ApplyFaults into SectorFaults. One slot is a sector's passage under the head, 200 ms
// over 18 sectors or about 11.11 ms.
constexpr double kSlot = 200.0 / 18;

// idle_ms passes before the transfer; first counts sectors across the whole disk, 36 to a
// cylinder, so 37 is cylinder 1, head 0, slot 1.
struct Request {
  double idle_ms;
  bool writing;
  uint32_t first, count;
};

struct ModelCase {
  const char* what;
  std::vector<Request> requests;
  double last_costs_ms;  // what the drive spends on the last request
};

// A cost is seek, wait for the slot, then data. A seek takes 3 ms a step plus 15 to settle: for
// cylinder 79 that is 252 ms, which ends 52 ms into a turn and leaves 148 to wait for slot 0. On
// cylinder 1 the head is ready at 18 ms, after slot 1 began at 11.11 but before slot 2 at 22.22.
TEST(DriveModel, TimeOfEachRequest) {
  const ModelCase cases[] = {
      {"sector 0 is under the head at the start", {{0, false, 0, 1}}, kSlot},
      {"sector 17 comes round last", {{0, false, 17, 1}}, 200},
      {"both tracks of cylinder 0, one revolution each", {{0, true, 0, 36}}, 400},
      {"cylinder 1: step and settle, then slot 0 comes round again", {{0, false, 36, 1}}, 18 + 182 + kSlot},
      {"cylinder 79: 79 steps", {{0, true, 79 * 36, 1}}, 252 + (200 - 52) + kSlot},
      {"cylinder 1, slot 1: the 18 ms of seek pass its start", {{0, false, 37, 1}}, 200 + 2 * kSlot},
      {"cylinder 1, slot 2: caught after the seek", {{0, false, 38, 1}}, 3 * kSlot},
      {"the next sector at once", {{0, false, 0, 1}, {0, false, 1, 1}}, kSlot},
      {"the same sector again waits a turn", {{0, false, 0, 1}, {0, false, 0, 1}}, 200},
      {"half a millisecond late still catches it", {{0, false, 0, 1}, {0.5, false, 1, 1}}, kSlot - 0.5},
      {"two milliseconds late waits a turn", {{0, false, 0, 1}, {2, false, 1, 1}}, 200 - 2 + kSlot},
      {"the host's time turns the medium", {{100, false, 9, 1}}, kSlot},
      {"the other head costs nothing", {{0, true, 0, 18}, {0, true, 18, 1}}, kSlot},
      {"across a cylinder in one request", {{0, false, 35, 2}}, 200 + 18 + 182 + kSlot},
  };
  for (const ModelCase& c : cases) {
    rig::DriveModel model;
    double spent = 0;
    for (const Request& r : c.requests) {
      model.Idle(r.idle_ms);
      // Only the last cost is kept; earlier requests just set the cylinder and the angle.
      spent = model.Transfer(r.writing, r.first, r.count);
    }
    EXPECT_NEAR(spent, c.last_costs_ms, 1e-6) << c.what;
  }
}

TEST(DriveModel, CountsWhatTheDriveDid) {
  rig::DriveModel model;
  double spent = model.Transfer(false, 0, 1);     // cylinder 0
  spent += model.Transfer(true, 10 * 36, 4);      // 10 steps out
  // Slot 17 of head 0 and slot 0 of head 1 are both on cylinder 5, so the pair needs no second
  // seek.
  spent += model.Transfer(true, 5 * 36 + 17, 2);  // 5 back, across a track
  model.Flush();
  const rig::DriveCounts& c = model.Counts();
  EXPECT_EQ(c.requests, 3u);
  EXPECT_EQ(c.reads, 1u);
  EXPECT_EQ(c.writes, 2u);
  EXPECT_EQ(c.flushes, 1u);
  EXPECT_EQ(c.sectors_read, 1u);
  EXPECT_EQ(c.sectors_written, 6u);
  EXPECT_EQ(c.seeks, 2u);
  EXPECT_EQ(c.cylinders_stepped, 15u);
  EXPECT_NEAR(c.seek_ms, 10 * 3 + 15 + 5 * 3 + 15, 1e-9);
  EXPECT_NEAR(c.data_ms, 7 * kSlot, 1e-9);
  // Waits for a slot count as busy time too, or the sum of the returned costs would be larger.
  EXPECT_NEAR(c.BusyMs(), spent, 1e-9);
  EXPECT_NEAR(c.Revolutions(), spent / 200, 1e-9);
  EXPECT_EQ(model.Cylinder(), 5u);
}

std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
  std::vector<uint32_t> s;
  for (uint32_t i = from; i < to; ++i) s.push_back(i);
  return s;
}

// Sectors 1 to 32 are charged even for an empty list. In {40, 2000, 40} two distinct sectors make
// 34 slots; cylinder 1 costs 18 ms, and the 54 steps on to cylinder 55 cost 54 * 3 + 15 = 177.
TEST(MediumLimit, UsedSectorsOnceWithTheFatAndRoot) {
  struct Case {
    const char* what;
    std::vector<uint32_t> used;
    double limit_ms;
  } cases[] = {
      {"nothing used: the FAT copies and the root", {}, 32 * kSlot},
      {"the last sector: 79 steps out", {2879}, 33 * kSlot + 79 * 3 + 15},
      {"repeats once, each cylinder reached once", {40, 2000, 40}, 34 * kSlot + 18 + 54 * 3 + 15},
      {"the whole data area", Range(33, 2880), 2879 * kSlot + 79 * 18},
  };
  for (const Case& c : cases) EXPECT_NEAR(rig::MediumLimitMs(c.used), c.limit_ms, 1e-6) << c.what;
}

// Any order the drive is given costs it at least the limit; track after
// track loses most of a turn at each new cylinder, which the limit leaves
// out.
TEST(MediumLimit, NoOrderOfWritesBeatsIt) {
  const std::vector<uint32_t> all = Range(1, 2880);
  const double limit = rig::MediumLimitMs(all);

  rig::DriveModel by_tracks;
  double tracks_ms = by_tracks.Transfer(true, 1, 17);
  for (uint32_t track = 1; track < 160; ++track) tracks_ms += by_tracks.Transfer(true, track * 18, 18);
  // On cylinder 0 the wait for slot 1 fills up the first of two turns. The total is 47800 ms,
  // against a limit of about 33411.
  EXPECT_NEAR(tracks_ms, 400 + 79 * (18 + 182 + 400), 1e-6);
  EXPECT_GT(tracks_ms, limit);

  const std::vector<uint32_t> shuffled = [&] {
    std::vector<uint32_t> s = all;
    std::shuffle(s.begin(), s.end(), std::mt19937(29));
    return s;
  }();
  for (const std::vector<uint32_t>* order : {&all, &shuffled}) {
    rig::DriveModel model;
    double ms = 0;
    for (uint32_t s : *order) ms += model.Transfer(true, s, 1);
    EXPECT_GE(ms, limit);
  }
}

// A 1.44M FAT12 image's boot sector and first FAT, entries set as given.
std::vector<uint8_t> Image(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  std::vector<uint8_t> image(2880 * 512, 0);
  const uint8_t bpb[] = {0, 2, 1, 1, 0, 2, 224, 0, 0x40, 0x0B, 0xF0, 9, 0};  // from offset 11
  std::copy(std::begin(bpb), std::end(bpb), image.begin() + 11);
  for (auto [cluster, value] : entries) {
    // Two 12-bit entries share three bytes, so each write keeps the neighbour's half of the middle
    // one. Clusters 2 and 3 with values 3 and 0xFFF start at bytes 515 and 516 and give 03 F0 FF.
    // A value above 0xFFF would spill into the neighbour.
    size_t at = 512 + cluster + cluster / 2;
    if (cluster % 2) {
      image[at] = static_cast<uint8_t>((image[at] & 0x0F) | (value & 0x0F) << 4);
      image[at + 1] = static_cast<uint8_t>(value >> 4);
    } else {
      image[at] = static_cast<uint8_t>(value);
      image[at + 1] = static_cast<uint8_t>((image[at + 1] & 0xF0) | value >> 8);
    }
  }
  return image;
}

TEST(ImageSectors, ClustersInUseNeitherFreeNorBad) {
  std::vector<uint32_t> used;
  // A file of clusters 2 and 3, a bad cluster 5, a file of cluster 10 and
  // one of cluster 2848, the last: data sectors start at 33.
  ASSERT_TRUE(rig::UsedDataSectors(Image({{2, 3}, {3, 0xFFF}, {5, 0xFF7}, {10, 0xFFF}, {2848, 0xFFF}}), used));
  // A cluster's sector is 33 + cluster - 2, so 10 gives 41 and 2848 gives 2879; cluster 5 would be
  // 36 and stays out.
  EXPECT_EQ(used, (std::vector<uint32_t>{33, 34, 41, 2879}));

  struct Bad {
    const char* what;
    std::vector<uint8_t> image;
  } bad[] = {{"all zeros", std::vector<uint8_t>(2880 * 512, 0)}, {"cut short", Image({})}, {"4096-byte sectors", Image({})}};
  bad[1].image.resize(100 * 512);
  // The sector size is stored low byte first at offset 11, so 16 in its high byte makes 4096.
  bad[2].image[12] = 16;
  for (const Bad& b : bad) EXPECT_FALSE(rig::UsedDataSectors(b.image, used)) << b.what;
}

TEST(FaultCommands, LinesAndWhatTheyMean) {
  using C = rig::Command;
  struct Case {
    const char* line;
    bool ok;
    C::Verb verb;
    C::Kind kind;
    std::vector<uint32_t> sectors;
  } cases[] = {
      {"bad read 200-203", true, C::kBad, C::kRead, {200, 201, 202, 203}},
      {"  bad write 7,9-10\n", true, C::kBad, C::kWrite, {7, 9, 10}},
      {"bad both 0", true, C::kBad, C::kBoth, {0}},
      {"bad differ 5759", true, C::kBad, C::kDiffer, {5759}},
      {"good 1-2", true, C::kGood, C::kAny, {1, 2}},
      {"good write 300", true, C::kGood, C::kWrite, {300}},
      {"good", true, C::kGood, C::kAny, {}},
      {"good differ", false, C::kGood, C::kDiffer, {}},
      {"die-at 250", true, C::kDieAt, C::kRead, {250}},
      {"reset-counts", true, C::kResetCounts, C::kRead, {}},
      {"bad read", false, C::kBad, C::kRead, {}},
      {"bad sideways 3", false, C::kBad, C::kRead, {}},
      {"bad read 9-3", false, C::kBad, C::kRead, {}},
      {"bad read 5760", false, C::kBad, C::kRead, {}},
      {"bad read 1,,2", false, C::kBad, C::kRead, {}},
      {"bad read -1", false, C::kBad, C::kRead, {}},
      {"die-at", false, C::kDieAt, C::kRead, {}},
      {"slow maybe", false, C::kSlow, C::kRead, {}},
      {"format", false, C::kBad, C::kRead, {}},
  };
  for (const Case& c : cases) {
    C command;
    std::string why;
    ASSERT_EQ(rig::ParseCommand(c.line, command, why), c.ok) << c.line;
    // A refused line must give a reason; the rest of its row is filler and is not compared.
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.line;
      continue;
    }
    EXPECT_EQ(command.verb, c.verb) << c.line;
    // For the other verbs the table's kind is filler.
    if (c.verb == C::kBad || c.verb == C::kGood) {
      EXPECT_EQ(command.kind, c.kind) << c.line;
    }
    EXPECT_EQ(command.sectors, c.sectors) << c.line;
  }
  C medium;
  std::string why;
  ASSERT_TRUE(rig::ParseCommand("medium /tmp/other disk.img", medium, why));
  EXPECT_EQ(medium.path, "/tmp/other disk.img");
}

TEST(FaultCommands, FaultsBySectorAndKind) {
  rig::SectorFaults faults;
  rig::Command command;
  std::string why;
  for (const char* line :
       {"bad read 10-12", "bad write 20", "bad both 30-31", "bad differ 40", "good 11,31", "good write 30"}) {
    // The same command object is parsed into each time, so a parse must replace the old sectors:
    // if 10-12 lingered into "bad write 20", the write of 10+3 below would fail.
    ASSERT_TRUE(rig::ParseCommand(line, command, why)) << line;
    rig::ApplyFaults(command, faults);
  }
  struct Case {
    bool writing;
    uint32_t first, count;
    std::optional<uint32_t> fails_at;
  } cases[] = {
      {false, 0, 10, std::nullopt}, {false, 5, 6, 10},           {false, 11, 1, std::nullopt}, {false, 11, 2, 12},
      {true, 10, 3, std::nullopt},  {true, 20, 1, 20},           {false, 20, 1, std::nullopt}, {false, 30, 2, 30},
      {true, 29, 5, std::nullopt},  {false, 30, 1, 30},          {true, 40, 1, std::nullopt},
  };
  // Left after the commands are read faults at 10, 12 and 30 and a write fault at 20. A range ends
  // before first + count: reading 0+10 misses sector 10, 5+6 reaches it. A sector that differs
  // fails no write.
  for (const Case& c : cases)
    EXPECT_EQ(faults.FirstFailing(c.writing, c.first, c.count), c.fails_at)
        << (c.writing ? "write " : "read ") << c.first << "+" << c.count;
  EXPECT_TRUE(faults.Differs(40));
  // Without sectors, "good" clears every fault of every kind, the differing sector 40 included.
  ASSERT_TRUE(rig::ParseCommand("good", command, why));
  rig::ApplyFaults(command, faults);
  EXPECT_TRUE(faults.Empty());
}

}  // namespace
