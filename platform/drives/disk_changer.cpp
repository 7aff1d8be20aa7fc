/*
 * Converts between disk numbers and disk names, and passes drive calls on to whatever disk the
 * derived class returns from Current(). With no disk in, a call that reports a status gives
 * dos::kNotReady, while the others give an empty value, false or 0, or do nothing. No disk is
 * owned here: Current() is asked anew on each call and its pointer is not kept, so a derived class
 * may swap disks between calls. The two name functions are inverses as long as the number fits the
 * naming's digits.
 */
#include "platform/drives/disk_changer.h"

#include <cstdio>

namespace plat {

ChangerNaming DiskNaming(const std::string& suffix) { return {"DISK", 3, 1, suffix}; }

// The printed number is first + number - 1, so disk 1 is DISK001 when first is 1 and DSKA0000 when
// first is 0 with four digits. The digit count is a minimum width: disk 1000 in three digits
// becomes DISK1000, which ChangerDiskNumber answers with 0.
std::string ChangerDiskName(int number, const ChangerNaming& naming) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*d", naming.digits, naming.first + number - 1);
  return naming.prefix + digits + naming.suffix;
}

int ChangerDiskNumber(const std::string& medium, const ChangerNaming& naming) {
  const size_t digits = static_cast<size_t>(naming.digits), at = naming.prefix.size();
  // The length test has to come first: it keeps the positions given to compare inside the name,
  // where one past the end would throw. "DISK005.IMG" passes with 4 + 3 + 4 = 11 characters.
  if (medium.size() != at + digits + naming.suffix.size() || medium.compare(0, at, naming.prefix) != 0 ||
      medium.compare(at + digits, naming.suffix.size(), naming.suffix) != 0)
    return 0;
  int index = 0;
  for (size_t k = at; k < at + digits; ++k) {
    // Each place must hold a decimal digit, so a sign or a blank in the number makes the whole
    // name a stranger.
    if (medium[k] < '0' || medium[k] > '9') return 0;
    index = index * 10 + (medium[k] - '0');
  }
  // Numbers below first belong to no disk: DISK000 gives 0 when first is 1, but DSKA0000 gives 0 -
  // 0 + 1 = 1 when first is 0. Disks count from 1, which leaves 0 free to mean "not one of ours".
  return index >= naming.first ? index - naming.first + 1 : 0;
}

std::string ChangerDiskName(int number, const std::string& suffix) {
  return ChangerDiskName(number, DiskNaming(suffix));
}

int ChangerDiskNumber(const std::string& medium, const std::string& suffix) {
  return ChangerDiskNumber(medium, DiskNaming(suffix));
}

int DiskChanger::List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) {
  // Cleared before the disk is asked, so that an empty drive does not leave the entries of an
  // earlier listing with the caller.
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
  // A reason left by a failed reset goes before anything the disk says. A derived class that sets
  // it must clear it once a disk goes in, or the old reason hides the new disk's own answer.
  if (why_not_ready_.cause != dos::NotReady::kNone) return why_not_ready_;
  return Current() ? Current()->WhyNotReady() : dos::NotReady{};
}

int DiskChanger::Flush() { return Current() ? Current()->Flush() : dos::kNotReady; }

void DiskChanger::LetGo() {
  // There is no status to return, so an empty drive simply has nothing to let go.
  if (Current()) Current()->LetGo();
}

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

void DiskChanger::ReadBackAndCompare(const std::vector<dos::Path>& paths,
                                     const std::vector<std::span<const uint8_t>>& written, std::vector<int>& results) {
  if (Current()) return Current()->ReadBackAndCompare(paths, written, results);
  // Without a disk there is still one result for each path, so a caller can go through paths and
  // results side by side.
  results.assign(paths.size(), dos::kNotReady);
}

bool DiskChanger::ClosedFilesWaitForFlush() { return Current() && Current()->ClosedFilesWaitForFlush(); }

std::string DiskChanger::DiskVolume() { return Current() ? Current()->DiskVolume() : std::string(); }
int DiskChanger::SetVolumeLabel(const std::string& label) {
  return Current() ? Current()->SetVolumeLabel(label) : dos::kNotReady;
}
bool DiskChanger::RootFull() { return Current() && Current()->RootFull(); }
// The 0 of an empty drive looks the same as a count of 0 from a disk; a caller that must tell them
// apart needs a call that returns a status.
uint32_t DiskChanger::BadClusters() { return Current() ? Current()->BadClusters() : 0; }
dos::UnreadSectors DiskChanger::LastUnread() { return Current() ? Current()->LastUnread() : dos::UnreadSectors{}; }
bool DiskChanger::DiskWriteProtected() { return Current() && Current()->DiskWriteProtected(); }
uint32_t DiskChanger::SweepLeftovers() { return Current() ? Current()->SweepLeftovers() : 0; }

// This is the name given by the disk that is in. A changer that should also name a disk that
// failed to go in has to override it.
std::string DiskChanger::MediumName() { return Current() ? Current()->MediumName() : std::string(); }

int DiskChanger::HostName(const dos::Path& path, std::string& name) {
  name.clear();
  return Current() ? Current()->HostName(path, name) : dos::kNotReady;
}

int DiskChanger::MakeDirectory(const dos::Path& path) {
  return Current() ? Current()->MakeDirectory(path) : dos::kNotReady;
}

int DiskChanger::SetDirectoryDateTime(const dos::Path& path, uint16_t date, uint16_t time) {
  return Current() ? Current()->SetDirectoryDateTime(path, date, time) : dos::kNotReady;
}

int DiskChanger::RemoveDirectory(const dos::Path& path) {
  return Current() ? Current()->RemoveDirectory(path) : dos::kNotReady;
}

int DiskChanger::MakeDirectoryLong(const dos::Path& parent, const std::string& long_name, std::string& dos_name) {
  dos_name.clear();
  return Current() ? Current()->MakeDirectoryLong(parent, long_name, dos_name) : dos::kNotReady;
}

int DiskChanger::CreateLong(const dos::Path& directory, const std::string& long_name, std::string& dos_name,
                            std::unique_ptr<dos::File>& file) {
  // Only the name is cleared here; the file pointer is left to the disk's own CreateLong.
  dos_name.clear();
  return Current() ? Current()->CreateLong(directory, long_name, dos_name, file) : dos::kNotReady;
}

int DiskChanger::CreateLongAs(const dos::Path& path, const std::string& long_name, std::unique_ptr<dos::File>& file) {
  return Current() ? Current()->CreateLongAs(path, long_name, file) : dos::kNotReady;
}

int DiskChanger::FindLong(const dos::Path& directory, const std::string& long_name, dos::DirEntry& entry) {
  entry = {};
  return Current() ? Current()->FindLong(directory, long_name, entry) : dos::kNotReady;
}

int DiskChanger::DirectoryRoom(const dos::Path& directory, dos::DirRoom& room) {
  room = {};
  return Current() ? Current()->DirectoryRoom(directory, room) : dos::kNotReady;
}

int DiskChanger::DiskShortPath(const dos::Path& path, std::string& dos_path) {
  dos_path.clear();
  return Current() ? Current()->DiskShortPath(path, dos_path) : dos::kNotReady;
}

}  // namespace plat
