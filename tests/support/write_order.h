// What a volume's writes do to a device, and in which order: a device that
// keeps every write and sync, and what fsck.fat makes of an image cut off
// somewhere along them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/fat12/fat12.h"
#include "tests/support/host_files.h"

// Keeps every write and sync the volume makes, in order.
class RecordingDevice : public plat::fat12::MemoryDevice {
 public:
  struct Op {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;  // (the device's Bytes() hides the alias here)
    bool sync = false;
  };
  using plat::fat12::MemoryDevice::MemoryDevice;
  int Write(uint64_t offset, const void* buffer, size_t count) override {
    auto* p = static_cast<const uint8_t*>(buffer);
    log.push_back({offset, std::vector<uint8_t>(p, p + count), false});
    return plat::fat12::MemoryDevice::Write(offset, buffer, count);
  }
  int Sync() override {
    log.push_back({0, {}, true});
    return dos::kOk;
  }
  // As an image file's page cache takes writes, when cached is set.
  bool CachedWrites() const override { return cached; }
  // The log as letters: D file data, S a subdirectory's cluster (those of
  // `folders`), F FAT (one letter per write, which may hold both copies), R
  // root directory, | sync.
  std::string Letters(const plat::fat12::Volume& v, const std::set<uint16_t>& folders = {}) const {
    const plat::fat12::BootSector& b = v.Boot();
    const uint64_t root = (uint64_t{b.reserved_sectors} + uint64_t{b.fat_count} * b.fat_sectors) * 512;
    std::string out;
    for (const Op& op : log) {
      if (op.sync) {
        out += '|';
      } else if (op.offset >= v.SystemAreaBytes()) {
        uint64_t cluster = (op.offset - v.SystemAreaBytes()) / v.ClusterBytes() + 2;
        out += folders.count(static_cast<uint16_t>(cluster)) ? 'S' : 'D';
      } else {
        out += op.offset >= root ? 'R' : 'F';
      }
    }
    return out;
  }
  std::vector<Op> log;
  bool cached = false;
};

// What fsck.fat -n finds wrong with an image, less the clusters that no
// entry reaches ("Reclaimed ... unused clusters"), which a cut-off write may
// leave and which lose nothing.
inline std::string FsckComplaints(const std::string& image) {
  Shell r = Sh("fsck.fat -n '" + image + "'");
  std::string complaints;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? r.out.size() : end + 1;
    // Cut off between the FAT copies: the first already holds the change,
    // and fsck.fat goes by it.
    if (line == "FATs differ but appear to be intact." || line == "  Using first FAT.") continue;
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind("Reclaimed ", 0) == 0 ||
        line == "Leaving filesystem unchanged." || line.find(" files, ") != std::string::npos ||
        line == "Starting check/repair pass." || line == "Starting verification pass.")
      continue;
    complaints += line + "\n";
  }
  return complaints;
}
