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
    auto device = std::make_unique<fat12::MemoryDevice>(fat12::FormatImage(format_, ++disk_number_));
    return ImageDrive::OnDevice(std::move(device), {}, inserted_);
  }
  int Flush() override { return inserted_ ? inserted_->Flush() : dos::kOk; }

 protected:
  dos::Drive* Current() override { return inserted_.get(); }

 private:
  DisketteFormat format_;
  uint32_t disk_number_ = 0;
  std::unique_ptr<ImageDrive> inserted_;
};

}  // namespace

std::unique_ptr<dos::Drive> MakeEmptyDiskChanger(const DisketteFormat& format) {
  return std::make_unique<EmptyDiskChanger>(format);
}

}  // namespace plat
