#include "tests/rigs/diskette/drive_model.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace rig {

uint32_t CylinderOf(uint32_t sector) { return sector / kSectorsPerCylinder; }

void DriveModel::Idle(double ms) {
  if (ms > 0) clock_ms_ += ms;
}

double DriveModel::Transfer(bool writing, uint32_t first, uint32_t count) {
  ++counts_.requests;
  ++(writing ? counts_.writes : counts_.reads);
  (writing ? counts_.sectors_written : counts_.sectors_read) += count;
  const double start = clock_ms_;
  while (count > 0) {
    uint32_t on_track = std::min(count, kSectorsPerTrack - first % kSectorsPerTrack);
    OnTrack(first, on_track);
    first += on_track;
    count -= on_track;
  }
  return clock_ms_ - start;
}

void DriveModel::OnTrack(uint32_t first, uint32_t count) {
  const uint32_t cylinder = CylinderOf(first);
  if (cylinder != cylinder_) {
    uint32_t steps = cylinder > cylinder_ ? cylinder - cylinder_ : cylinder_ - cylinder;
    double seek = steps * kStepMs + kSettleMs;
    ++counts_.seeks;
    counts_.cylinders_stepped += steps;
    counts_.seek_ms += seek;
    clock_ms_ += seek;
    cylinder_ = cylinder;
  }
  // How far the medium has turned past the start of the first sector's
  // slot. Within the grace the sector is caught, and its data still ends
  // where its slot ends: the medium, not the request, sets that moment.
  const double slot_start = (first % kSectorsPerTrack) * kSlotMs;
  double late = std::fmod(std::fmod(clock_ms_, kRevolutionMs) - slot_start + kRevolutionMs, kRevolutionMs);
  double wait = late <= kGraceMs ? -late : kRevolutionMs - late;
  double data = count * kSlotMs;
  if (wait < 0) {
    data += wait;
    wait = 0;
  }
  counts_.wait_ms += wait;
  counts_.data_ms += data;
  clock_ms_ += wait + data;
}

double MediumLimitMs(const std::vector<uint32_t>& used_sectors) {
  std::set<uint32_t> sectors(used_sectors.begin(), used_sectors.end());
  for (uint32_t s = kFirstFatSector; s < kEndOfRootSector; ++s) sectors.insert(s);
  double ms = 0;
  uint32_t cylinder = 0;
  for (uint32_t s : sectors) {
    if (CylinderOf(s) != cylinder) {
      ms += (CylinderOf(s) - cylinder) * kStepMs + kSettleMs;
      cylinder = CylinderOf(s);
    }
    ms += kSlotMs;
  }
  return ms;
}

}  // namespace rig
