// The device:PATH drive: a diskette drive the host sees as a block device
// (a USB floppy drive such as /dev/sdb, /dev/fd0, a loop device), read and
// written through the program's own FAT12 code, without mounting it.
//
// The device is opened (O_EXCL, so a mounted or busy device is not ready)
// for a readiness check, which reads the boot sector, FAT and root directory
// of the medium now in the drive afresh, and closed again at once; the disk
// that follows opens it again when a file's data or the FAT must reach it,
// and the drive's flush (before the next insert prompt and before the
// completion screen) closes it, so the diskette can be changed whenever the
// program asks for one. Reopened, the medium must still hold what the disk
// held, and while it is open its boot sector is read again before FAT or
// directory sectors go out: a medium changed behind the program's back is
// not ready, and nothing more is written to it.
//
// Not ready: no medium (the open or the first read fails with ENOMEDIUM,
// ENXIO, ENODEV or EIO, or the size is 0), a size none of the diskette
// formats has, a medium without a FAT12 file system (it is never
// formatted), a device in use. A write-protected medium (BLKROGET, or
// EROFS/EACCES on the open for writing) is read, and every change to it
// fails as write-protected (19).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/disk_changer.h"
#include "platform/fat12/fat12.h"
#include "platform/drives/image_drive.h"

namespace plat {

// The size of the largest diskette format, 2.88M: a device larger than this
// is not a diskette drive.
constexpr uint64_t kLargestDisketteBytes = 2949120;

// Whether a medium of that many bytes has the size of one of the formats.
bool IsDisketteSize(uint64_t size_bytes);

// The medium in the drive while the device is open. SizeBytes is the
// medium's size (0 without one); offsets and counts need no alignment.
class Medium : public fat12::BlockDevice {
 public:
  // Which device this is (its device number), so a name that has come to
  // mean another device is noticed.
  virtual uint64_t Identity() const = 0;
};

// Opens the device for one disk: 0, or 21 (no medium, in use), 5 (no
// permission), 26 (not a block device) ...
using MediumOpener = std::function<int(std::unique_ptr<Medium>& medium)>;

// The host's block device at path: O_EXCL, O_DIRECT where the device takes
// it (reads and writes then go in its logical blocks), read-only when the
// medium is write-protected.
MediumOpener HostMedium(const std::string& path);
// The same opened for reading only (O_RDONLY, still O_EXCL): every change
// to the disk fails as write-protected.
MediumOpener HostMediumForReading(const std::string& path);

class DeviceDisk;

// A sector of a diskette's system area that its medium refused: which,
// and whether it was a write.
struct SystemSectorFault {
  bool any = false;
  uint32_t sector = 0;
  bool writing = false;
  std::string part;  // "the FAT", as fat12::SystemAreaPart names it
};

class DeviceDrive : public DiskChanger {
 public:
  explicit DeviceDrive(MediumOpener opener, fat12::Clock clock = {});
  // The same for the device the host calls path (its medium's name).
  DeviceDrive(MediumOpener opener, std::string path, fat12::Clock clock = {});
  ~DeviceDrive() override;

  // Takes out the disk (what was closed on it reaches it first) and checks
  // the medium now in the drive.
  int ResetDisk() override;
  int VerifySector() override;
  // The reason of the last check, or, once a sector of the disk's boot
  // sector, FAT or root has failed, which one ("the FAT (sector 5) cannot
  // be written: use another diskette"). Such a disk is gone for the run;
  // one that refused a write there, put in again (by its volume serial),
  // is not ready for the same reason.
  dos::NotReady WhyNotReady() override;
  // Everything reaches the medium; then the device is closed.
  int Flush() override;

  // The file is listed with that size, and the medium in the drive is still
  // the disk's (read again from the device).
  int Confirm(const dos::Path& path, uint32_t size_bytes) override;
  std::string MediumName() override { return path_; }
  // The FAT and root directory are written at the flush.
  bool ClosedFilesWaitForFlush() override { return true; }

  bool WriteProtected() const;
  // Each disk is opened to be read whatever it holds, as a restore reads
  // it: a damaged file fails on its own (ImageDrive::OnDeviceForReading).
  void ReadWhateverItHolds() { reading_ = true; }

 private:
  // The disk in the drive, or nullptr when none is (or it was changed).
  ImageDrive* Inserted() const;
  dos::Drive* Current() override { return Inserted(); }

  dos::NotReady FaultReason() const;

  MediumOpener opener_;
  std::string path_;
  fat12::Clock clock_;
  DeviceDisk* disk_ = nullptr;  // the device under inserted_
  std::unique_ptr<ImageDrive> inserted_;
  int not_ready_ = dos::kNotReady;  // why no disk is in
  bool reading_ = false;
  SystemSectorFault fault_;         // of the disk in the drive
  // Diskettes whose system area failed, by their volume serial.
  struct Refused {
    std::string volume;
    dos::NotReady why;
  };
  std::vector<Refused> refused_;
};

// What the program finds at start-up about the device of a device:PATH
// drive before it touches the screen.
struct DeviceCheck {
  enum Problem {
    kNone,
    kMissing,       // no such file
    kNotBlock,      // not a block device
    kMounted,       // a file system on it (or on a partition of it) is mounted
    kBusy,          // another program holds it (O_EXCL fails with EBUSY)
    kNoPermission,  // the user may not open it
    kTooLarge,      // larger than 2,949,120 bytes: not a diskette
  };
  Problem problem = kNone;
  uint64_t size_bytes = 0;  // of a medium that is in (kTooLarge)
};
DeviceCheck CheckDevice(const std::string& path);

}  // namespace plat
