// A disk changer whose disks are the folders DIR/DISK001, DIR/DISK002, ...
// Each reset of the drive (one per readiness check) takes out the disk in
// the drive and inserts the next: an existing folder is used as it is, a
// missing one is made (DIR too). Before the first reset the drive is empty.
// A DISKnnn that is a symbolic link is not a disk: the drive is not ready.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/drives/disk_changer.h"
#include "platform/fat12/diskette_formats.h"
#include "platform/drives/host/host_drive.h"

namespace plat {

class FolderChanger : public DiskChanger {
 public:
  FolderChanger(std::string directory, const DisketteFormat& format);

  // The number of the disk in the drive (0 = none yet).
  int DiskNumber() const { return first_number_ - 1 + static_cast<int>(disks_.size()); }
  std::string DiskPath(int number) const;  // DIR/DISKnnn

  int ResetDisk() override;
  int StartAt(const std::string& medium) override;

 private:
  dos::Drive* Current() override { return disks_.empty() ? nullptr : disks_.back().get(); }
  // The reset could not make the disk at path (errno error): returns rc.
  int CannotMake(const std::string& path, int rc, int error);
  std::string directory_;
  DisketteFormat format_;
  // Every disk inserted so far: a file left open across a change still has
  // its disk.
  std::vector<std::unique_ptr<HostDrive>> disks_;
  int first_number_ = 1;  // of disks_[0]
};

}  // namespace plat
