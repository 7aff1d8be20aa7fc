// Minimal drive table; the file services are filled in by the DOS layer work.
#include "platform/dos.h"

namespace dos {

struct Services::Impl {
  std::map<int, std::unique_ptr<Drive>> drives;
  // Set whether or not drive 2 is mounted, so DriveAt(CurrentDrive()) can be nullptr.
  int current = 2;
  uint8_t dta[kDtaSize] = {};
};

Services::Services() : impl_(std::make_unique<Impl>()) {}
Services::~Services() = default;

// Mounting on a number already in use destroys the earlier drive, and pointers DriveAt gave out
// for it dangle. A null provider still takes up its number, which SelectDrive counts.
void Services::Mount(int drive, std::unique_ptr<Drive> provider) { impl_->drives[drive] = std::move(provider); }

// Looks up with find because operator[] would insert an empty entry, and that could raise the
// result of SelectDrive.
Drive* Services::DriveAt(int drive) {
  auto it = impl_->drives.find(drive);
  return it == impl_->drives.end() ? nullptr : it->second.get();
}

int Services::CurrentDrive() const { return impl_->current; }

int Services::SelectDrive(int drive) {
  // An unmounted number leaves the current drive as it was. The return value does not show this;
  // CurrentDrive() does.
  if (DriveAt(drive) != nullptr) impl_->current = drive;
  int last = 4;
  // The map is ordered, so its last key is the highest drive number. Drives 0 and 2 give max(4, 2)
  // + 1 = 5, while a drive 7 gives 8.
  if (!impl_->drives.empty()) last = std::max(last, impl_->drives.rbegin()->first);
  return last + 1;
}

int Services::FindFirst(const std::string&, uint8_t) { return kNoMoreFiles; }
int Services::FindNext() { return kNoMoreFiles; }
const uint8_t* Services::Dta() const { return impl_->dta; }
int Services::Delete(const std::string&) { return kInvalidFunction; }
int Services::Open(const std::string&, int, int&) { return kInvalidFunction; }
int Services::Create(const std::string&, int&) { return kInvalidFunction; }
int Services::Read(int, void*, uint16_t, uint16_t&) { return kInvalidFunction; }
int Services::Write(int, const void*, uint16_t, uint16_t&) { return kInvalidFunction; }
int Services::Seek(int, int32_t, int, uint32_t&) { return kInvalidFunction; }
int Services::Commit(int) { return kInvalidFunction; }
int Services::Close(int) { return kInvalidFunction; }
int Services::GetDriveData(int, DriveData&) { return kInvalidFunction; }
int Services::GetFreeSpace(int, FreeSpace&) { return kInvalidFunction; }
int Services::FlushDrive(int) { return kInvalidFunction; }
int Services::ResetDisk(int) { return kInvalidFunction; }
int Services::VerifySector(int) { return kInvalidFunction; }

}  // namespace dos
