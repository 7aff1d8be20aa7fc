// The drives a restore reads: changers that never make a disk and stop
// where the disks stop, every change refused, the disks' bytes untouched,
// and which disk is in by its volume.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/drives/disk_readers.h"
#include "platform/drives/image_changer.h"
#include "platform/drives/image_drive.h"
#include "tests/doubles/mem_drive.h"
#include "tests/fixtures/host_files.h"

namespace fs = std::filesystem;

namespace {

// The one disk format behind both the images made here and the drive specs. The lookup result is
// dereferenced unchecked, so the name must be one that FindDisketteFormat knows.
const plat::DisketteFormat& Format() { return *plat::FindDisketteFormat("1.44M"); }

// An image holding one file, written by the program's own FAT12 code.
void MakeImage(const std::string& path, uint32_t serial, const std::string& name, const std::string& data) {
  // A failed ASSERT in this helper returns only from the helper. The calling test is marked as
  // failed but runs on, so its later checks may fail as well.
  ASSERT_EQ(plat::WriteFreshImage(path, Format(), serial), dos::kOk);
  std::unique_ptr<plat::ImageDrive> drive;
  ASSERT_EQ(plat::ImageDrive::Open(path, {}, drive), dos::kOk);
  std::unique_ptr<dos::File> file;
  ASSERT_EQ(drive->Create({name}, file), dos::kOk);
  uint32_t put = 0;
  ASSERT_EQ(file->WriteAt(0, data.data(), static_cast<uint32_t>(data.size()), put), dos::kOk);
  ASSERT_EQ(file->Close(), dos::kOk);
  // Flushed explicitly and checked while the drive is still open, so a write that fails shows up
  // here and not as a wrong file in the test that reads the image.
  ASSERT_EQ(drive->Flush(), dos::kOk);
}

// Failures come back as text, so a plain comparison with the expected contents reports them. A
// file that won't open gives the marker string, and a short read gives only the bytes that
// arrived, because the buffer is cut to the count read.
std::string ReadAll(dos::Drive& drive, const dos::Path& path) {
  std::unique_ptr<dos::File> file;
  if (drive.Open(path, dos::kReadOnly, file) != dos::kOk) return "<cannot open>";
  std::string data(file->Size(), '\0');
  uint32_t got = 0;
  file->ReadAt(0, data.data(), static_cast<uint32_t>(data.size()), got);
  file->Close();
  return data.substr(0, got);
}

// The same drive number and format go into every spec, whatever its form, so tests differ only in
// form and directory.
plat::DriveSpec Spec(plat::DriveSpec::Form form, const std::string& dir) {
  plat::DriveSpec spec;
  spec.drive = 0;
  spec.form = form;
  spec.directory = dir;
  spec.format = &Format();
  return spec;
}

// Every change a writer could ask for fails as write-protected.
void ExpectNoChange(dos::Drive& drive, const std::string& existing) {
  std::unique_ptr<dos::File> file;
  std::string dos_name;
  EXPECT_EQ(drive.Open({existing}, dos::kReadWrite, file), dos::kWriteProtect);
  EXPECT_EQ(drive.Open({existing}, dos::kWriteOnly, file), dos::kWriteProtect);
  EXPECT_EQ(drive.Create({"NEW.TXT"}, file), dos::kWriteProtect);
  // Creating over an existing name would empty that file, so it must be refused just like a new
  // name.
  EXPECT_EQ(drive.Create({existing}, file), dos::kWriteProtect);
  EXPECT_EQ(drive.CreateLong({}, "a new one.txt", dos_name, file), dos::kWriteProtect);
  EXPECT_EQ(drive.Delete({existing}), dos::kWriteProtect);
  EXPECT_EQ(drive.MakeDirectory({"DIR"}), dos::kWriteProtect);
  EXPECT_EQ(drive.MakeDirectoryLong({}, "a folder", dos_name), dos::kWriteProtect);
  // A flush asks for no change, so it succeeds even on a drive that refuses every write.
  EXPECT_EQ(drive.Flush(), dos::kOk);
}

// Whether this process holds the file open for writing: a descriptor of it
// whose open flags (as /proc shows them) allow writes.
bool HeldForWriting(const fs::path& file) {
  // The links under /proc/self/fd show resolved paths. Without canonical, a temporary directory
  // reached through a link would never match and the check would pass for nothing. The file must
  // exist, or canonical throws.
  const fs::path wanted = fs::canonical(file);
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // Descriptors of pipes, sockets and other files don't match and are skipped, as is one whose
    // link can't be read.
    if (fs::read_symlink(fd.path(), error) != wanted || error) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string key;
    unsigned long flags = 0;
    // The file is read word by word until the "flags:" label, whose value is in octal.
    while (info >> key)
      if (key == "flags:" && info >> std::oct >> flags) break;
    // The access mode is a small number, not a single bit, so it is masked out and compared. Flags
    // of 0100002 leave 2, which is O_RDWR, and count as writing.
    if ((flags & O_ACCMODE) != O_RDONLY) return true;
  }
  return false;
}

TEST(DiskReaders, ImagesAsFarAsTheyExist) {
  TempDir dir;
  fs::create_directory(dir / "fl");
  MakeImage(dir / "fl/DISK001.IMG", 0x5D989938, "ONE.TXT", "first disk");
  MakeImage(dir / "fl/DISK002.IMG", 0x00010002, "TWO.TXT", "second disk");
  // Taken after MakeImage has closed its drive, so any later difference comes from the reading
  // drive.
  std::vector<uint8_t> before1 = ReadHostFile(dir / "fl/DISK001.IMG");
  chmod((dir / "fl/DISK002.IMG").c_str(), 0444);  // needs no write permission
  std::vector<uint8_t> before2 = ReadHostFile(dir / "fl/DISK002.IMG");

  auto drive = plat::MakeReadingDrive(Spec(plat::DriveSpec::Form::kImages, dir / "fl"));
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->VerifySector(), dos::kNotReady);  // empty before the first disk
  ASSERT_EQ(drive->ResetDisk(), dos::kOk);
  EXPECT_EQ(drive->MediumName(), "DISK001.IMG");
  EXPECT_EQ(drive->DiskVolume(), "5D98-9938");
  EXPECT_EQ(ReadAll(*drive, {"ONE.TXT"}), "first disk");
  // A user allowed to write the image does not have it opened for writing.
  EXPECT_FALSE(HeldForWriting(dir / "fl/DISK001.IMG"));
  ExpectNoChange(*drive, "ONE.TXT");
  // Each ResetDisk moves the changer on to the next number, here from DISK001 to DISK002.
  ASSERT_EQ(drive->ResetDisk(), dos::kOk);
  EXPECT_EQ(drive->DiskVolume(), "0001-0002");
  EXPECT_EQ(ReadAll(*drive, {"TWO.TXT"}), "second disk");
  ExpectNoChange(*drive, "TWO.TXT");
  // Past the last disk the call fails, yet the medium name is already that of the disk looked for.
  // The drive counts as empty again, with no volume and no ready sector.
  EXPECT_EQ(drive->ResetDisk(), dos::kFileNotFound);
  EXPECT_EQ(drive->MediumName(), "DISK003.IMG");
  EXPECT_EQ(drive->VerifySector(), dos::kNotReady);
  EXPECT_EQ(drive->DiskVolume(), "");
  EXPECT_FALSE(fs::exists(dir / "fl/DISK003.IMG"));  // never made
  EXPECT_EQ(ReadHostFile(dir / "fl/DISK001.IMG"), before1);
  EXPECT_EQ(ReadHostFile(dir / "fl/DISK002.IMG"), before2);
}

// A floppy emulator's folder is read as its images are named, DSKA0000.IMG
// first, and is a changer: nobody is asked for its disks.
TEST(DiskReaders, AFloppyEmulatorsImagesFromDska0000) {
  TempDir dir;
  fs::create_directory(dir / "stick");
  MakeImage(dir / "stick/DSKA0000.IMG", 0x00000001, "ONE.TXT", "first disk");
  MakeImage(dir / "stick/DSKA0001.IMG", 0x00000002, "TWO.TXT", "second disk");
  const plat::DriveSpec spec = Spec(plat::DriveSpec::Form::kGotek, dir / "stick");
  EXPECT_TRUE(plat::IsChangerForm(spec));
  auto drive = plat::MakeReadingDrive(spec);
  ASSERT_EQ(drive->ResetDisk(), dos::kOk);
  EXPECT_EQ(drive->MediumName(), "DSKA0000.IMG");
  EXPECT_EQ(ReadAll(*drive, {"ONE.TXT"}), "first disk");
  ASSERT_EQ(drive->ResetDisk(), dos::kOk);
  EXPECT_EQ(ReadAll(*drive, {"TWO.TXT"}), "second disk");
  EXPECT_EQ(drive->ResetDisk(), dos::kFileNotFound);
  EXPECT_EQ(drive->MediumName(), "DSKA0002.IMG");
}

TEST(DiskReaders, WhatIsNoDiskInAChanger) {
  TempDir dir;
  fs::create_directories(dir / "fl");
  MakeImage(dir / "elsewhere.img", 1, "X.TXT", "x");
  // The link leads to a good image, so the refusal below can only be due to the link itself.
  fs::create_symlink(dir / "elsewhere.img", dir / "fl/DISK001.IMG");
  // 1474560 bytes is 2880 sectors of 512, the exact size of a 1.44M image, so the size alone can't
  // make it a disk.
  WriteHostFile(dir / "fl/DISK002.IMG", std::string(1474560, 'z'));
  fs::create_directory(dir / "fl/DISK003.IMG");
  auto drive = plat::MakeReadingDrive(Spec(plat::DriveSpec::Form::kImages, dir / "fl"));
  EXPECT_EQ(drive->ResetDisk(), dos::kNotReady);    // a link
  EXPECT_EQ(drive->ResetDisk(), dos::kUnknownMedia);  // no FAT12 file system
  EXPECT_EQ(drive->ResetDisk(), dos::kNotReady);    // a folder
  // A refused disk still uses up its number. Three failures have passed DISK001 to DISK003, so
  // this call looks for a fourth, which does not exist.
  EXPECT_EQ(drive->ResetDisk(), dos::kFileNotFound);

  auto none = plat::MakeReadingDrive(Spec(plat::DriveSpec::Form::kImages, dir / "missing"));
  EXPECT_EQ(none->ResetDisk(), dos::kFileNotFound);
  EXPECT_FALSE(fs::exists(dir / "missing"));  // the changer's folder is not made either
}

TEST(DiskReaders, FolderDisksAndHostFolders) {
  TempDir dir;
  fs::create_directories(dir / "fd/DISK001/DOCS");
  WriteHostFile(dir / "fd/DISK001/DOCS/notes.txt", std::string("some notes"));
  // What a killed run left behind, of a program that no longer runs.
  WriteHostFile(dir / "fd/DISK001/.spanlet-999999999-1.tmp", std::string("half"));
  fs::create_symlink(dir / "fd/DISK001", dir / "fd/DISK002");

  auto folders = plat::MakeReadingDrive(Spec(plat::DriveSpec::Form::kFolders, dir / "fd"));
  ASSERT_EQ(folders->ResetDisk(), dos::kOk);
  EXPECT_EQ(folders->MediumName(), "DISK001");
  // A folder has no serial number, so its resolved path serves as the volume.
  EXPECT_EQ(folders->DiskVolume(), fs::canonical(dir / "fd/DISK001").string());
  // The host file is in lower case and is found by its upper-case DOS name.
  EXPECT_EQ(ReadAll(*folders, {"DOCS", "NOTES.TXT"}), "some notes");
  ExpectNoChange(*folders, "DOCS");
  EXPECT_EQ(folders->ResetDisk(), dos::kNotReady);  // a link is no disk
  EXPECT_EQ(folders->ResetDisk(), dos::kFileNotFound);
  EXPECT_FALSE(fs::exists(dir / "fd/DISK003"));

  auto fixed = plat::MakeReadingDrive(Spec(plat::DriveSpec::Form::kFixed, dir / "fd/DISK001"));
  EXPECT_EQ(fixed->ResetDisk(), dos::kOk);
  // A fixed drive reports no volume, though it reads the same folder that had one as a changer's
  // disk.
  EXPECT_EQ(fixed->DiskVolume(), "");
  EXPECT_EQ(ReadAll(*fixed, {"DOCS", "NOTES.TXT"}), "some notes");
  ExpectNoChange(*fixed, "DOCS");
  // Opening and reading the folder in both forms must leave even a stale temporary file where it
  // was.
  EXPECT_TRUE(fs::exists(dir / "fd/DISK001/.spanlet-999999999-1.tmp"));
  EXPECT_EQ(ReadHostText(dir / "fd/DISK001/DOCS/notes.txt"), "some notes");

  // An ordinary folder that exists but has nothing mounted on it. Only failure is required, not a
  // particular error code.
  auto mount = plat::MakeReadingDrive(Spec(plat::DriveSpec::Form::kMount, dir / "fd/DISK001"));
  EXPECT_NE(mount->VerifySector(), dos::kOk);  // nothing is mounted there
}

TEST(DiskReaders, OnlyChangersChangeTheirDisks) {
  using Form = plat::DriveSpec::Form;
  EXPECT_TRUE(plat::IsChangerForm(Spec(Form::kImages, "x")));
  EXPECT_TRUE(plat::IsChangerForm(Spec(Form::kFolders, "x")));
  EXPECT_FALSE(plat::IsChangerForm(Spec(Form::kDevice, "x")));
  EXPECT_FALSE(plat::IsChangerForm(Spec(Form::kMount, "x")));
  EXPECT_FALSE(plat::IsChangerForm(Spec(Form::kFixed, "x")));
}

TEST(DiskReaders, SerialsAsDosShowsThem) {
  EXPECT_EQ(plat::fat12::VolumeSerialText(0x5D989938), "5D98-9938");
  // Both halves are padded to four digits, so a small serial keeps its leading zeros.
  EXPECT_EQ(plat::fat12::VolumeSerialText(0x0000ABCD), "0000-ABCD");
  plat::fat12::BootSector boot;
  boot.volume_serial = 0x12345678;
  boot.extended_signature = 0;  // a DOS 3 boot sector: no serial
  EXPECT_EQ(plat::fat12::VolumeSerialText(boot), "");
  // The serial is unchanged from the check above. Only the signature decides whether it is shown.
  boot.extended_signature = 0x29;
  EXPECT_EQ(plat::fat12::VolumeSerialText(boot), "1234-5678");
}

}  // namespace
