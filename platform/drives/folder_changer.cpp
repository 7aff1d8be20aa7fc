#include "platform/drives/folder_changer.h"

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
  // fails and the prompt comes back.
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return ec ? DosErrorFromErrno(ec.value(), dos::kPathNotFound) : dos::kOk;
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

}  // namespace plat
