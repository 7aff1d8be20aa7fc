// Diskette images with files on them, as another program or an earlier run
// left them, made with the program's own FAT12 code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/diskette_formats.h"
#include "platform/drives/fat12.h"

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
