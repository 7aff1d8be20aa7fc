#include "platform/drives/folder_changer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/dos/host_errors.h"

namespace plat {

FolderChanger::FolderChanger(std::string directory, const DisketteFormat& format)
    : directory_(std::move(directory)), format_(format) {}

std::string FolderChanger::DiskPath(int number) const {
  char name[16];
  std::snprintf(name, sizeof name, "DISK%03d", number);
  return directory_ + "/" + name;
}

int FolderChanger::ResetDisk() {
  std::string path = DiskPath(DiskNumber() + 1);
  disks_.push_back(HostDrive::FolderDisk(path, format_));
  // A disk that cannot be made stays in the drive unreadable: its verify
  // fails and the prompt comes back. DIR is made as the user named it; a
  // disk is made only as a folder of its own in it, never through a link,
  // and a DISKnnn that is a link is no disk (its root never opens).
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  if (ec) return DosErrorFromErrno(ec.value(), dos::kPathNotFound);
  if (mkdir(path.c_str(), 0777) == 0) {
    // The new disk's name is made durable at once: a move deletes sources
    // as soon as their copies are committed in it.
    int dir = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) close(dir);
    if (!synced) return dos::kWriteFault;
  } else if (errno != EEXIST) {
    return DosErrorFromErrno(errno, dos::kPathNotFound);
  }
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos::kNotReady;
  return disks_.back()->ResetDisk();
}

int FolderChanger::List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) {
  entries.clear();
  return Current() ? Current()->List(directory, entries) : dos::kNotReady;
}
int FolderChanger::Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) {
  return Current() ? Current()->Open(path, access, file) : dos::kNotReady;
}
int FolderChanger::Create(const dos::Path& path, std::unique_ptr<dos::File>& file) {
  return Current() ? Current()->Create(path, file) : dos::kNotReady;
}
int FolderChanger::Delete(const dos::Path& path) { return Current() ? Current()->Delete(path) : dos::kNotReady; }
int FolderChanger::GetFreeSpace(dos::FreeSpace& space) {
  return Current() ? Current()->GetFreeSpace(space) : dos::kNotReady;
}
int FolderChanger::GetDriveData(dos::DriveData& data) {
  return Current() ? Current()->GetDriveData(data) : dos::kNotReady;
}
int FolderChanger::VerifySector() { return Current() ? Current()->VerifySector() : dos::kNotReady; }
int FolderChanger::Flush() { return Current() ? Current()->Flush() : dos::kNotReady; }
int FolderChanger::Stamp(const dos::Path& path, dos::HostStamp& stamp) {
  stamp = {};
  return Current() ? Current()->Stamp(path, stamp) : dos::kNotReady;
}
void FolderChanger::MediumStamps(std::vector<dos::HostStamp>& media) {
  media.clear();
  if (Current()) Current()->MediumStamps(media);
}
int FolderChanger::Confirm(const dos::Path& path, uint32_t size_bytes) {
  return Current() ? Current()->Confirm(path, size_bytes) : dos::kNotReady;
}

int FolderChanger::ReadBack(const dos::Path& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  return Current() ? Current()->ReadBack(path, bytes) : dos::kNotReady;
}

std::string FolderChanger::MediumName() { return Current() ? Current()->MediumName() : std::string(); }
int FolderChanger::HostName(const dos::Path& path, std::string& name) {
  name.clear();
  return Current() ? Current()->HostName(path, name) : dos::kNotReady;
}

}  // namespace plat
