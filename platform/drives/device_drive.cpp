#include "platform/drives/device_drive.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fat12/diskette_formats.h"

namespace plat {

bool IsDisketteSize(uint64_t size_bytes) {
  for (const DisketteFormat& f : kDisketteFormats)
    if (size_bytes == uint64_t{f.total_sectors} * kBytesPerSector) return true;
  return false;
}

// --- the host's block device ----------------------------------------------------

namespace {

// What a failing call on the device means to the drive.
int MediumError(int error, int otherwise) {
  switch (error) {
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
    case ENOENT:
      return dos::kNotReady;
    case EROFS:
    case EPERM:
    case EACCES:
      return dos::kWriteProtect;
    default:
      return otherwise;
  }
}

// Memory the device can read into and write from under O_DIRECT.
struct Aligned {
  explicit Aligned(size_t size) {
    if (posix_memalign(&bytes, 4096, std::max<size_t>(size, 1)) != 0) bytes = nullptr;
  }
  ~Aligned() { std::free(bytes); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  uint8_t* data() const { return static_cast<uint8_t*>(bytes); }
  void* bytes = nullptr;
};

class BlockFile : public Medium {
 public:
  BlockFile(int fd, uint64_t size, uint32_t block, bool read_only, uint64_t identity, bool direct)
      : fd_(fd), size_(size), block_(block), read_only_(read_only), identity_(identity), direct_(direct) {}
  ~BlockFile() override { close(fd_); }
  uint64_t SizeBytes() const override { return size_; }
  bool ReadOnly() const override { return read_only_; }
  uint64_t Identity() const override { return identity_; }

  int Read(uint64_t offset, void* buffer, size_t count) override {
    if (count == 0) return dos::kOk;
    uint64_t from = offset - offset % block_, to = RoundUp(offset + count);
    Aligned bounce(to - from);
    if (bounce.data() == nullptr) return dos::kOutOfMemory;
    int rc = Transfer(from, bounce.data(), to - from, false);
    if (rc != dos::kOk) return rc;
    std::memcpy(buffer, bounce.data() + (offset - from), count);
    return dos::kOk;
  }

  int Write(uint64_t offset, const void* buffer, size_t count) override {
    if (read_only_) return dos::kWriteProtect;
    if (count == 0) return dos::kOk;
    uint64_t from = offset - offset % block_, to = RoundUp(offset + count);
    Aligned bounce(to - from);
    if (bounce.data() == nullptr) return dos::kOutOfMemory;
    // Blocks the write covers only in part keep the rest of their bytes.
    const bool head_part = from < offset, tail_part = offset + count < to;
    const uint64_t last = to - block_;
    if (head_part) {
      int rc = Transfer(from, bounce.data(), block_, false);
      if (rc != dos::kOk) return rc;
    }
    if (tail_part && !(head_part && last == from)) {
      int rc = Transfer(last, bounce.data() + (last - from), block_, false);
      if (rc != dos::kOk) return rc;
    }
    std::memcpy(bounce.data() + (offset - from), buffer, count);
    return Transfer(from, bounce.data(), to - from, true);
  }

  int Sync() override {
    if (read_only_) return dos::kOk;
    if (fsync(fd_) == 0) return dos::kOk;
    return MediumError(errno, dos::kWriteFault);
  }

  // Under O_DIRECT every read goes to the device. A device that would not
  // take it has its cached pages of the range dropped first (clean once
  // synced), whole pages around the range.
  int ReadMedium(uint64_t offset, void* buffer, size_t count) override {
    if (!direct_) {
      int rc = Sync();
      if (rc != dos::kOk) return rc;
      const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
      uint64_t from = offset - offset % page, to = (offset + count + page - 1) / page * page;
      if (posix_fadvise(fd_, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_DONTNEED) != 0)
        return dos::kReadFault;
    }
    return Read(offset, buffer, count);
  }

 private:
  uint64_t RoundUp(uint64_t at) const { return (at + block_ - 1) / block_ * block_; }

  int Transfer(uint64_t offset, uint8_t* p, uint64_t count, bool writing) {
    while (count > 0) {
      ssize_t n = writing ? pwrite(fd_, p, count, static_cast<off_t>(offset))
                          : pread(fd_, p, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return MediumError(errno, writing ? dos::kWriteFault : dos::kReadFault);
      if (n == 0) return writing ? dos::kWriteFault : dos::kReadFault;  // past the medium's end
      p += n;
      offset += static_cast<uint64_t>(n);
      count -= static_cast<uint64_t>(n);
    }
    return dos::kOk;
  }

  int fd_;
  uint64_t size_;
  uint32_t block_;
  bool read_only_;
  uint64_t identity_;
  bool direct_;
};

// Opens for reading and writing, or for reading alone; O_DIRECT where the
// device takes it.
int OpenDevice(const std::string& path, int access) {
  int fd = open(path.c_str(), access | O_EXCL | O_CLOEXEC | O_DIRECT);
  if (fd < 0 && errno == EINVAL) fd = open(path.c_str(), access | O_EXCL | O_CLOEXEC);
  return fd;
}

int OpenHostMedium(const std::string& path, bool reading_only, std::unique_ptr<Medium>& medium) {
  medium.reset();
  bool read_only = reading_only;
  int fd = reading_only ? -1 : OpenDevice(path, O_RDWR);
  if (!reading_only && fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) read_only = true;
  if (read_only) fd = OpenDevice(path, O_RDONLY);
  if (fd < 0) {
    switch (errno) {
      case EACCES:
      case EPERM: return dos::kAccessDenied;
      case EBUSY: return dos::kSharingViolation;  // mounted, or held by another program
      case ENOENT: return dos::kFileNotFound;
      default: return dos::kNotReady;
    }
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
    close(fd);
    return dos::kUnknownMedia;
  }
  int ro = 0;
  if (ioctl(fd, BLKROGET, &ro) == 0 && ro != 0) read_only = true;
  uint64_t size = 0;
  if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
  int block = 0;
  if (ioctl(fd, BLKSSZGET, &block) != 0 || block < 512 || block > 4096 || (block & (block - 1)) != 0)
    block = 512;
  int flags = fcntl(fd, F_GETFL);
  medium = std::make_unique<BlockFile>(fd, size, static_cast<uint32_t>(block), read_only,
                                       static_cast<uint64_t>(st.st_rdev), flags >= 0 && (flags & O_DIRECT) != 0);
  return dos::kOk;
}

}  // namespace

MediumOpener HostMedium(const std::string& path) {
  return [path](std::unique_ptr<Medium>& medium) { return OpenHostMedium(path, false, medium); };
}

MediumOpener HostMediumForReading(const std::string& path) {
  return [path](std::unique_ptr<Medium>& medium) { return OpenHostMedium(path, true, medium); };
}

// --- the disk in the drive ----------------------------------------------------------

// The disk as its volume sees it. The device is open only while the disk
// is read or written; reopened, it must be the same device with a medium
// of the same size whose system area (the boot sector, FATs and root
// directory, as far as this disk has read or written them) is unchanged.
// Otherwise the disk has gone: every access fails as not ready.
//
// A sector of the system area that the medium refuses (a read or a write
// that fails there, tried again sector by sector to find which) makes the
// disk gone too: a diskette whose FAT or root cannot be written holds no
// file it is given, one whose FAT cannot be read gives none back. Which
// sector it was goes into the fault the drive keeps. A disk read as a
// restore reads it (reading) passes every failure on as it comes: its
// volume reads past the sectors that cannot be read, the second FAT for
// the first among them.
class DeviceDisk : public fat12::BlockDevice {
 public:
  DeviceDisk(MediumOpener opener, SystemSectorFault* fault, bool reading)
      : opener_(std::move(opener)), fault_(fault), reading_(reading) {}

  // The first open, for the readiness check; why says what was found
  // when it is no diskette.
  int Insert(dos::NotReady& why) {
    int rc = opener_(medium_);
    if (rc != dos::kOk) {
      why.cause = rc == dos::kAccessDenied       ? dos::NotReady::kNoPermission
                  : rc == dos::kSharingViolation ? dos::NotReady::kInUse
                  : rc == dos::kFileNotFound     ? dos::NotReady::kMissing
                  : rc == dos::kUnknownMedia     ? dos::NotReady::kUnreadable
                                                 : dos::NotReady::kNoMedium;
      if (rc == dos::kUnknownMedia) why.detail = "not a block device";
      return rc;
    }
    size_ = medium_->SizeBytes();
    if (size_ == 0) {
      why.cause = dos::NotReady::kNoMedium;
      return dos::kNotReady;
    }
    if (!IsDisketteSize(size_)) {
      why.cause = dos::NotReady::kOddSize;
      why.detail = std::to_string(size_) + " bytes";
      return dos::kUnknownMedia;
    }
    identity_ = medium_->Identity();
    read_only_ = medium_->ReadOnly();
    shadow_.assign(kShadowLimit, 0);
    known_.assign(kShadowLimit / fat12::kSectorBytes, false);
    return dos::kOk;
  }
  // Only the system area is watched from now on.
  void SetSystemArea(uint64_t bytes) {
    uint64_t sectors = std::min<uint64_t>(bytes, kShadowLimit) / fat12::kSectorBytes;
    shadow_.resize(sectors * fat12::kSectorBytes);
    known_.resize(sectors);
  }
  void Eject() { medium_.reset(); }
  bool Gone() const { return gone_; }
  // The medium is still this disk: the boot sector is read again, unless
  // the medium was looked at since the disk was last written or synced
  // (a reopen compares its system area): the copies a flush committed are
  // confirmed by one look, not one revolution each. Between two looks
  // nothing reaches the medium, so a diskette changed meanwhile keeps
  // every copy committed to it.
  int Confirm() {
    int rc = Ready();
    if (rc != dos::kOk) return rc;
    if (looked_) return dos::kOk;
    uint8_t sector[fat12::kSectorBytes];
    rc = medium_->Read(0, sector, sizeof sector);
    if (rc != dos::kOk || !SameBootSector(sector)) return Lost();
    looked_ = true;
    return dos::kOk;
  }

  uint64_t SizeBytes() const override { return size_; }
  bool ReadOnly() const override { return read_only_; }
  // A diskette's sectors go bad of themselves.
  bool SectorsOfItsOwn() const override { return true; }

  int Read(uint64_t offset, void* buffer, size_t count) override {
    int rc = Ready();
    if (rc != dos::kOk) return rc;
    rc = medium_->Read(offset, buffer, count);
    if (rc == dos::kOk) Note(offset, static_cast<const uint8_t*>(buffer), count);
    if (rc == dos::kReadFault && !reading_)
      rc = SystemSectorFailed(offset, count, static_cast<uint8_t*>(buffer), nullptr, rc);
    return rc;
  }
  int Write(uint64_t offset, const void* buffer, size_t count) override {
    if (read_only_) return dos::kWriteProtect;
    int rc = Ready();
    if (rc != dos::kOk) return rc;
    if (offset < SystemAreaBytes()) {
      rc = StillTheDisk();
      if (rc != dos::kOk) return rc;
    } else {
      checked_ = false;
    }
    looked_ = false;
    rc = medium_->Write(offset, buffer, count);
    if (rc == dos::kOk) Note(offset, static_cast<const uint8_t*>(buffer), count);
    if (rc == dos::kWriteFault) rc = SystemSectorFailed(offset, count, nullptr, static_cast<const uint8_t*>(buffer), rc);
    return rc;
  }
  // A closed device has nothing waiting: it was synced before it closed.
  int Sync() override {
    checked_ = looked_ = false;
    return medium_ ? medium_->Sync() : static_cast<int>(dos::kOk);
  }
  // What the medium holds is not noted: the disk's picture of its system
  // area stays what the program itself wrote and read.
  int ReadMedium(uint64_t offset, void* buffer, size_t count) override {
    int rc = Ready();
    if (rc != dos::kOk) return rc;
    rc = medium_->ReadMedium(offset, buffer, count);
    if (rc == dos::kReadFault) rc = SystemSectorFailed(offset, count, static_cast<uint8_t*>(buffer), nullptr, rc, true);
    return rc;
  }

 private:
  // Covers the system area of every diskette format.
  static constexpr uint64_t kShadowLimit = 64 * 1024;

  int Ready() {
    if (gone_) return dos::kNotReady;
    if (medium_) return dos::kOk;
    std::unique_ptr<Medium> again;
    if (opener_(again) != dos::kOk) return dos::kNotReady;
    if (again->Identity() != identity_ || again->SizeBytes() != size_) {
      gone_ = true;
      return dos::kNotReady;
    }
    // The sectors known, run by run: one that could not be read (a FAT
    // sector of a worn diskette read from the other copy) is not asked for.
    const size_t sectors = known_.size();
    const uint64_t b = fat12::kSectorBytes;
    std::vector<uint8_t> now(sectors * b);
    bool any = false;
    for (size_t s = 0; s < sectors;) {
      if (!known_[s]) {
        ++s;
        continue;
      }
      size_t e = s;
      while (e < sectors && known_[e]) ++e;
      if (again->Read(s * b, now.data() + s * b, (e - s) * b) != dos::kOk) return dos::kNotReady;
      if (std::memcmp(now.data() + s * b, shadow_.data() + s * b, (e - s) * b) != 0) {
        gone_ = true;
        return dos::kNotReady;
      }
      any = true;
      s = e;
    }
    read_only_ = read_only_ || again->ReadOnly();
    medium_ = std::move(again);
    looked_ = any;
    return dos::kOk;
  }

  uint64_t SystemAreaBytes() const { return known_.size() * fat12::kSectorBytes; }

  // The sectors before the data area, as the boot sector read gives them;
  // only sector 0 before it is read.
  uint32_t SystemSectors() const {
    if (known_.empty() || !known_[0]) return 1;
    const fat12::BootSector boot = fat12::BootSector::Decode(shadow_.data());
    const uint64_t root = boot.reserved_sectors + uint64_t{boot.fat_count} * boot.fat_sectors;
    const uint64_t data = root + (uint64_t{boot.root_entries} * fat12::kDirEntryBytes + fat12::kSectorBytes - 1) /
                                     fat12::kSectorBytes;
    return static_cast<uint32_t>(std::clamp<uint64_t>(data, 1, known_.size()));
  }

  std::string PartOf(uint32_t sector) const {
    std::string part = known_.empty() || !known_[0] ? ""
                                                    : fat12::SystemAreaPart(fat12::BootSector::Decode(shadow_.data()), sector);
    return sector == 0 ? "the boot sector" : part.empty() ? "the system area" : part;
  }

  // A transfer of the system area failed with rc: its sectors are tried
  // one by one, and the first that fails alone is the disk's fault, which
  // takes the disk for gone (21). Out of the system area, or where every
  // sector goes this time, rc or 0 as the sectors went.
  int SystemSectorFailed(uint64_t offset, size_t count, uint8_t* into, const uint8_t* from, int rc,
                         bool past_caches = false) {
    const uint64_t s = fat12::kSectorBytes;
    const uint64_t end = std::min<uint64_t>(offset + count, uint64_t{SystemSectors()} * s);
    if (offset >= end || fault_ == nullptr) return rc;
    for (uint64_t sector = offset / s; sector * s < end; ++sector) {
      const uint64_t at = std::max(offset, sector * s), upto = std::min(offset + count, (sector + 1) * s);
      int again = from != nullptr ? medium_->Write(at, from + (at - offset), upto - at)
                  : past_caches   ? medium_->ReadMedium(at, into + (at - offset), upto - at)
                                  : medium_->Read(at, into + (at - offset), upto - at);
      if (again == dos::kOk) continue;
      *fault_ = {true, static_cast<uint32_t>(sector), from != nullptr, PartOf(static_cast<uint32_t>(sector))};
      return Lost();
    }
    // Each sector of the system area went on its own: what is left of the
    // range lies in the data area.
    if (offset + count <= end) return dos::kOk;
    if (from != nullptr) return medium_->Write(end, from + (end - offset), offset + count - end);
    return past_caches ? medium_->ReadMedium(end, into + (end - offset), offset + count - end)
                       : medium_->Read(end, into + (end - offset), offset + count - end);
  }

  bool SameBootSector(const uint8_t* sector) const {
    return known_.empty() || !known_[0] || std::memcmp(sector, shadow_.data(), fat12::kSectorBytes) == 0;
  }

  // The disk is taken for gone: nothing more reaches the medium.
  int Lost() {
    gone_ = true;
    medium_.reset();
    return dos::kNotReady;
  }

  // Before FAT or directory sectors go out: the medium is still the one
  // its boot sector (and serial) was read from, read again past the host's
  // caches. A diskette changed while the device was open would otherwise
  // get this disk's FAT and directory over its own. The FAT copies and the
  // directory written in one step of a commit take one look; data written
  // or a sync in between asks for another.
  int StillTheDisk() {
    if (checked_) return dos::kOk;
    uint8_t sector[fat12::kSectorBytes];
    int rc = medium_->ReadMedium(0, sector, sizeof sector);
    // Where nothing reads past the caches, what they hold is still a look.
    if (rc == dos::kInvalidFunction) rc = medium_->Read(0, sector, sizeof sector);
    if (rc != dos::kOk || !SameBootSector(sector)) return Lost();
    checked_ = true;
    return dos::kOk;
  }

  // Keeps what passes to or from the system area.
  void Note(uint64_t offset, const uint8_t* bytes, size_t count) {
    const uint64_t s = fat12::kSectorBytes;
    for (uint64_t sector = (offset + s - 1) / s; (sector + 1) * s <= offset + count && sector < known_.size(); ++sector) {
      std::memcpy(shadow_.data() + sector * s, bytes + (sector * s - offset), s);
      known_[sector] = true;
    }
  }

  MediumOpener opener_;
  SystemSectorFault* fault_;
  bool reading_;
  std::unique_ptr<Medium> medium_;
  uint64_t size_ = 0, identity_ = 0;
  bool read_only_ = false, gone_ = false;
  bool checked_ = false;  // the medium was looked at since the last data write or sync
  bool looked_ = false;   // ... since the last write or sync of any sector (for Confirm)
  std::vector<uint8_t> shadow_;
  std::vector<bool> known_;
};

// --- the drive ----------------------------------------------------------------------

namespace {

// What of a diskette's system area a restore could not read, in words:
// "its boot sector (sector 0) cannot be read (3 tries)", "neither copy of
// its FAT can be read (sector 1, and sector 10 in the second; 3 tries
// each)".
std::string UnreadSystemWords(const dos::UnreadSectors& u) {
  const std::string tries = u.tries > 0 ? std::to_string(u.tries) + " tries" : "not read again";
  if (u.sector == 0) return "its boot sector (sector 0) cannot be read (" + tries + ")";
  if (u.copy == 0) return "its FAT (sector " + std::to_string(u.sector) + ") cannot be read, and it has no other copy (" +
                          tries + ")";
  return "neither copy of its FAT can be read (sector " + std::to_string(u.sector) + ", and sector " +
         std::to_string(u.copy) + " in the second; " + tries + (u.tries > 0 ? " each)" : ")");
}

}  // namespace

DeviceDrive::DeviceDrive(MediumOpener opener, fat12::Clock clock)
    : opener_(std::move(opener)), clock_(std::move(clock)) {}
DeviceDrive::DeviceDrive(MediumOpener opener, std::string path, fat12::Clock clock)
    : opener_(std::move(opener)), path_(std::move(path)), clock_(std::move(clock)) {}

DeviceDrive::~DeviceDrive() = default;

ImageDrive* DeviceDrive::Inserted() const {
  return inserted_ && !disk_->Gone() ? inserted_.get() : nullptr;
}

bool DeviceDrive::WriteProtected() const { return Inserted() != nullptr && disk_->ReadOnly(); }

int DeviceDrive::ResetDisk() {
  // The disk taken out refused a write of its system area: it is not taken
  // again. (One that could not be read there is found out again when it is
  // read; a drive gone as a whole fails reads of every diskette alike.)
  if (fault_.any && fault_.writing && inserted_ != nullptr && !inserted_->DiskVolume().empty())
    refused_.push_back({inserted_->DiskVolume(), FaultReason()});
  inserted_.reset();
  disk_ = nullptr;
  why_not_ready_ = {};
  fault_ = {};
  auto disk = std::make_unique<DeviceDisk>(opener_, &fault_, reading_);
  DeviceDisk* raw = disk.get();
  dos::NotReady why = dos::NotReady::Because(dos::NotReady::kNone, path_);
  int rc = disk->Insert(why);
  fat12::Damage damage;
  if (rc == dos::kOk) {
    dos::UnreadSectors unread;
    rc = reading_ ? ImageDrive::OnDeviceForReading(std::move(disk), inserted_, &unread)
                  : ImageDrive::OnDevice(std::move(disk), clock_, inserted_, &damage);
    why.cause = rc == dos::kUnknownMedia ? dos::NotReady::kNotFat12
                : rc == dos::kCrcError   ? dos::NotReady::kDamaged
                                         : dos::NotReady::kNoMedium;  // the medium cannot be read
    why.detail = fat12::DescribeDamage(damage);
    if (fault_.any) why = FaultReason();
    if (unread.count > 0) why = dos::NotReady::Because(dos::NotReady::kBadSector, path_, UnreadSystemWords(unread));
  }
  // A diskette whose system area failed before is that diskette still.
  if (rc == dos::kOk) {
    const std::string volume = inserted_->DiskVolume();
    for (const Refused& refused : refused_)
      if (!volume.empty() && refused.volume == volume) {
        rc = dos::kNotReady;
        why = refused.why;
      }
  }
  if (rc != dos::kOk) {
    // Whatever it was, it is not a disk: the device is closed again.
    inserted_.reset();
    not_ready_ = rc;
    why_not_ready_ = why;
    return rc;
  }
  disk_ = raw;
  disk_->SetSystemArea(inserted_->Volume().SystemAreaBytes());
  // Closed until the disk is written (or the medium changed: no harm done).
  disk_->Eject();
  return dos::kOk;
}

dos::NotReady DeviceDrive::WhyNotReady() {
  if (inserted_ != nullptr && fault_.any) return FaultReason();
  return DiskChanger::WhyNotReady();
}

dos::NotReady DeviceDrive::FaultReason() const {
  return dos::NotReady::Because(dos::NotReady::kBadSector, path_,
                                fault_.part + " (sector " + std::to_string(fault_.sector) + ") cannot be " +
                                    (fault_.writing ? "written" : "read") + ": use another diskette");
}

int DeviceDrive::VerifySector() {
  if (inserted_ == nullptr) return not_ready_;
  return Inserted() ? static_cast<int>(dos::kOk) : static_cast<int>(dos::kNotReady);
}

int DeviceDrive::Flush() {
  if (inserted_ == nullptr) return dos::kOk;
  int rc = Inserted() ? inserted_->Flush() : static_cast<int>(dos::kNotReady);
  disk_->Eject();
  return rc;
}

int DeviceDrive::Confirm(const dos::Path& path, uint32_t size_bytes) {
  if (Inserted() == nullptr) return dos::kNotReady;
  // A copy whose entry waits for the flush is not on the medium yet: the
  // flush looks at the medium before its FAT goes out, and a disk gone by
  // then gives its copies back. Only a committed copy is looked for there.
  if (!inserted_->Volume().Pending() && disk_->Confirm() != dos::kOk) return dos::kNotReady;
  return dos::Drive::Confirm(path, size_bytes);
}

// --- start-up -----------------------------------------------------------------------

namespace {

std::string DeviceNumber(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether a file system is mounted from the device or from one of its
// partitions.
bool Mounted(dev_t device) {
  const std::string wanted = DeviceNumber(device);
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, number;
    if (!(fields >> id >> parent >> number)) continue;
    if (number == wanted) return true;
    std::string sys = "/sys/dev/block/" + number;
    if (access((sys + "/partition").c_str(), F_OK) == 0 && FirstLine(sys + "/../dev") == wanted) return true;
  }
  return false;
}

}  // namespace

DeviceCheck CheckDevice(const std::string& path) {
  DeviceCheck check;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    check.problem = errno == EACCES ? DeviceCheck::kNoPermission : DeviceCheck::kMissing;
    return check;
  }
  if (!S_ISBLK(st.st_mode)) {
    check.problem = DeviceCheck::kNotBlock;
    return check;
  }
  if (Mounted(st.st_rdev)) {
    check.problem = DeviceCheck::kMounted;
    return check;
  }
  // O_NONBLOCK: a drive without a medium opens too (and shows size 0).
  int fd = open(path.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) check.problem = DeviceCheck::kBusy;
    if (errno == EACCES || errno == EPERM) check.problem = DeviceCheck::kNoPermission;
    return check;  // no medium in yet is no problem
  }
  uint64_t size = 0;
  if (ioctl(fd, BLKGETSIZE64, &size) == 0 && size > kLargestDisketteBytes) {
    check.problem = DeviceCheck::kTooLarge;
    check.size_bytes = size;
  }
  close(fd);
  return check;
}

}  // namespace plat
