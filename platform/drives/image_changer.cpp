#include "platform/drives/image_changer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/dos/host_errors.h"
#include "platform/drives/disk_changer.h"
#include "platform/drives/image_drive.h"
#include "platform/host_files/temporary_names.h"

namespace plat {

namespace {

int MakeDirectories(const std::string& dir) {
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return DosErrorFromErrno(errno, dos::kPathNotFound);
  }
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos::kPathNotFound;
  return dos::kOk;
}

// Commits the directory holding path: a name just made in it is on stable
// storage after this.
int SyncDirectoryOf(const std::string& path) {
  size_t cut = path.rfind('/');
  std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno, dos::kPathNotFound);
  int rc = fsync(fd) == 0 ? dos::kOk : dos::kWriteFault;
  close(fd);
  return rc;
}

}  // namespace

// --- fresh images -------------------------------------------------------------------

int WriteFreshImage(const std::string& path, const DisketteFormat& format, uint32_t volume_serial) {
  std::vector<uint8_t> image = fat12::FormatImage(format, volume_serial);
  // The image is made under a name of its own beside path and takes path
  // only once it is whole: a program killed while it formats leaves no
  // half an image under a disk's name. A temporary name left so is
  // written over by the next format of that disk.
  const size_t cut = path.rfind('/') + 1;  // 0 without a folder
  const std::string temporary = path.substr(0, cut) + "." + path.substr(cut) + ".new";
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0) return dos::kAccessDenied;
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return DosErrorFromErrno(errno, dos::kPathNotFound);
  // The image's room is taken on the host at once, not left sparse, so the
  // host cannot run out of room under a disk that reports free space: as
  // blocks reserved where the file system can (they read as zeros, as the
  // image's data area is), else as zeros written. The system area is
  // written either way.
  size_t done = 0, written = image.size();
  if (posix_fallocate(fd, 0, static_cast<off_t>(image.size())) == 0) {
    written = fat12::SystemAreaBytes(format);
  }
  while (done < written) {
    ssize_t n = write(fd, image.data() + done, written - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == written && fsync(fd) == 0;
  close(fd);
  ok = ok && RenameNoReplaceAt(AT_FDCWD, temporary, path) == 0;
  if (!ok) {
    unlink(temporary.c_str());  // a half-written image must not pass for a disk
    return dos::kWriteFault;
  }
  // The image's name too: a move deletes sources once their copies are in
  // it, and a crash must not take the new image away with them.
  return SyncDirectoryOf(path);
}

std::string ImagePath(const std::string& dir, int disk_number) {
  return ImagePath(dir, disk_number, DiskNaming(".IMG"));
}

std::string ImagePath(const std::string& dir, int disk_number, const ChangerNaming& naming) {
  return dir + "/" + ChangerDiskName(disk_number, naming);
}

// --- the changer -------------------------------------------------------------------

namespace {

class ImageChanger : public DiskChanger {
 public:
  ImageChanger(std::string dir, const DisketteFormat& format, ImageOptions options, ChangerNaming naming)
      : dir_(std::move(dir)), format_(format), options_(std::move(options)), naming_(std::move(naming)) {}

  int ResetDisk() override {
    inserted_.reset();
    why_not_ready_ = {};
    std::string path = ImagePath(dir_, ++disk_number_, naming_);
    int rc = MakeDirectories(dir_);
    if (rc != dos::kOk) return NotReady(rc, dos::NotReady::kCannotMake, dir_, std::strerror(errno));
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return NotReady(DosErrorFromErrno(errno), dos::NotReady::kUnreadable, path, std::strerror(errno));
      rc = WriteFreshImage(path, format_, Serial());
      if (rc != dos::kOk) return NotReady(rc, dos::NotReady::kCannotMake, path, std::strerror(errno));
      if (lstat(path.c_str(), &st) != 0)
        return NotReady(DosErrorFromErrno(errno), dos::NotReady::kUnreadable, path, std::strerror(errno));
    }
    // A DISKnnn.IMG that is a link (or no plain file) is not a disk: an
    // image elsewhere is never written through it.
    if (!S_ISREG(st.st_mode)) return NotReady(dos::kNotReady, dos::NotReady::kLink, path);
    std::unique_ptr<ImageDrive> drive;
    fat12::Damage damage;
    rc = ImageDrive::Open(path, options_.clock, drive, &damage);
    if (rc == dos::kUnknownMedia) return NotReady(rc, dos::NotReady::kNotFat12, path);
    if (rc == dos::kCrcError) return NotReady(rc, dos::NotReady::kDamaged, path, fat12::DescribeDamage(damage));
    if (rc == dos::kAccessDenied) return NotReady(rc, dos::NotReady::kNoPermission, path);
    if (rc != dos::kOk) return NotReady(rc, dos::NotReady::kUnreadable, path, std::strerror(errno));
    // Still the file looked at, not a link put in its place meanwhile.
    std::vector<dos::HostStamp> media;
    drive->MediumStamps(media);
    if (media.empty() || media[0].device != static_cast<uint64_t>(st.st_dev) ||
        media[0].inode != static_cast<uint64_t>(st.st_ino))
      return NotReady(dos::kNotReady, dos::NotReady::kLink, path);
    inserted_ = std::move(drive);
    return dos::kOk;
  }

  // A changer with no image in yet has nothing to make safe.
  int Flush() override { return inserted_ ? inserted_->Flush() : dos::kOk; }

  int StartAt(const std::string& medium) override {
    int number = ChangerDiskNumber(medium, naming_);
    if (number == 0) return dos::kInvalidFunction;
    disk_number_ = number - 1;
    return dos::kOk;
  }

 protected:
  dos::Drive* Current() override { return inserted_.get(); }

 private:
  // The reset found no disk it can put in, for that reason.
  int NotReady(int rc, dos::NotReady::Cause cause, const std::string& subject, const std::string& detail = "") {
    why_not_ready_ = dos::NotReady::Because(cause, subject, detail,
                                            cause == dos::NotReady::kNotFat12 ? format_.total_sectors / 2u : 0u);
    return rc;
  }

  // Every image made gets a serial of its own, by which a run tells its
  // disks apart: a random one, never one this changer made before. With a
  // serial given (the tests' fixed images) the first image has it and each
  // one after the next number.
  uint32_t Serial() {
    if (options_.volume_serial) return *options_.volume_serial + static_cast<uint32_t>(disk_number_ - 1);
    uint32_t serial = 0;
    do {
      if (getrandom(&serial, sizeof serial, 0) != static_cast<ssize_t>(sizeof serial)) {
        fat12::Stamp s = options_.clock ? options_.clock() : MachineStamp();
        serial = (uint32_t{s.date} << 16 | s.time) + static_cast<uint32_t>(disk_number_ + made_.size());
      }
    } while (!made_.insert(serial).second);
    return serial;
  }

  std::string dir_;
  DisketteFormat format_;
  ImageOptions options_;
  ChangerNaming naming_;
  int disk_number_ = 0;
  std::set<uint32_t> made_;  // the serials of the images made
  std::unique_ptr<ImageDrive> inserted_;
};

}  // namespace

std::unique_ptr<dos::Drive> MakeImageChanger(const std::string& dir, const DisketteFormat& format) {
  return MakeImageChanger(dir, format, ImageOptions{});
}

std::unique_ptr<dos::Drive> MakeImageChanger(const std::string& dir, const DisketteFormat& format,
                                             ImageOptions options) {
  return MakeImageChanger(dir, format, std::move(options), DiskNaming(".IMG"));
}

std::unique_ptr<dos::Drive> MakeImageChanger(const std::string& dir, const DisketteFormat& format,
                                             ImageOptions options, const ChangerNaming& naming) {
  return std::make_unique<ImageChanger>(dir, format, std::move(options), naming);
}

}  // namespace plat
