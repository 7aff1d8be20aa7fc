#include "platform/drives/disk_changer.h"

namespace plat {

int DiskChanger::List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) {
  entries.clear();
  return Current() ? Current()->List(directory, entries) : dos::kNotReady;
}

int DiskChanger::Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) {
  return Current() ? Current()->Open(path, access, file) : dos::kNotReady;
}

int DiskChanger::Create(const dos::Path& path, std::unique_ptr<dos::File>& file) {
  return Current() ? Current()->Create(path, file) : dos::kNotReady;
}

int DiskChanger::CreateNew(const dos::Path& path, std::unique_ptr<dos::File>& file) {
  return Current() ? Current()->CreateNew(path, file) : dos::kNotReady;
}

int DiskChanger::Delete(const dos::Path& path) { return Current() ? Current()->Delete(path) : dos::kNotReady; }

int DiskChanger::GetFreeSpace(dos::FreeSpace& space) {
  return Current() ? Current()->GetFreeSpace(space) : dos::kNotReady;
}

int DiskChanger::GetDriveData(dos::DriveData& data) {
  data = {};
  return Current() ? Current()->GetDriveData(data) : dos::kNotReady;
}

int DiskChanger::VerifySector() { return Current() ? Current()->VerifySector() : dos::kNotReady; }

dos::NotReady DiskChanger::WhyNotReady() {
  if (why_not_ready_.cause != dos::NotReady::kNone) return why_not_ready_;
  return Current() ? Current()->WhyNotReady() : dos::NotReady{};
}

int DiskChanger::Flush() { return Current() ? Current()->Flush() : dos::kNotReady; }

int DiskChanger::Stamp(const dos::Path& path, dos::HostStamp& stamp) {
  stamp = {};
  return Current() ? Current()->Stamp(path, stamp) : dos::kNotReady;
}

void DiskChanger::MediumStamps(std::vector<dos::HostStamp>& media) {
  media.clear();
  if (Current()) Current()->MediumStamps(media);
}

int DiskChanger::Confirm(const dos::Path& path, uint32_t size_bytes) {
  return Current() ? Current()->Confirm(path, size_bytes) : dos::kNotReady;
}

int DiskChanger::ReadBack(const dos::Path& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  return Current() ? Current()->ReadBack(path, bytes) : dos::kNotReady;
}

bool DiskChanger::ClosedFilesWaitForFlush() { return Current() && Current()->ClosedFilesWaitForFlush(); }

bool DiskChanger::RootFull() { return Current() && Current()->RootFull(); }

std::string DiskChanger::MediumName() { return Current() ? Current()->MediumName() : std::string(); }

int DiskChanger::HostName(const dos::Path& path, std::string& name) {
  name.clear();
  return Current() ? Current()->HostName(path, name) : dos::kNotReady;
}

}  // namespace plat
