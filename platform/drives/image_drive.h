// Diskette image disks: a FAT12 image file (or any device that holds a
// FAT12 file system) behind dos::Drive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/fat12/diskette_formats.h"
#include "platform/dos/dos.h"
#include "platform/fat12/fat12.h"

namespace plat {

// The date and time of the machine, or of the host when no machine is set.
fat12::Stamp MachineStamp();

// One image file as a drive. A file the user may not write (or one without
// any write permission bit) is a write-protected disk.
//
// Closing a file writes its data and then, on an image file, its entry and
// the FAT (written, not synced); on a device, the entry waits. Deletes and
// the rest reach the medium at a file's Sync or the drive's Flush (one sync
// of the image), or when the disk is taken out.
class ImageDrive : public dos::Drive {
 public:
  // 0, or why the disk cannot be used: 26 (not a FAT12 image), 23 (a
  // damaged one: damage, when asked for, says how), 30, 2 ...
  static int Open(const std::string& path, fat12::Clock clock, std::unique_ptr<ImageDrive>& drive,
                  fat12::Damage* damage = nullptr);
  // The same opened for reading only, whatever the image holds: the disk
  // is write-protected, the image needs no write permission, and a file
  // whose chain is damaged fails as it is opened (23) while the others
  // are read (fat12::Volume::OpenForReading).
  static int OpenForReading(const std::string& path, std::unique_ptr<ImageDrive>& drive);
  // The same over any device that holds a FAT12 file system (a diskette in
  // a drive); the drive owns the device.
  static int OnDevice(std::unique_ptr<fat12::BlockDevice> device, fat12::Clock clock,
                      std::unique_ptr<ImageDrive>& drive, fat12::Damage* damage = nullptr);
  // The same for reading whatever the device holds, as OpenForReading;
  // unread, when given, says what of the boot sector or FAT could not be
  // read when that fails it (fat12::Volume::OpenForReading).
  static int OnDeviceForReading(std::unique_ptr<fat12::BlockDevice> device, std::unique_ptr<ImageDrive>& drive,
                                dos::UnreadSectors* unread = nullptr);
  ~ImageDrive() override;

  bool WriteProtected() const;
  const fat12::Volume& Volume() const;

  int List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) override;
  int Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) override;
  int Create(const dos::Path& path, std::unique_ptr<dos::File>& file) override;
  int CreateNew(const dos::Path& path, std::unique_ptr<dos::File>& file) override;
  int Delete(const dos::Path& path) override;
  int MakeDirectory(const dos::Path& path) override;
  int RemoveDirectory(const dos::Path& path) override;
  int SetDirectoryDateTime(const dos::Path& path, uint16_t date, uint16_t time) override;
  int MakeDirectoryLong(const dos::Path& parent, const std::string& long_name, std::string& dos_name) override;
  int CreateLong(const dos::Path& directory, const std::string& long_name, std::string& dos_name,
                 std::unique_ptr<dos::File>& file) override;
  int CreateLongAs(const dos::Path& path, const std::string& long_name, std::unique_ptr<dos::File>& file) override;
  int FindLong(const dos::Path& directory, const std::string& long_name, dos::DirEntry& entry) override;
  int DirectoryRoom(const dos::Path& directory, dos::DirRoom& room) override;
  int GetFreeSpace(dos::FreeSpace& space) override;
  int GetDriveData(dos::DriveData& data) override;
  int VerifySector() override { return dos::kOk; }
  int Flush() override;
  void MediumStamps(std::vector<dos::HostStamp>& media) override;
  int Confirm(const dos::Path& path, uint32_t size_bytes) override;
  // The file's entry, chain and data read afresh from the image (or the
  // device), past the host's page cache and the volume's own copies.
  int ReadBack(const dos::Path& path, std::vector<uint8_t>& bytes) override;
  // Many files: the FAT and directories once, the data in runs.
  void ReadBackAndCompare(const std::vector<dos::Path>& paths, const std::vector<std::span<const uint8_t>>& written,
                          std::vector<int>& results) override;
  // The image file's own name (DISK001.IMG); empty on a device.
  std::string MediumName() override;
  // The serial number in the boot sector.
  std::string DiskVolume() override;
  int SetVolumeLabel(const std::string& label) override;
  bool RootFull() override;
  uint32_t BadClusters() override;
  // Opened for reading: what the volume's last listing, search or read
  // could not read.
  dos::UnreadSectors LastUnread() override;
  bool DiskWriteProtected() override { return WriteProtected(); }
  // The clusters of lost chains, on a disk that takes writes.
  uint32_t SweepLeftovers() override;

  struct Disk;

 private:
  explicit ImageDrive(std::shared_ptr<Disk> disk);
  static int OpenImage(const std::string& path, fat12::Clock clock, bool reading_only,
                       std::unique_ptr<ImageDrive>& drive, fat12::Damage* damage);
  static int OpenFile(const std::string& path, bool reading_only, std::unique_ptr<ImageDrive>& drive,
                      const std::function<int(std::unique_ptr<fat12::BlockDevice>)>& on_device);
  int NoRoomOr(int rc, const dos::Path& path);
  std::shared_ptr<Disk> disk_;
};

}  // namespace plat
