// Disk changers for the tests: the emulated changer with one answer
// changed, and changers of disks (or images) the test holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/disk_changer.h"
#include "platform/drives/image_drive.h"
#include "platform/fat12/fat12.h"
#include "tests/doubles/mem_drive.h"

// A changer whose free-space query fails once, as a drive that is not
// ready for a moment.
class FlakyChanger : public plat::MemDiskChanger {
 public:
  using MemDiskChanger::MemDiskChanger;
  int GetFreeSpace(dos::FreeSpace& space) override {
    if (fail_on_call_ == ++calls_) return dos::kNotReady;
    return MemDiskChanger::GetFreeSpace(space);
  }
  int fail_on_call_ = 0, calls_ = 0;
};

// A changer the user feeds: it puts in its disks in the order given and
// cannot be told where to start (as a diskette drive).
class FedByHand : public plat::MemDiskChanger {
 public:
  using MemDiskChanger::MemDiskChanger;
  int StartAt(const std::string&) override { return dos::kInvalidFunction; }
};

// A diskette drive writes a disk's FAT and directory at its flush: a line
// must not say a file is on the disk before the flush has put it there.
class DisksWrittenAtTheFlush : public plat::MemDiskChanger {
 public:
  using MemDiskChanger::MemDiskChanger;
  bool ClosedFilesWaitForFlush() override { return true; }
  // What the disk holds goes to it at the flush, which a write-protected
  // disk refuses.
  int Flush() override { return DiskWriteProtected() ? dos::kWriteProtect : MemDiskChanger::Flush(); }
};

// A drive whose disks the test holds: a changer puts them in one after
// another (a missing one, nullptr, is reported as not there, the end of
// the list as the end of the disks); a drive that asks has in it whatever
// the test put in last.
class HeldDisksDrive : public plat::DiskChanger {
 public:
  explicit HeldDisksDrive(bool changer) : changer_(changer) {}
  bool changer() const { return changer_; }
  std::vector<std::shared_ptr<plat::MemDrive>> disks;
  std::shared_ptr<plat::MemDrive> in;  // the disk in the drive when it asks

  int ResetDisk() override {
    if (!changer_) return in ? dos::kOk : dos::kNotReady;
    ++number_;
    current_ = static_cast<size_t>(number_) <= disks.size() ? disks[number_ - 1].get() : nullptr;
    return current_ ? dos::kOk : dos::kFileNotFound;
  }
  std::string MediumName() override {
    return changer_ ? plat::ChangerDiskName(number_, ".IMG") : "";
  }

 protected:
  dos::Drive* Current() override { return changer_ ? current_ : in.get(); }

 private:
  bool changer_;
  int number_ = 0;
  dos::Drive* current_ = nullptr;
};

// A changer of FAT12 images the test holds as bytes, each read as a
// restore reads a disk, whatever it holds (a missing one, an empty vector,
// is not there).
class HeldImagesDrive : public plat::DiskChanger {
 public:
  std::vector<std::vector<uint8_t>> images;

  int ResetDisk() override {
    inserted_.reset();
    ++number_;
    if (static_cast<size_t>(number_) > images.size() || images[number_ - 1].empty()) return dos::kFileNotFound;
    return plat::ImageDrive::OnDeviceForReading(std::make_unique<plat::fat12::MemoryDevice>(images[number_ - 1]),
                                                inserted_);
  }
  std::string MediumName() override { return plat::ChangerDiskName(number_, ".IMG"); }

 protected:
  dos::Drive* Current() override { return inserted_.get(); }

 private:
  int number_ = 0;
  std::unique_ptr<plat::ImageDrive> inserted_;
};
