// Diskette images with files on them, as another program or an earlier run
// left them, made with the program's own FAT12 code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/drives/device_drive.h"
#include "platform/fat12/diskette_formats.h"
#include "platform/fat12/fat12.h"

// Builds a formatted image in memory, puts the files on it through the FAT12 volume code, and
// lends such bytes to a drive as a medium. Each file is created, written from offset 0 and closed
// in list order, and the volume is synced before the bytes are taken. HeldMedium then works
// directly on the caller's vector, so a test can look there for what was written.
inline std::vector<uint8_t> ImageWithFiles(const plat::DisketteFormat& format, uint32_t serial,
                                           const std::vector<std::pair<std::string, std::string>>& files) {
  plat::fat12::MemoryDevice device(plat::fat12::FormatImage(format, serial));
  std::unique_ptr<plat::fat12::Volume> v;
  EXPECT_EQ(plat::fat12::Volume::Open(device, nullptr, v), dos::kOk);
  for (const auto& [name, data] : files) {
    plat::fat12::Entry e;
    uint32_t put = 0;
    EXPECT_EQ(v->Create(name, e), dos::kOk) << name;
    EXPECT_EQ(v->Write(e.slot, 0, data.data(), static_cast<uint32_t>(data.size()), put), dos::kOk) << name;
    EXPECT_EQ(v->Close(e.slot), dos::kOk) << name;
  }
  EXPECT_EQ(v->Sync(), dos::kOk);
  return device.Bytes();
}

// A diskette in a drive, held in memory: it stays in, prompt after prompt.
class HeldMedium : public plat::Medium {
 public:
  // Keeps a reference, not a copy: the vector must outlive the medium.
  explicit HeldMedium(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint64_t SizeBytes() const override { return bytes_.size(); }
  uint64_t Identity() const override { return 0x0701; }
  int Read(uint64_t offset, void* buffer, size_t count) override {
    // A range past the end fails whole, with nothing copied; one that ends exactly at the last
    // byte passes.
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
