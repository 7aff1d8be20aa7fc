#include "platform/drives/image_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/dos/host_errors.h"
#include "platform/host_files/host_stamps.h"
#include "platform/machine/machine.h"

namespace plat {

namespace {

// The image file: reads and writes go straight to it; the volume above
// decides what is written when.
class FileDevice : public fat12::BlockDevice {
 public:
  FileDevice(int fd, uint64_t size, bool read_only) : fd_(fd), size_(size), read_only_(read_only) {}
  ~FileDevice() override { close(fd_); }
  uint64_t SizeBytes() const override { return size_; }
  bool ReadOnly() const override { return read_only_; }

  int Read(uint64_t offset, void* buffer, size_t count) override {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
      ssize_t n = pread(fd_, p, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return dos::kReadFault;
      p += n;
      offset += static_cast<uint64_t>(n);
      count -= static_cast<size_t>(n);
    }
    return dos::kOk;
  }

  int Write(uint64_t offset, const void* buffer, size_t count) override {
    if (read_only_) return dos::kWriteProtect;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
      ssize_t n = pwrite(fd_, p, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EROFS) return dos::kWriteProtect;
      if (n <= 0) return dos::kWriteFault;
      p += n;
      offset += static_cast<uint64_t>(n);
      count -= static_cast<size_t>(n);
    }
    return dos::kOk;
  }

  // The host's cached pages of the range go first (they are clean once the
  // image is synced), so the read comes from the file system's storage.
  // Pages are dropped whole: the range is widened to page boundaries.
  int ReadMedium(uint64_t offset, void* buffer, size_t count) override {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t from = offset - offset % page, to = (offset + count + page - 1) / page * page;
    if (posix_fadvise(fd_, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_DONTNEED) != 0)
      return dos::kReadFault;
    return Read(offset, buffer, count);
  }

  // The host's page cache takes the writes.
  bool CachedWrites() const override { return true; }

  // The image keeps its size and its blocks, so its data is all there is to
  // make durable.
  int Sync() override {
    if (read_only_) return dos::kOk;
    return fdatasync(fd_) == 0 ? dos::kOk : dos::kWriteFault;
  }

 private:
  int fd_;
  uint64_t size_;
  bool read_only_;
};

uint16_t ClampedDate(int year, int month, int day) {
  year = std::max(1980, std::min(2107, year));
  return dos::PackDosDate(year, month, day);
}

}  // namespace

fat12::Stamp MachineStamp() {
  ClockDate d;
  ClockTime t;
  try {
    Machine& m = M();
    d = m.Today();
    t = m.TimeOfDay();
  } catch (const std::logic_error&) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    d = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    t = {local.tm_hour, local.tm_min, local.tm_sec, 0};
  }
  fat12::Stamp s;
  s.date = ClampedDate(d.year, d.month, d.day);
  s.time = dos::PackDosTime(t.hour, t.minute, t.second);
  s.tenths = static_cast<uint8_t>((t.second % 2) * 100 + t.hundredths);
  return s;
}

// --- one image --------------------------------------------------------------------

struct ImageDrive::Disk {
  // An image file: where it was opened, its descriptor (the device's
  // own), and which host file it is (an open file stays the file it is),
  // for the host stamps. A diskette in a drive has none of them.
  std::string path;
  int host_fd = -1;
  dos::HostStamp host_stamp;
  std::unique_ptr<fat12::BlockDevice> device;
  std::unique_ptr<fat12::Volume> volume;
  // A disk taken out (or left at the end) keeps what was done to it: the
  // files closed and the files deleted. A file still open has its entry
  // only if it was closed once.
  ~Disk() {
    if (volume && volume->Pending()) volume->Sync();
  }
};

namespace {

class ImageFile : public dos::File {
 public:
  ImageFile(std::shared_ptr<ImageDrive::Disk> disk, uint32_t slot, int access)
      : disk_(std::move(disk)), slot_(slot), access_(access) {}

  int ReadAt(uint32_t position, void* buffer, uint32_t count, uint32_t& got) override {
    got = 0;
    if (access_ == dos::kWriteOnly) return dos::kAccessDenied;
    return disk_->volume->Read(slot_, position, buffer, count, got);
  }
  int WriteAt(uint32_t position, const void* buffer, uint32_t count, uint32_t& put) override {
    put = 0;
    if (access_ == dos::kReadOnly) return dos::kAccessDenied;
    return disk_->volume->Write(slot_, position, buffer, count, put);
  }
  int Truncate(uint32_t size_bytes) override {
    if (access_ == dos::kReadOnly) return dos::kAccessDenied;
    return disk_->volume->Truncate(slot_, size_bytes);
  }
  uint32_t Size() override { return disk_->volume->Record(slot_).size_bytes; }
  int Sync() override { return disk_->volume->Sync(); }
  // The data goes to the disk. An image file then gets the file's entry
  // written too (not synced; that waits for the drive's next flush), as a
  // folder disk gives a closed file its name: a program killed after the
  // close leaves the file on the image. A diskette in a drive keeps the
  // entry for the flush, which writes each changed sector once.
  int Close() override {
    if (access_ == dos::kReadOnly) return dos::kOk;
    int rc = disk_->volume->Close(slot_);
    if (rc != dos::kOk || disk_->host_fd < 0) return rc;
    return disk_->volume->Publish();
  }
  int Discard() override { return disk_->volume->Discard(slot_); }
  int SetDateTime(uint16_t date, uint16_t time) override {
    if (access_ == dos::kReadOnly) return dos::kAccessDenied;
    return disk_->volume->SetDateTime(slot_, date, time);
  }
  int SetCreationDateTime(uint16_t date, uint16_t time) override {
    if (access_ == dos::kReadOnly) return dos::kAccessDenied;
    return disk_->volume->SetCreationDateTime(slot_, date, time);
  }

 private:
  std::shared_ptr<ImageDrive::Disk> disk_;
  uint32_t slot_;
  int access_;
};

dos::DirEntry ListedEntry(const fat12::Entry& e) {
  return {e.name, e.record.attributes, e.record.size_bytes, e.record.write_time, e.record.write_date, e.long_name};
}

}  // namespace

ImageDrive::ImageDrive(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}
ImageDrive::~ImageDrive() = default;

namespace {

// The image file opened for reading and writing where it may be written,
// else for reading; -1 with errno set.
int OpenImageFile(const std::string& path, bool reading_only, bool& read_only) {
  read_only = reading_only;
  int fd = reading_only ? -1 : open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (!reading_only && fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) read_only = true;
  if (read_only) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd;
}

}  // namespace

int ImageDrive::Open(const std::string& path, fat12::Clock clock, std::unique_ptr<ImageDrive>& drive,
                     fat12::Damage* damage) {
  return OpenImage(path, std::move(clock), false, drive, damage);
}

int ImageDrive::OpenForReading(const std::string& path, std::unique_ptr<ImageDrive>& drive) {
  return OpenImage(path, {}, true, drive, nullptr);
}

int ImageDrive::OpenImage(const std::string& path, fat12::Clock clock, bool reading_only,
                          std::unique_ptr<ImageDrive>& drive, fat12::Damage* damage) {
  // A disk read back is read whatever it holds: its damaged files fail
  // one by one.
  if (reading_only)
    return OpenFile(path, reading_only, drive, [&](std::unique_ptr<fat12::BlockDevice> device) {
      return OnDeviceForReading(std::move(device), drive);
    });
  return OpenFile(path, reading_only, drive, [&](std::unique_ptr<fat12::BlockDevice> device) {
    return OnDevice(std::move(device), std::move(clock), drive, damage);
  });
}

int ImageDrive::OpenFile(const std::string& path, bool reading_only, std::unique_ptr<ImageDrive>& drive,
                         const std::function<int(std::unique_ptr<fat12::BlockDevice>)>& on_device) {
  drive.reset();
  bool read_only = false;
  int fd = OpenImageFile(path, reading_only, read_only);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return dos::kUnknownMedia;
  }
  // A file nobody may write is a disk with its write-protect tab open, even
  // for a user whom the host would let write it.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) read_only = true;
  int rc = on_device(std::make_unique<FileDevice>(fd, static_cast<uint64_t>(st.st_size), read_only));
  if (rc != dos::kOk) return rc;
  drive->disk_->path = path;
  drive->disk_->host_fd = fd;
  drive->disk_->host_stamp = HostStampOf(st);
  return dos::kOk;
}

int ImageDrive::OnDevice(std::unique_ptr<fat12::BlockDevice> device, fat12::Clock clock,
                         std::unique_ptr<ImageDrive>& drive, fat12::Damage* damage) {
  drive.reset();
  auto disk = std::make_shared<Disk>();
  disk->device = std::move(device);
  int rc = fat12::Volume::Open(*disk->device, clock ? std::move(clock) : fat12::Clock(MachineStamp),
                               disk->volume, damage);
  if (rc != dos::kOk) return rc;
  drive.reset(new ImageDrive(std::move(disk)));
  return dos::kOk;
}

int ImageDrive::OnDeviceForReading(std::unique_ptr<fat12::BlockDevice> device, std::unique_ptr<ImageDrive>& drive,
                                   dos::UnreadSectors* unread) {
  drive.reset();
  auto disk = std::make_shared<Disk>();
  disk->device = std::move(device);
  int rc = fat12::Volume::OpenForReading(*disk->device, disk->volume, nullptr, unread);
  if (rc != dos::kOk) return rc;
  drive.reset(new ImageDrive(std::move(disk)));
  return dos::kOk;
}

bool ImageDrive::WriteProtected() const { return disk_->device->ReadOnly(); }
const fat12::Volume& ImageDrive::Volume() const { return *disk_->volume; }

int ImageDrive::List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) {
  entries.clear();
  std::vector<fat12::Entry> listed;
  int rc = disk_->volume->List(directory, listed);
  if (rc != dos::kOk) return rc;
  entries.reserve(listed.size());
  for (const fat12::Entry& e : listed) entries.push_back(ListedEntry(e));
  return dos::kOk;
}

int ImageDrive::Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) {
  fat12::Entry entry;
  int rc = disk_->volume->Find(path, entry);
  if (rc != dos::kOk) return rc;
  if ((entry.record.attributes & dos::kAttrDirectory) != 0) return dos::kAccessDenied;
  if (access != dos::kReadOnly && (entry.record.attributes & dos::kAttrReadOnly) != 0)
    return dos::kAccessDenied;
  if (disk_->volume->Damaged(entry.slot)) return dos::kCrcError;
  file = std::make_unique<ImageFile>(disk_, entry.slot, access);
  return dos::kOk;
}

// A refusal for a name the directory does not hold yet means no room was
// left for it: no free entry, or no cluster for a folder to grow by.
int ImageDrive::NoRoomOr(int rc, const dos::Path& path) {
  fat12::Entry entry;
  if (rc == dos::kAccessDenied && disk_->volume->Find(path, entry) == dos::kFileNotFound) return dos::kCannotMakeEntry;
  return rc;
}

int ImageDrive::Create(const dos::Path& path, std::unique_ptr<dos::File>& file) {
  if (path.empty()) return dos::kPathNotFound;
  fat12::Entry entry;
  int rc = NoRoomOr(disk_->volume->Create(path, entry), path);
  if (rc != dos::kOk) return rc;
  file = std::make_unique<ImageFile>(disk_, entry.slot, dos::kReadWrite);
  return dos::kOk;
}

int ImageDrive::CreateNew(const dos::Path& path, std::unique_ptr<dos::File>& file) {
  fat12::Entry entry;
  if (!path.empty() && disk_->volume->Find(path, entry) == dos::kOk) return dos::kFileExists;
  return Create(path, file);
}

int ImageDrive::CreateLong(const dos::Path& directory, const std::string& long_name, std::string& dos_name,
                           std::unique_ptr<dos::File>& file) {
  dos_name.clear();
  fat12::Entry entry;
  int rc = disk_->volume->CreateLong(directory, long_name, entry);
  if (rc == dos::kAccessDenied) rc = dos::kCannotMakeEntry;  // a new name that found no room
  if (rc != dos::kOk) return rc;
  dos_name = entry.name;
  file = std::make_unique<ImageFile>(disk_, entry.slot, dos::kReadWrite);
  return dos::kOk;
}

int ImageDrive::CreateLongAs(const dos::Path& path, const std::string& long_name, std::unique_ptr<dos::File>& file) {
  fat12::Entry entry;
  int rc = NoRoomOr(disk_->volume->CreateLongAs(path, long_name, entry), path);
  if (rc != dos::kOk) return rc;
  file = std::make_unique<ImageFile>(disk_, entry.slot, dos::kReadWrite);
  return dos::kOk;
}

int ImageDrive::MakeDirectory(const dos::Path& path) {
  if (path.empty()) return dos::kPathNotFound;
  return NoRoomOr(disk_->volume->MakeDirectory(path), path);
}

int ImageDrive::SetDirectoryDateTime(const dos::Path& path, uint16_t date, uint16_t time) {
  return disk_->volume->SetDirectoryDateTime(path, date, time);
}

int ImageDrive::RemoveDirectory(const dos::Path& path) { return disk_->volume->RemoveDirectory(path); }

int ImageDrive::MakeDirectoryLong(const dos::Path& parent, const std::string& long_name, std::string& dos_name) {
  dos_name.clear();
  fat12::Entry entry;
  int rc = disk_->volume->MakeDirectoryLong(parent, long_name, entry);
  if (rc == dos::kAccessDenied && disk_->volume->FindLong(parent, long_name, entry) == dos::kFileNotFound)
    rc = dos::kCannotMakeEntry;
  if (rc != dos::kOk) return rc;
  dos_name = entry.name;
  return dos::kOk;
}

int ImageDrive::FindLong(const dos::Path& directory, const std::string& long_name, dos::DirEntry& entry) {
  fat12::Entry found;
  int rc = disk_->volume->FindLong(directory, long_name, found);
  if (rc != dos::kOk) return rc;
  entry = ListedEntry(found);
  return dos::kOk;
}

int ImageDrive::DirectoryRoom(const dos::Path& directory, dos::DirRoom& room) {
  room = {};
  fat12::Volume::Room free;
  int rc = disk_->volume->DirectoryRoom(directory, free);
  if (rc != dos::kOk) return rc;
  room.counted = true;
  room.longest_run = free.longest_run;
  room.end_run = free.end_run;
  room.entries_per_cluster = free.entries_per_cluster;
  return dos::kOk;
}

int ImageDrive::Delete(const dos::Path& path) {
  if (path.empty()) return dos::kFileNotFound;
  return disk_->volume->Delete(path);
}

int ImageDrive::GetFreeSpace(dos::FreeSpace& space) {
  const fat12::Volume& v = *disk_->volume;
  space.sectors_per_cluster = static_cast<uint16_t>(v.SectorsPerCluster());
  space.available_clusters = static_cast<uint16_t>(v.FreeClusters());
  space.bytes_per_sector = fat12::kSectorBytes;
  space.total_clusters = static_cast<uint16_t>(v.TotalClusters());
  return dos::kOk;
}

int ImageDrive::GetDriveData(dos::DriveData& data) {
  data.total_clusters = static_cast<uint16_t>(disk_->volume->TotalClusters());
  data.media_word = disk_->volume->Media();
  return dos::kOk;
}

int ImageDrive::Flush() { return disk_->volume->Sync(); }

int ImageDrive::ReadBack(const dos::Path& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  return disk_->volume->ReadBack(path, bytes);
}

void ImageDrive::ReadBackAndCompare(const std::vector<dos::Path>& paths,
                                    const std::vector<std::span<const uint8_t>>& written, std::vector<int>& results) {
  int rc = disk_->volume->CompareWithMedium(paths, written, results);
  if (rc != dos::kOk) results.assign(paths.size(), rc);
}

void ImageDrive::MediumStamps(std::vector<dos::HostStamp>& media) {
  media.clear();
  if (disk_->host_fd >= 0) media.push_back(disk_->host_stamp);
}

// The image is still linked under its name (not deleted or replaced while
// it was written: the name still leads to the file the drive has open,
// which a file no name links cannot be) and holds the entry with that
// size.
int ImageDrive::Confirm(const dos::Path& path, uint32_t size_bytes) {
  struct stat named{};
  if (disk_->host_fd >= 0 && (stat(disk_->path.c_str(), &named) != 0 || !disk_->host_stamp.SameFile(HostStampOf(named))))
    return dos::kNotReady;
  fat12::Entry entry;
  if (disk_->volume->Find(path, entry) != dos::kOk || (entry.record.attributes & dos::kAttrDirectory) != 0 ||
      entry.record.size_bytes != size_bytes)
    return dos::kFileNotFound;
  return dos::kOk;
}

int ImageDrive::SetVolumeLabel(const std::string& label) {
  int rc = disk_->volume->SetLabel(label);
  return rc == dos::kAccessDenied ? static_cast<int>(dos::kCannotMakeEntry) : rc;
}

std::string ImageDrive::DiskVolume() { return fat12::VolumeSerialText(disk_->volume->Boot()); }

std::string ImageDrive::MediumName() {
  const std::string& path = disk_->path;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ImageDrive::RootFull() { return disk_->volume->RootFull(); }

uint32_t ImageDrive::BadClusters() { return disk_->volume->BadClusters(); }

dos::UnreadSectors ImageDrive::LastUnread() { return disk_->volume->LastUnread(); }
uint32_t ImageDrive::SweepLeftovers() { return WriteProtected() ? 0 : disk_->volume->TakeBackLostClusters(); }

}  // namespace plat
