// A device:PATH drive named by a symbolic link, as a user's
// /dev/disk/by-id/... name is one: the start-up checks and every open of the
// device go through the link as it is at that moment, so a link moved to
// another device is another diskette in the drive. On real block devices
// (loop devices, which need root; skipped elsewhere).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/run/drive_queries.h"
#include "engine/run/file_copy.h"
#include "platform/drives/device_drive.h"
#include "platform/fat12/diskette_formats.h"
#include "platform/drives/drive_spec.h"
#include "platform/fat12/fat12.h"
#include "tests/doubles/mem_drive.h"
#include "tests/fixtures/emu_fixture.h"
#include "tests/fixtures/host_files.h"
#include "tests/fixtures/loop_device.h"

namespace fs = std::filesystem;
using Problem = plat::DeviceCheck::Problem;

namespace {

// Points the link at the target in one step, as a udev rule moves one.
void PointLink(const std::string& link, const std::string& target) {
  fs::remove(link + ".new");
  fs::create_symlink(target, link + ".new");
  fs::rename(link + ".new", link);
}

// A formatted 1.44M image holding one file, made with the host's tools.
std::string Diskette(const TempDir& dir, const std::string& name, const std::string& file, uint32_t serial) {
  const std::string image = dir / name;
  WriteHostFile(image, plat::fat12::FormatImage(*plat::FindDisketteFormat("1.44M"), serial));
  WriteHostFile(dir / "file", file + " holds this");
  EXPECT_EQ(Sh("mcopy -i '" + image + "' '" + (dir / "file") + "' ::" + file).status, 0);
  return image;
}

TEST(DeviceLink, StartUpChecksLookAtWhatTheLinkPointsAtNow) {
  TempDir dir;
  const std::string link = dir / "fd";
  WriteHostFile(dir / "plain.img", std::string(1474560, '\0'));
  PointLink(link, dir / "plain.img");
  EXPECT_EQ(plat::CheckDevice(link).problem, Problem::kNotBlock);
  PointLink(link, dir / "nothing");
  EXPECT_EQ(plat::CheckDevice(link).problem, Problem::kMissing);

  if (!CanUseLoopDevices()) GTEST_SKIP() << "loop devices need root and losetup";
  Sh("truncate -s 20M '" + (dir / "big.img") + "'");
  LoopDevice big(dir / "big.img");
  LoopDevice floppy(Diskette(dir, "floppy.img", "ONE.TXT", 1));
  ASSERT_FALSE(big.path().empty());
  ASSERT_FALSE(floppy.path().empty());

  PointLink(link, big.path());
  plat::DeviceCheck check = plat::CheckDevice(link);
  EXPECT_EQ(check.problem, Problem::kTooLarge);
  EXPECT_EQ(check.size_bytes, 20971520u);
  plat::DriveSpec spec;
  EXPECT_EQ(plat::ParseDriveSpec("A=device:" + link, spec),
            "drive A: device \"" + link + "\" holds 20971520 bytes, more than a diskette (2949120): it is not written");

  PointLink(link, floppy.path());
  EXPECT_EQ(plat::CheckDevice(link).problem, Problem::kNone);
  EXPECT_EQ(plat::ParseDriveSpec("A=device:" + link, spec), "");

  // Held by another program, then let go.
  int held = open(floppy.path().c_str(), O_RDONLY | O_EXCL);
  ASSERT_GE(held, 0);
  EXPECT_EQ(plat::CheckDevice(link).problem, Problem::kBusy);
  close(held);
  EXPECT_EQ(plat::CheckDevice(link).problem, Problem::kNone);

  // Mounted (ext2, which this kernel can mount where FAT may be missing).
  Sh("truncate -s 1474560 '" + (dir / "ext2.img") + "' && mkfs.ext2 -q -F '" + (dir / "ext2.img") + "'");
  LoopDevice mounted(dir / "ext2.img");
  fs::create_directory(dir / "mnt");
  if (mounted.path().empty() || Sh("mount '" + mounted.path() + "' '" + (dir / "mnt") + "'").status != 0) return;
  PointLink(link, mounted.path());
  EXPECT_EQ(plat::CheckDevice(link).problem, Problem::kMounted);
  Sh("umount '" + (dir / "mnt") + "'");
  EXPECT_EQ(plat::CheckDevice(link).problem, Problem::kNone);
}

class DeviceLinkTest : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    auto c = std::make_unique<plat::MemDrive>();
    c->AddFile("COPY.DAT", copy_);
    machine.Dos().Mount(2, std::move(c));
  }
  std::vector<std::string> DosNames() {
    std::vector<std::string> names;
    for (int rc = machine.Dos().FindFirst("A:\\*.*", 0); rc == 0; rc = machine.Dos().FindNext())
      names.push_back(reinterpret_cast<const char*>(machine.Dos().Dta() + dos::kDtaName));
    return names;
  }

  // Two diskettes in two loop devices; drive A is named by a link to the
  // first. False where loop devices cannot be had.
  bool TwoDiskettes(uint32_t first_serial, uint32_t second_serial) {
    first_image_ = Diskette(dir_, "first.img", "FIRST.TXT", first_serial);
    second_image_ = Diskette(dir_, "second.img", "SECOND.TXT", second_serial);
    first_ = std::make_unique<LoopDevice>(first_image_);
    second_ = std::make_unique<LoopDevice>(second_image_);
    if (first_->path().empty() || second_->path().empty()) return false;
    PointLink(link_, first_->path());
    plat::DriveSpec spec;
    EXPECT_EQ(plat::ParseDriveSpec("A=device:" + link_, spec), "");
    machine.Dos().Mount(0, plat::MakeDrive(spec));
    return true;
  }

  const std::string copy_ = std::string(30000, 'c') + "end";
  TempDir dir_;
  const std::string link_ = dir_ / "fd";
  std::string first_image_, second_image_;
  std::unique_ptr<LoopDevice> first_, second_;
};

TEST_F(DeviceLinkTest, ALinkMovedWhileTheDeviceIsClosedIsAnotherDiskette) {
  if (!CanUseLoopDevices()) GTEST_SKIP() << "loop devices need root and losetup";
  ASSERT_TRUE(TwoDiskettes(0x1111, 0x2222));
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  EXPECT_EQ(DosNames(), (std::vector<std::string>{"FIRST.TXT"}));
  ASSERT_EQ(machine.Dos().FlushDrive(1), 0);

  // The link now names another device: the disk that was checked has gone,
  // and neither medium is written.
  const std::vector<uint8_t> first_before = ReadHostFile(first_image_), second_before = ReadHostFile(second_image_);
  PointLink(link_, second_->path());
  EXPECT_EQ(CopyOneFile("C:\\COPY.DAT", "A:COPY.DAT"), 71);
  EXPECT_NE(machine.Dos().FlushDrive(1), 0);
  EXPECT_EQ(ReadHostFile(first_image_), first_before);
  EXPECT_EQ(ReadHostFile(second_image_), second_before);

  // The next check takes the diskette the link names now, and the copy
  // lands there alone.
  ASSERT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(DosNames(), (std::vector<std::string>{"SECOND.TXT"}));
  ASSERT_EQ(CopyOneFile("C:\\COPY.DAT", "A:COPY.DAT"), 0);
  ASSERT_EQ(machine.Dos().FlushDrive(1), 0);
  EXPECT_EQ(MdirNames(second_image_), (std::vector<std::string>{"SECOND.TXT", "COPY.DAT"}));
  EXPECT_EQ(Sh("mcopy -n -i '" + second_image_ + "' ::COPY.DAT -").out, copy_);
  EXPECT_EQ(Sh("fsck.fat -n '" + second_image_ + "'").status, 0);
  EXPECT_EQ(ReadHostFile(first_image_), first_before);
}

TEST_F(DeviceLinkTest, ALinkMovedWhileTheDiskIsWrittenKeepsTheDeviceOpened) {
  if (!CanUseLoopDevices()) GTEST_SKIP() << "loop devices need root and losetup";
  ASSERT_TRUE(TwoDiskettes(0x3333, 0x4444));
  ASSERT_EQ(IsDriveReady("A:\\"), -1);

  // The first copy opens the device; what follows until the flush goes to
  // that device, wherever the link points meanwhile.
  ASSERT_EQ(CopyOneFile("C:\\COPY.DAT", "A:ONE.DAT"), 0);
  const std::vector<uint8_t> second_before = ReadHostFile(second_image_);
  PointLink(link_, second_->path());
  ASSERT_EQ(CopyOneFile("C:\\COPY.DAT", "A:TWO.DAT"), 0);
  ASSERT_EQ(machine.Dos().FlushDrive(1), 0);
  EXPECT_EQ(MdirNames(first_image_), (std::vector<std::string>{"FIRST.TXT", "ONE.DAT", "TWO.DAT"}));
  EXPECT_EQ(Sh("fsck.fat -n '" + first_image_ + "'").status, 0);
  EXPECT_EQ(ReadHostFile(second_image_), second_before);
}

}  // namespace
