/*
 * Builds drives that can be read but not changed. MakeReadingDrive picks a provider by the form of
 * the spec and wraps it in a ReadingDrive, which hands reads to the provider and answers changes
 * with kWriteProtect itself. For the changer forms the provider is an ImageReader or a
 * FolderReader; both start empty, and each ResetDisk moves them one number on and inserts that
 * disk if it passes its checks. LastChangerDisk looks through the same folder with the same
 * naming, to tell how far the numbers go.
 */
#include "platform/drives/disk_readers.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <cerrno>
#include <string>

#include "platform/dos/host_errors.h"
#include "platform/drives/device_drive.h"
#include "platform/drives/disk_changer.h"
#include "platform/drives/host/host_drive.h"
#include "platform/drives/image_changer.h"
#include "platform/drives/gotek_changer.h"
#include "platform/drives/image_drive.h"

namespace plat {
namespace {

// Another drive with every change refused. A host folder's own ResetDisk
// (which clears away a crashed run's temporary files) is not passed on
// unless asked for: a changer's or a device's puts the next disk in.
class ReadingDrive : public dos::Drive {
 public:
  // Takes over the inner drive, which must not be null: the calls below use it without a test.
  ReadingDrive(std::unique_ptr<dos::Drive> inner, bool pass_reset)
      : inner_(std::move(inner)), pass_reset_(pass_reset) {}

  int List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) override {
    return inner_->List(directory, entries);
  }
  int Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) override {
    // Emptied before the access is looked at, so a refused open leaves the caller no file from an
    // earlier call.
    file.reset();
    // Only plain reading gets through; any other access is refused before the inner drive hears of
    // it.
    if (access != dos::kReadOnly) return dos::kWriteProtect;
    return inner_->Open(path, access, file);
  }
  int Create(const dos::Path&, std::unique_ptr<dos::File>& file) override {
    file.reset();
    return dos::kWriteProtect;
  }
  int Delete(const dos::Path&) override { return dos::kWriteProtect; }
  int GetFreeSpace(dos::FreeSpace& space) override { return inner_->GetFreeSpace(space); }
  int GetDriveData(dos::DriveData& data) override { return inner_->GetDriveData(data); }
  // Without pass_reset_ a reset reports success and leaves the inner drive untouched, which is how
  // fixed and mounted folders are treated.
  int ResetDisk() override { return pass_reset_ ? inner_->ResetDisk() : dos::kOk; }
  int VerifySector() override { return inner_->VerifySector(); }
  dos::NotReady WhyNotReady() override { return inner_->WhyNotReady(); }
  dos::UnreadSectors LastUnread() override { return inner_->LastUnread(); }
  // A device is closed here, so that the diskette can be changed.
  int Flush() override { return inner_->Flush(); }
  int Stamp(const dos::Path& path, dos::HostStamp& stamp) override { return inner_->Stamp(path, stamp); }
  void MediumStamps(std::vector<dos::HostStamp>& media) override { inner_->MediumStamps(media); }
  int Confirm(const dos::Path& path, uint32_t size_bytes) override { return inner_->Confirm(path, size_bytes); }
  int ReadBack(const dos::Path& path, std::vector<uint8_t>& bytes) override { return inner_->ReadBack(path, bytes); }
  std::string MediumName() override { return inner_->MediumName(); }
  int HostName(const dos::Path& path, std::string& name) override { return inner_->HostName(path, name); }
  int MakeDirectory(const dos::Path&) override { return dos::kWriteProtect; }
  int RemoveDirectory(const dos::Path&) override { return dos::kWriteProtect; }
  int SetVolumeLabel(const std::string&) override { return dos::kWriteProtect; }
  int SetDirectoryDateTime(const dos::Path&, uint16_t, uint16_t) override { return dos::kWriteProtect; }
  int MakeDirectoryLong(const dos::Path&, const std::string&, std::string& dos_name) override {
    // The out-parameters are emptied on refusal too, so no name of an earlier call can be taken
    // for a directory made now.
    dos_name.clear();
    return dos::kWriteProtect;
  }
  int CreateLong(const dos::Path&, const std::string&, std::string& dos_name,
                 std::unique_ptr<dos::File>& file) override {
    dos_name.clear();
    file.reset();
    return dos::kWriteProtect;
  }
  int FindLong(const dos::Path& directory, const std::string& long_name, dos::DirEntry& entry) override {
    return inner_->FindLong(directory, long_name, entry);
  }
  int DirectoryRoom(const dos::Path& directory, dos::DirRoom& room) override {
    return inner_->DirectoryRoom(directory, room);
  }
  int DiskShortPath(const dos::Path& path, std::string& dos_path) override {
    return inner_->DiskShortPath(path, dos_path);
  }
  std::string DiskVolume() override { return inner_->DiskVolume(); }

 private:
  std::unique_ptr<dos::Drive> inner_;
  bool pass_reset_;
};

// The DISKnnn of a changer's folder that is there to be read: 2 when it is
// missing, 21 when it is no plain file (or folder) of its own.
int LookAtDisk(const std::string& path, bool folder, struct stat& st) {
  // lstat does not follow links, so a link shows up as a link and fails the kind test below, even
  // when it leads to a proper file or folder. A path that runs through something that is no
  // directory (ENOTDIR) counts as missing, like ENOENT.
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? static_cast<int>(dos::kFileNotFound) : DosErrorFromErrno(errno);
  bool kind = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  return kind ? dos::kOk : dos::kNotReady;
}

// A changer over image files. number_ is the disk tried last, and inserted_ is set only while a
// disk that passed the checks is in.
class ImageReader : public DiskChanger {
 public:
  ImageReader(std::string dir, ChangerNaming naming) : dir_(std::move(dir)), naming_(std::move(naming)) {}

  int ResetDisk() override {
    // The old disk goes out before anything can fail, so each early return below leaves the drive
    // empty.
    inserted_.reset();
    // Counted up before the checks, so MediumName can name a disk that failed, and the next reset
    // goes on to the following number instead of trying this one again.
    ++number_;
    std::string path = ImagePath(dir_, number_, naming_);
    struct stat st{};
    int rc = LookAtDisk(path, false, st);
    if (rc != dos::kOk) return rc;
    // Held locally until the checks are done; an early return destroys it and it never becomes the
    // current disk.
    std::unique_ptr<ImageDrive> drive;
    rc = ImageDrive::OpenForReading(path, drive);
    if (rc != dos::kOk) return rc;
    // Still the file looked at, not a link put in its place meanwhile.
    std::vector<dos::HostStamp> media;
    drive->MediumStamps(media);
    // Device and inode together tell which file was really opened, whatever the path leads to by
    // now. A drive that gives no stamp cannot be matched and is refused as well.
    if (media.empty() || media[0].device != static_cast<uint64_t>(st.st_dev) ||
        media[0].inode != static_cast<uint64_t>(st.st_ino))
      return dos::kNotReady;
    inserted_ = std::move(drive);
    return dos::kOk;
  }
  // Number 0 means no reset has been made yet, so there is no disk to name.
  std::string MediumName() override { return number_ == 0 ? "" : ChangerDiskName(number_, naming_); }

 protected:
  dos::Drive* Current() override { return inserted_.get(); }

 private:
  std::string dir_;
  ChangerNaming naming_;
  int number_ = 0;
  std::unique_ptr<ImageDrive> inserted_;
};

// The same steps as ImageReader for folder disks: out with the old one, count up, look, insert.
// The format is kept as a copy and handed to each folder as it goes in.
class FolderReader : public DiskChanger {
 public:
  FolderReader(std::string dir, const DisketteFormat& format) : dir_(std::move(dir)), format_(format) {}

  int ResetDisk() override {
    inserted_.reset();
    ++number_;
    // Folder disks have no suffix, so the first is DIR/DISK001.
    std::string path = dir_ + "/" + ChangerDiskName(number_, "");
    struct stat st{};
    int rc = LookAtDisk(path, true, st);
    if (rc != dos::kOk) return rc;
    inserted_ = HostDrive::FolderDisk(path, format_);
    inserted_->ListLinksAsLinks();
    return dos::kOk;
  }
  std::string MediumName() override { return number_ == 0 ? "" : ChangerDiskName(number_, ""); }

 protected:
  dos::Drive* Current() override { return inserted_.get(); }

 private:
  std::string dir_;
  DisketteFormat format_;
  int number_ = 0;
  std::unique_ptr<HostDrive> inserted_;
};

}  // namespace

int LastChangerDisk(const DriveSpec& spec) {
  if (!IsChangerForm(spec)) return 0;
  // These namings must stay the same as those the readers are made with in MakeReadingDrive and
  // FolderReader, or the number found here would not match the disks they insert.
  const ChangerNaming naming = spec.form == DriveSpec::Form::kGotek    ? GotekNaming()
                               : spec.form == DriveSpec::Form::kImages ? DiskNaming(".IMG")
                                                                       : DiskNaming("");
  // A folder that cannot be opened gives 0, the same as one without any disk names.
  DIR* listing = opendir(spec.directory.c_str());
  if (listing == nullptr) return 0;
  // Names that are no disk's count as 0 and cannot raise the maximum. A folder with DISK001.IMG,
  // DISK007.IMG and notes.txt gives 7 for images, although the numbers between are absent.
  int last = 0;
  while (const dirent* entry = readdir(listing)) last = std::max(last, ChangerDiskNumber(entry->d_name, naming));
  closedir(listing);
  return last;
}

bool IsChangerForm(const DriveSpec& spec) {
  return spec.form == DriveSpec::Form::kFolders || spec.form == DriveSpec::Form::kImages ||
         spec.form == DriveSpec::Form::kGotek;
}

std::unique_ptr<dos::Drive> MakeReadingDrive(const DriveSpec& spec) {
  std::unique_ptr<dos::Drive> inner;
  bool pass_reset = true;
  switch (spec.form) {
    case DriveSpec::Form::kFixed:
    case DriveSpec::Form::kMount: {
      auto host = spec.form == DriveSpec::Form::kFixed ? HostDrive::Fixed(spec.directory) : HostDrive::Mount(spec.directory);
      // Set while the pointer still has its own type, before it is moved into the general
      // dos::Drive pointer.
      host->ListLinksAsLinks();
      inner = std::move(host);
      pass_reset = false;
      break;
    }
    // The format is dereferenced, so a folders spec must carry one, as ParseDriveSpec sees to. The
    // image forms below do not use it for reading.
    case DriveSpec::Form::kFolders: inner = std::make_unique<FolderReader>(spec.directory, *spec.format); break;
    case DriveSpec::Form::kImages: inner = std::make_unique<ImageReader>(spec.directory, DiskNaming(".IMG")); break;
    case DriveSpec::Form::kGotek: inner = std::make_unique<ImageReader>(spec.directory, GotekNaming()); break;
    case DriveSpec::Form::kDevice: {
      auto device = std::make_unique<DeviceDrive>(HostMediumForReading(spec.directory), spec.directory);
      device->ReadWhateverItHolds();
      inner = std::move(device);
      break;
    }
  }
  // A form outside the cases above leaves no inner drive, and ReadingDrive cannot work around a
  // null one.
  if (!inner) return nullptr;
  return std::make_unique<ReadingDrive>(std::move(inner), pass_reset);
}

}  // namespace plat
