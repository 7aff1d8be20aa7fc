// A drive whose disks come and go: every call goes to the disk in the drive,
// and with none in, the drive is not ready. A changer says which disk is in
// and how the next one goes in (ResetDisk); what a disk can do, it does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace plat {

// A changer's disks are DISK001, DISK002, ..., each name followed by the
// suffix of the changer's kind (".IMG" for images, "" for folders): the
// name of disk n, and the n of a name of three digits ("DISK005.IMG" with
// ".IMG" is 5; 0 for any other name, "DISK05.IMG" or "disk005.img" among
// them).
std::string ChangerDiskName(int number, const std::string& suffix);
int ChangerDiskNumber(const std::string& medium, const std::string& suffix);

// How a changer names its disks: disk n (1 for the first) is `prefix`, the
// number first + n - 1 in `digits` digits, and `suffix`. The names above
// are {"DISK", 3, 1, suffix}; a USB floppy emulator's indexed mode counts
// its images from 0 in four digits: DSKA0000.IMG, DSKA0001.IMG, ...
struct ChangerNaming {
  std::string prefix;
  int digits = 3;
  int first = 1;
  std::string suffix;
};
ChangerNaming DiskNaming(const std::string& suffix);
// The name of disk n, and the n of a name (0 for any name that is none of
// these: other digits, other case, another prefix or suffix).
std::string ChangerDiskName(int number, const ChangerNaming& naming);
int ChangerDiskNumber(const std::string& medium, const ChangerNaming& naming);

class DiskChanger : public dos::Drive {
 public:
  int List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) override;
  int Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) override;
  int Create(const dos::Path& path, std::unique_ptr<dos::File>& file) override;
  int CreateNew(const dos::Path& path, std::unique_ptr<dos::File>& file) override;
  int Delete(const dos::Path& path) override;
  int GetFreeSpace(dos::FreeSpace& space) override;
  int GetDriveData(dos::DriveData& data) override;
  int VerifySector() override;
  // Why the changer could not put a disk in at its last reset, or else why
  // the disk in it is not ready.
  dos::NotReady WhyNotReady() override;
  int Flush() override;
  void LetGo() override;
  int Stamp(const dos::Path& path, dos::HostStamp& stamp) override;
  void MediumStamps(std::vector<dos::HostStamp>& media) override;
  int Confirm(const dos::Path& path, uint32_t size_bytes) override;
  int ReadBack(const dos::Path& path, std::vector<uint8_t>& bytes) override;
  void ReadBackAndCompare(const std::vector<dos::Path>& paths, const std::vector<std::span<const uint8_t>>& written,
                          std::vector<int>& results) override;
  bool ClosedFilesWaitForFlush() override;
  bool RootFull() override;
  uint32_t BadClusters() override;
  dos::UnreadSectors LastUnread() override;
  bool DiskWriteProtected() override;
  uint32_t SweepLeftovers() override;
  std::string MediumName() override;
  int HostName(const dos::Path& path, std::string& name) override;
  int MakeDirectory(const dos::Path& path) override;
  int RemoveDirectory(const dos::Path& path) override;
  int SetDirectoryDateTime(const dos::Path& path, uint16_t date, uint16_t time) override;
  int MakeDirectoryLong(const dos::Path& parent, const std::string& long_name, std::string& dos_name) override;
  int CreateLong(const dos::Path& directory, const std::string& long_name, std::string& dos_name,
                 std::unique_ptr<dos::File>& file) override;
  int CreateLongAs(const dos::Path& path, const std::string& long_name, std::unique_ptr<dos::File>& file) override;
  int FindLong(const dos::Path& directory, const std::string& long_name, dos::DirEntry& entry) override;
  int DirectoryRoom(const dos::Path& directory, dos::DirRoom& room) override;
  int DiskShortPath(const dos::Path& path, std::string& dos_path) override;
  std::string DiskVolume() override;
  int SetVolumeLabel(const std::string& label) override;

 protected:
  // The disk in the drive; nullptr before the first one goes in.
  virtual dos::Drive* Current() = 0;
  // Set by a reset that could not put the next disk in; cleared by one
  // that could.
  dos::NotReady why_not_ready_;
};

}  // namespace plat
