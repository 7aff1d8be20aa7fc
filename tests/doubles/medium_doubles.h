// Media and block devices for the tests, held in memory: diskettes a
// device drive opens (one with faults to inject, one that stays in), and a
// device that keeps every write a volume makes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/device_drive.h"
#include "platform/fat12/fat12.h"

// The sectors of an old diskette that fail, as the rig's diskette serves
// them: a request that covers a bad sector fails whole (a write has put
// the sectors before it, as a drive does), a sector that differs keeps
// other bytes than were written (its first byte inverted), and a dead
// drive (its server, its cable gone) fails every request. Requests and
// the ones that failed are counted.
struct SectorFaults {
  using Bytes = std::vector<uint8_t>;
  std::set<uint32_t> bad_reads, bad_writes, differs;
  bool dead = false;
  int requests = 0, failed = 0;

  // Sectors first to last, every one of them bad for writing (and, with
  // both, for reading).
  void BadWrites(uint32_t first, uint32_t last, bool both = false) {
    for (uint32_t s = first; s <= last; ++s) {
      bad_writes.insert(s);
      if (both) bad_reads.insert(s);
    }
  }
  int Read(const Bytes& medium, uint64_t offset, void* buffer, size_t count) {
    ++requests;
    if (dead || offset + count > medium.size() || Hits(bad_reads, offset, count)) return Fail(dos::kReadFault);
    std::memcpy(buffer, medium.data() + offset, count);
    return dos::kOk;
  }
  int Write(Bytes& medium, uint64_t offset, const void* buffer, size_t count) {
    ++requests;
    if (dead || offset + count > medium.size()) return Fail(dos::kWriteFault);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint64_t s = offset / 512; s * 512 < offset + count; ++s) {
      if (bad_writes.count(static_cast<uint32_t>(s)) != 0) {
        const uint64_t upto = std::max(offset, s * 512);
        std::memcpy(medium.data() + offset, bytes, upto - offset);
        return Fail(dos::kWriteFault);
      }
    }
    std::memcpy(medium.data() + offset, bytes, count);
    for (uint64_t s = offset / 512; s * 512 < offset + count; ++s)
      if (differs.count(static_cast<uint32_t>(s)) != 0 && s * 512 >= offset) medium[s * 512] ^= 0xFF;
    return dos::kOk;
  }

 private:
  static bool Hits(const std::set<uint32_t>& sectors, uint64_t offset, size_t count) {
    auto at = sectors.lower_bound(static_cast<uint32_t>(offset / 512));
    return at != sectors.end() && uint64_t{*at} * 512 < offset + count;
  }
  int Fail(int rc) {
    ++failed;
    return rc;
  }
};

// An image in memory on a medium with sector faults, past no cache.
class FaultyDevice : public plat::fat12::BlockDevice {
 public:
  explicit FaultyDevice(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  uint64_t SizeBytes() const override { return bytes.size(); }
  int Read(uint64_t offset, void* buffer, size_t count) override { return faults.Read(bytes, offset, buffer, count); }
  int Write(uint64_t offset, const void* buffer, size_t count) override {
    return faults.Write(bytes, offset, buffer, count);
  }
  int ReadMedium(uint64_t offset, void* buffer, size_t count) override { return Read(offset, buffer, count); }
  bool SectorsOfItsOwn() const override { return own_sectors; }

  std::vector<uint8_t> bytes;
  SectorFaults faults;
  bool own_sectors = true;  // false: an image file's, which never go bad
};

// A diskette drive of the device kind: the medium in it, faults to inject,
// and counts of what the drive did with it (FakeMedium is what it opens).
struct FakeDrive {
  using Bytes = std::vector<uint8_t>;
  Bytes medium;            // the medium's bytes; empty: a drive with nothing in
  int open_error = 0;      // the DOS code an open fails with (21: no medium)
  bool write_protected = false;
  SectorFaults faults;  // of the medium, sector by sector
  uint64_t identity = 0x0700;
  int opens = 0;      // opens so far
  int open_now = 0;   // opens not yet closed
  int reads = 0;
  // Reads past the host's caches (the read-backs of a verify), and what
  // happens to the medium before each; without a way past the caches such
  // a read is refused as the default refuses it.
  int medium_reads = 0;
  std::function<void(Bytes& medium)> before_medium_read;
  bool no_way_past_caches = false;
  // Called after each write has reached the medium (where a test changes
  // the diskette while the device is open).
  std::function<void(uint64_t offset, size_t count, Bytes& medium)> after_write;

  // How the device drive opens the medium in it.
  plat::MediumOpener Opener();
};

class FakeMedium : public plat::Medium {
 public:
  explicit FakeMedium(FakeDrive& drive) : drive_(drive) {
    ++drive_.opens;
    ++drive_.open_now;
  }
  ~FakeMedium() override { --drive_.open_now; }
  uint64_t SizeBytes() const override { return drive_.medium.size(); }
  bool ReadOnly() const override { return drive_.write_protected; }
  uint64_t Identity() const override { return drive_.identity; }
  int Read(uint64_t offset, void* buffer, size_t count) override {
    ++drive_.reads;
    return drive_.faults.Read(drive_.medium, offset, buffer, count);
  }
  int Write(uint64_t offset, const void* buffer, size_t count) override {
    if (drive_.write_protected) return dos::kWriteProtect;
    int rc = drive_.faults.Write(drive_.medium, offset, buffer, count);
    if (rc == dos::kOk && drive_.after_write) drive_.after_write(offset, count, drive_.medium);
    return rc;
  }
  int ReadMedium(uint64_t offset, void* buffer, size_t count) override {
    if (drive_.no_way_past_caches) return plat::Medium::ReadMedium(offset, buffer, count);
    ++drive_.medium_reads;
    if (drive_.before_medium_read) drive_.before_medium_read(drive_.medium);
    return Read(offset, buffer, count);
  }

 private:
  FakeDrive& drive_;
};

inline plat::MediumOpener FakeDrive::Opener() {
  return [this](std::unique_ptr<plat::Medium>& m) {
    if (open_error != 0) return open_error;
    m = std::make_unique<FakeMedium>(*this);
    return static_cast<int>(dos::kOk);
  };
}

// A diskette in a drive, held in memory: it stays in, prompt after prompt.
class HeldMedium : public plat::Medium {
 public:
  explicit HeldMedium(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint64_t SizeBytes() const override { return bytes_.size(); }
  uint64_t Identity() const override { return 0x0701; }
  int Read(uint64_t offset, void* buffer, size_t count) override {
    if (offset + count > bytes_.size()) return dos::kReadFault;
    std::memcpy(buffer, bytes_.data() + offset, count);
    return dos::kOk;
  }
  int Write(uint64_t offset, const void* buffer, size_t count) override {
    if (offset + count > bytes_.size()) return dos::kWriteFault;
    std::memcpy(bytes_.data() + offset, buffer, count);
    return dos::kOk;
  }
  int ReadMedium(uint64_t offset, void* buffer, size_t count) override { return Read(offset, buffer, count); }

 private:
  std::vector<uint8_t>& bytes_;
};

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
