#include "platform/drives/folder_changer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/dos/host_errors.h"

namespace plat {

FolderChanger::FolderChanger(std::string directory, const DisketteFormat& format)
    : directory_(std::move(directory)), format_(format) {}

std::string FolderChanger::DiskPath(int number) const { return directory_ + "/" + ChangerDiskName(number, ""); }

int FolderChanger::ResetDisk() {
  std::string path = DiskPath(DiskNumber() + 1);
  disks_.push_back(HostDrive::FolderDisk(path, format_));
  why_not_ready_ = {};
  // A disk that cannot be made stays in the drive unreadable: its verify
  // fails and the prompt comes back. DIR is made as the user named it; a
  // disk is made only as a folder of its own in it, never through a link,
  // and a DISKnnn that is a link is no disk (its root never opens).
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  if (ec) return CannotMake(directory_, DosErrorFromErrno(ec.value(), dos::kPathNotFound), ec.value());
  if (mkdir(path.c_str(), 0777) == 0) {
    // The new disk's name is made durable at once: a move deletes sources
    // as soon as their copies are committed in it.
    int dir = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = dir >= 0 && fsync(dir) == 0;
    int error = errno;
    if (dir >= 0) close(dir);
    if (!synced) return CannotMake(path, dos::kWriteFault, error);
  } else if (errno != EEXIST) {
    return CannotMake(path, DosErrorFromErrno(errno, dos::kPathNotFound), errno);
  }
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why_not_ready_ = dos::NotReady::Because(dos::NotReady::kLink, path);
    return dos::kNotReady;
  }
  return disks_.back()->ResetDisk();
}

int FolderChanger::StartAt(const std::string& medium) {
  int number = ChangerDiskNumber(medium, "");
  if (number == 0) return dos::kInvalidFunction;
  first_number_ = number - static_cast<int>(disks_.size());
  return dos::kOk;
}

int FolderChanger::CannotMake(const std::string& path, int rc, int error) {
  why_not_ready_ = dos::NotReady::Because(dos::NotReady::kCannotMake, path, std::strerror(error));
  return rc;
}

}  // namespace plat
