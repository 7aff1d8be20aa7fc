// What a real 1.44M diskette drive would spend on each request the rig's
// diskette gets: one head carriage, stepped a cylinder at a time, over a
// medium that turns whether it is read or not.
//
// The medium: 80 cylinders, 2 heads, 18 sectors of 512 bytes a track;
// sector s (from 0) lies on cylinder s / 36, head (s / 18) % 2, in slot
// s % 18 of its track. The drive:
//   - turns at 300 rpm: a revolution is 200 ms, so a sector's slot passes
//     under the head in 200 / 18 = 11.11 ms, and a whole track of 18
//     sectors is read or written in one revolution;
//   - steps the head 3 ms a cylinder, and lets it settle 15 ms after a
//     step: cylinder 0 to 79 costs 79 x 3 + 15 = 252 ms; a change of head
//     on the same cylinder costs nothing;
//   - starts a sector only at the start of its slot (where the gap before
//     its ID field begins), or at most kGraceMs after it: a request that
//     comes later waits for the next turn.
// The angle of the medium is the model's clock modulo a revolution; the
// clock starts at 0 with the head on cylinder 0 and advances by what the
// drive spends and by the time the host lets pass between requests
// (Idle), during which the medium turns on.
//
// A request for n sectors from s on one track costs
//   seek    |c - c_now| x 3 + 15 ms when it is on another cylinder c,
//   wait    until slot s % 18 comes round,
//   data    n x 11.11 ms,
// and one that crosses a track boundary pays the same again from slot 0 of
// the next track. Example, from the start: sector 36 (cylinder 1) costs
// 18 ms of seek; the medium has turned 18 ms past slot 0, so the wait is
// 200 - 18 = 182 ms; 11.11 ms of data: 211.11 ms. Sectors 0 to 35 at once
// cost 2 x 200 = 400 ms: both tracks of cylinder 0 in two revolutions.
//
// The medium's limit for a set of used sectors is the least any order of
// writes can spend on them: every used sector written once (11.11 ms
// each, track by track, no wait for the medium to turn), plus the FAT
// copies and the root directory (sectors 1 to 32 of a 1.44M diskette)
// once, with the head stepped from cylinder 0 outwards through each
// cylinder that holds any of them once (3 ms a cylinder, 15 ms to settle
// at each). A 1.44M diskette filled from sector 1 to its end:
// 2879 x 11.11 + 79 x (3 + 15) = 33,411 ms. An order that writes track
// after track still waits at each new cylinder for slot 0 (the 18 ms of
// seek take it past), about 182 ms more each.
#pragma once

#include <cstdint>
#include <vector>

namespace rig {

constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kSectorsPerTrack = 18;
constexpr uint32_t kHeads = 2;
constexpr uint32_t kCylinders = 80;
constexpr uint32_t kSectorsPerCylinder = kSectorsPerTrack * kHeads;
constexpr uint32_t kDisketteSectors = kSectorsPerCylinder * kCylinders;  // 2880, 1,474,560 bytes

constexpr double kStepMs = 3;
constexpr double kSettleMs = 15;
constexpr double kRevolutionMs = 200;  // 300 rpm
constexpr double kSlotMs = kRevolutionMs / kSectorsPerTrack;
// How late after a slot's start a request may come and still get that
// sector: the gap before the sector's ID field, some 80 bytes of 16 us
// each at 500 kbit/s, rounded down. A host that sends the next request at
// once (tens of microseconds later) keeps up with the medium.
constexpr double kGraceMs = 1;

// The sectors of the FAT copies and the root directory of a 1.44M
// diskette: 1 to 18 the two FATs of 9 sectors, 19 to 32 the 224 entries.
constexpr uint32_t kFirstFatSector = 1;
constexpr uint32_t kEndOfRootSector = 33;

uint32_t CylinderOf(uint32_t sector);

// What the drive did since the start (or the last ResetCounts).
struct DriveCounts {
  uint64_t requests = 0;         // reads and writes, failed ones too
  uint64_t reads = 0, writes = 0, flushes = 0;
  uint64_t sectors_read = 0, sectors_written = 0;  // the sectors the drive passed over for them
  uint64_t seeks = 0;            // moves of the head to another cylinder
  uint64_t cylinders_stepped = 0;
  double seek_ms = 0;            // stepping and settling
  double wait_ms = 0;            // waiting for a sector to come round
  double data_ms = 0;            // sectors passing under the head
  double BusyMs() const { return seek_ms + wait_ms + data_ms; }
  // The turns of the medium while the drive was busy.
  double Revolutions() const { return BusyMs() / kRevolutionMs; }
};

class DriveModel {
 public:
  // Time the host lets pass between requests; the head stays where it is.
  void Idle(double ms);
  // A read or a write of count sectors from first; returns the time the
  // drive spends on it. A failing request is passed for as far as the
  // drive went (up to and including the sector that failed).
  double Transfer(bool writing, uint32_t first, uint32_t count);
  // A flush costs nothing: the drive has no cache.
  void Flush() { ++counts_.flushes; }

  const DriveCounts& Counts() const { return counts_; }
  void ResetCounts() { counts_ = {}; }
  double ClockMs() const { return clock_ms_; }
  uint32_t Cylinder() const { return cylinder_; }

 private:
  // One run of sectors on one track.
  void OnTrack(uint32_t first, uint32_t count);

  DriveCounts counts_;
  double clock_ms_ = 0;
  uint32_t cylinder_ = 0;
};

// The medium's limit, as above, for the used sectors given (any order,
// repeats counted once); the FAT and root sectors are added to them.
double MediumLimitMs(const std::vector<uint32_t>& used_sectors);

}  // namespace rig
