// A disk changer whose disks are the folders DIR/DISK001, DIR/DISK002, ...
// Each reset of the drive (one per readiness check) takes out the disk in
// the drive and inserts the next: an existing folder is used as it is, a
// missing one is made (DIR too). Before the first reset the drive is empty.
// A DISKnnn that is a symbolic link is not a disk: the drive is not ready.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/drives/diskette_formats.h"
#include "platform/drives/host_drive.h"

namespace plat {

class FolderChanger : public dos::Drive {
 public:
  FolderChanger(std::string directory, const DisketteFormat& format);

  int DiskNumber() const { return static_cast<int>(disks_.size()); }  // 0 = none yet
  std::string DiskPath(int number) const;  // DIR/DISKnnn

  int List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) override;
  int Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) override;
  int Create(const dos::Path& path, std::unique_ptr<dos::File>& file) override;
  int Delete(const dos::Path& path) override;
  int GetFreeSpace(dos::FreeSpace& space) override;
  int GetDriveData(dos::DriveData& data) override;
  int ResetDisk() override;
  int VerifySector() override;
  int Flush() override;
  int Stamp(const dos::Path& path, dos::HostStamp& stamp) override;
  void MediumStamps(std::vector<dos::HostStamp>& media) override;
  int Confirm(const dos::Path& path, uint32_t size_bytes) override;
  int ReadBack(const dos::Path& path, std::vector<uint8_t>& bytes) override;
  std::string MediumName() override;
  int HostName(const dos::Path& path, std::string& name) override;

 private:
  HostDrive* Current() { return disks_.empty() ? nullptr : disks_.back().get(); }
  std::string directory_;
  DisketteFormat format_;
  // Every disk inserted so far: a file left open across a change still has
  // its disk.
  std::vector<std::unique_ptr<HostDrive>> disks_;
};

}  // namespace plat
