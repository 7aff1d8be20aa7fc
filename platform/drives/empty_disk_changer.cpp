/*
 * Provides a changer whose disks exist only in memory: each ResetDisk drops the last disk, formats
 * the next and opens it as an image drive.
 */
#include "platform/drives/empty_disk_changer.h"

#include "platform/drives/disk_changer.h"
#include "platform/drives/image_drive.h"
#include "platform/fat12/fat12.h"

namespace plat {

namespace {

class EmptyDiskChanger : public DiskChanger {
 public:
  explicit EmptyDiskChanger(const DisketteFormat& format) : format_(format) {}

  int ResetDisk() override {
    inserted_.reset();
    // Its files are zeros: only its system area and folders take memory.
    auto device = std::make_unique<fat12::SparseMemoryDevice>(fat12::FormatSystemArea(format_, ++disk_number_),
                                                              uint64_t{format_.total_sectors} * fat12::kSectorBytes);
    return ImageDrive::OnDevice(std::move(device), {}, inserted_);
  }
  // Unlike in the base class, flushing an empty drive succeeds here, as there is nothing to write.
  int Flush() override { return inserted_ ? inserted_->Flush() : dos::kOk; }

 protected:
  dos::Drive* Current() override { return inserted_.get(); }

 private:
  DisketteFormat format_;
  // Raised before each format, so the first disk is made with number 1.
  uint32_t disk_number_ = 0;
  std::unique_ptr<ImageDrive> inserted_;
};

}  // namespace

std::unique_ptr<dos::Drive> MakeEmptyDiskChanger(const DisketteFormat& format) {
  return std::make_unique<EmptyDiskChanger>(format);
}

}  // namespace plat
