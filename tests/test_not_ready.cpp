// Why a drive was not ready, as the line under the screen says it: each
// drive kind over real folders and images (a diskette drive over a medium
// held in memory) remembers why its last readiness check failed, and the
// engine puts that into words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/run/drive_queries.h"
#include "platform/dos/dos_names.h"
#include "platform/drives/device_drive.h"
#include "platform/drives/folder_changer.h"
#include "platform/drives/host/host_drive.h"
#include "platform/drives/image_changer.h"
#include "tests/doubles/mem_drive.h"
#include "tests/doubles/medium_doubles.h"
#include "tests/fixtures/disk_images.h"
#include "tests/fixtures/emu_fixture.h"
#include "tests/fixtures/host_files.h"

using Bytes = std::vector<uint8_t>;

namespace {

// The result is dereferenced at once, so the name has to be one that FindDisketteFormat knows.
const plat::DisketteFormat& Format(const char* name) { return *plat::FindDisketteFormat(name); }

// FILE.BIN in clusters 2-3-4 of a 1.44M image whose FAT then marks them free.
Bytes DamagedImage() {
  // 1500 bytes at 512 to a cluster take three clusters, the last one partly filled.
  Bytes b = ImageWithFiles(Format("1.44M"), 7, {{"FILE.BIN", std::string(1500, 'f')}});
  // The two FAT copies start at sectors 1 and 10 and are changed alike, so they still agree. An
  // entry takes 12 bits, which puts cluster 2 at byte 3; the six bytes from there hold the entries
  // of clusters 2 to 5. The directory entry is left alone and still names cluster 2 as the file's
  // start.
  for (size_t fat : {size_t{512}, size_t{10 * 512}}) std::fill(b.begin() + fat + 3, b.begin() + fat + 9, 0);
  return b;
}

// Builds drives that fail in a chosen way and reads back the reason. The device helpers replace
// only the opener, so a DeviceDrive runs its own checks on whatever the opener hands over.
class NotReadyTest : public EmuTest {
 protected:
  // Mounts drive A, checks it and returns the line under the screen.
  std::string LineFor(std::unique_ptr<dos::Drive> drive) {
    machine.Dos().Mount(0, std::move(drive));
    // The check has to come before the text is asked for, because the reason is the one left by
    // the last check. 0 means not ready; a ready drive answers -1.
    EXPECT_EQ(IsDriveReady("A:\\"), 0);
    return NotReadyText("A:");
  }
  // The opener answers with a DOS error code and, on success, fills in the medium. The path serves
  // as the name that the expected lines repeat.
  std::unique_ptr<dos::Drive> Device(std::function<int(std::unique_ptr<plat::Medium>&)> opener) {
    return std::make_unique<plat::DeviceDrive>(std::move(opener), "/dev/sdx");
  }
  std::unique_ptr<dos::Drive> DeviceWith(Bytes bytes) {
    // The opener runs later than this call, when the parameter is gone, so the bytes are kept in
    // the fixture. There is one such store: a second DeviceWith changes what an earlier drive's
    // opener would hand over.
    medium_ = std::move(bytes);
    return Device([this](std::unique_ptr<plat::Medium>& m) {
      m = std::make_unique<HeldMedium>(medium_);
      return static_cast<int>(dos::kOk);
    });
  }
  // Leaves the medium unset, so the code alone has to lead to the words.
  std::unique_ptr<dos::Drive> DeviceFailing(int rc) {
    return Device([rc](std::unique_ptr<plat::Medium>&) { return rc; });
  }

  TempDir dir;
  Bytes medium_;
};

}  // namespace

TEST_F(NotReadyTest, EachCauseOnEachKindOfDriveHasItsWords) {
  const std::string d = dir / "";
  // Serves two purposes: a folder cannot be made below a plain file, which gives "Not a
  // directory", and the image link below points to it.
  WriteHostFile(d + "plain", std::string("a file, no folder"));
  // Exists but has nothing mounted on it, which must read differently from a folder that is
  // missing.
  std::filesystem::create_directories(d + "mnt");
  // The drive is a function, so its files and medium are set up only when its turn comes. Built
  // all at once, the device cases would overwrite each other's bytes in medium_.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<dos::Drive>()> drive;
    std::string line;
  };
  const Case cases[] = {
      {"images: an image of zeros",
       [&] {
         std::filesystem::create_directories(d + "zero");
         WriteHostFile(d + "zero/DISK001.IMG", Bytes(1474560, 0));
         return plat::MakeImageChanger(d + "zero", Format("1.44M"));
       },
       "A: was not ready: " + d + "zero/DISK001.IMG holds no FAT12 file system; move it away, or make one in its "
                                  "place with /sbin/mkfs.fat -C " + d + "zero/DISK001.IMG 1440"},
      {"images of 720K: a text file",
       [&] {
         std::filesystem::create_directories(d + "text");
         // The file has 14 bytes, yet the expected command ends in 720: the size comes from the
         // drive's format and not from the file found.
         WriteHostFile(d + "text/DISK001.IMG", std::string("not a diskette"));
         return plat::MakeImageChanger(d + "text", Format("720K"));
       },
       "A: was not ready: " + d + "text/DISK001.IMG holds no FAT12 file system; move it away, or make one in its "
                                  "place with /sbin/mkfs.fat -C " + d + "text/DISK001.IMG 720"},
      {"images: a damaged FAT",
       [&] {
         std::filesystem::create_directories(d + "damaged");
         // This image has a valid layout, so the check gets past the question of a FAT12 file
         // system and fails on the file's clusters.
         WriteHostFile(d + "damaged/DISK001.IMG", DamagedImage());
         return plat::MakeImageChanger(d + "damaged", Format("1.44M"));
       },
       "A: was not ready: " + d + "damaged/DISK001.IMG has a damaged file system: FILE.BIN uses cluster 2, which the "
                                  "FAT marks free (fsck.fat -n " + d + "damaged/DISK001.IMG shows it)"},
      {"images: a link",
       [&] {
         std::filesystem::create_directories(d + "linked");
         std::filesystem::create_symlink(d + "plain", d + "linked/DISK001.IMG");
         return plat::MakeImageChanger(d + "linked", Format("1.44M"));
       },
       "A: was not ready: " + d + "linked/DISK001.IMG is a link (or of another kind): a changer follows none"},
      {"images: the folder cannot be made",
       [&] { return plat::MakeImageChanger(d + "plain/A", Format("1.44M")); },
       "A: was not ready: " + d + "plain/A could not be made (Not a directory)"},
      {"folders: a link",
       [&] {
         std::filesystem::create_directories(d + "flinked");
         // The link leads to a real folder, so it is refused for being a link and not for where it
         // leads.
         std::filesystem::create_directory_symlink(d, d + "flinked/DISK001");
         return std::make_unique<plat::FolderChanger>(d + "flinked", Format("1.44M"));
       },
       "A: was not ready: " + d + "flinked/DISK001 is a link (or of another kind): a changer follows none"},
      {"folders: the folder cannot be made",
       [&] { return std::make_unique<plat::FolderChanger>(d + "plain/F", Format("1.44M")); },
       "A: was not ready: " + d + "plain/F could not be made (Not a directory)"},
      {"mount: nothing mounted", [&] { return plat::HostDrive::Mount(d + "mnt"); },
       "A: was not ready: nothing is mounted at " + d + "mnt"},
      {"mount: no such folder", [&] { return plat::HostDrive::Mount(d + "gone"); },
       "A: was not ready: " + d + "gone does not exist"},
      {"fixed: no such folder", [&] { return plat::HostDrive::Fixed(d + "gone"); },
       "A: was not ready: " + d + "gone does not exist"},
      {"device: no medium", [&] { return DeviceFailing(dos::kNotReady); },
       "A: was not ready: no diskette in /dev/sdx"},
      {"device: a medium of no bytes", [&] { return DeviceWith({}); }, "A: was not ready: no diskette in /dev/sdx"},
      {"device: gone", [&] { return DeviceFailing(dos::kFileNotFound); },
       "A: was not ready: /dev/sdx does not exist"},
      {"device: busy", [&] { return DeviceFailing(dos::kSharingViolation); },
       "A: was not ready: /dev/sdx is in use (mounted, or opened by another program)"},
      {"device: no permission", [&] { return DeviceFailing(dos::kAccessDenied); },
       "A: was not ready: /dev/sdx may not be opened by this user"},
      {"device: 1 MB", [&] { return DeviceWith(Bytes(1048576, 0xF6)); },
       "A: was not ready: /dev/sdx holds 1048576 bytes, a size no diskette has"},
      {"device: zeros", [&] { return DeviceWith(Bytes(1474560, 0)); },
       "A: was not ready: /dev/sdx holds no FAT12 file system (/sbin/mkfs.fat -I /dev/sdx makes one)"},
      {"device: a damaged FAT", [&] { return DeviceWith(DamagedImage()); },
       "A: was not ready: /dev/sdx has a damaged file system: FILE.BIN uses cluster 2, which the FAT marks free "
       "(fsck.fat -n /dev/sdx shows it)"},
      {"emulated: no disk",
       [&] {
         auto disk = std::make_unique<plat::MemDrive>(Format("1.44M"));
         disk->SetNotReady(true);
         return disk;
       },
       "A: was not ready: no disk in the drive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case mounts its drive as A, in place of the one before.
    EXPECT_EQ(LineFor(c.drive()), c.line);
  }
}

TEST_F(NotReadyTest, AReadyDriveGivesNoReason) {
  std::filesystem::create_directories(dir / "ok");
  // The folder is empty, and the check below still succeeds: a changer without any image is not an
  // error.
  machine.Dos().Mount(0, plat::MakeImageChanger(dir / "ok", Format("1.44M")));
  EXPECT_EQ(IsDriveReady("A:\\"), -1);
  EXPECT_EQ(NotReadyText("A:"), "");
  // A damaged image, then a fresh one made at the next check.
  WriteHostFile(dir / "ok/DISK002.IMG", DamagedImage());
  // The reason has to be read before the next check. That one finds a usable disk though the test
  // changes nothing in between, and its success clears the text.
  EXPECT_EQ(IsDriveReady("A:"), 0);
  EXPECT_NE(NotReadyText("A:"), "");
  EXPECT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(NotReadyText("A:"), "");
}

// Row 25 shows the reason while the prompt waits: a line that fits is
// shown as it is; a longer one says its point within the row's 80 cells,
// the medium's name last and given up from its start, while the line the
// program ends with keeps every word.
TEST(NotReadyRow, AReasonWiderThanTheRowSaysItsPointWithinIt) {
  using N = dos::NotReady;
  // 61 characters long, so that with a file name and the words around it the line passes 80.
  const std::string deep = "/tmp/a folder of the sets/of the year 2026/and of its summer/";
  // The row shows the stamp without its T and its offset. The second stamp, at +01:00, keeps its
  // clock time of 09:27:20 and is not converted to UTC.
  auto moved = N::Because(N::kMovedThere, "DISK001.IMG", "2027-01-05T04:13:16+00:00");
  moved.run_disk = 1;
  auto movedSerial = N::Because(N::kMovedThere, "5D98-9938", "2026-12-22T09:27:20+01:00");
  movedSerial.run_disk = 12;
  auto ofRun = N::Because(N::kDiskOfRun, deep + "DISK007");
  ofRun.run_disk = 7;
  struct Case {
    const char* what;
    N why;
    std::string row;
  };
  // A cut name fills the row exactly. "A: not ready: no diskette in " takes 29 cells and the dots
  // 3, which leaves 48 of the 80 for the end of the name, hence the 48 x's. The unreadable
  // sector's row leaves the device name out altogether.
  const Case cases[] = {
      {"a short reason stays whole", N::Because(N::kWriteProtected, "DISK001.IMG"),
       "A: was not ready: the disk in it (DISK001.IMG) is write-protected"},
      {"a disk an earlier run moved files to", moved,
       "A: not ready: disk 1 of the 2027-01-05 04:13:16 move, never written: DISK001.IMG"},
      {"the same, known by its serial", movedSerial,
       "A: not ready: disk 12 of the 2026-12-22 09:27:20 move, never written: 5D98-9938"},
      {"a folder disk of this run deep down", ofRun,
       "A: not ready: disk 7 of this run, never taken twice: ...nd of its summer/DISK007"},
      {"a write-protected image deep down", N::Because(N::kWriteProtected, deep + "DISK001.IMG"),
       "A: not ready: the disk is write-protected: ...2026/and of its summer/DISK001.IMG"},
      {"a FAT sector of a device with a long name",
       N::Because(N::kBadSector, "/dev/disk/by-id/usb-TEAC_FD-05PUB-0:0",
                  "the boot sector (sector 0) cannot be read: use another diskette"),
       "A: not ready: the boot sector (sector 0) cannot be read: use another diskette"},
      {"an image of no FAT12", N::Because(N::kNotFat12, deep + "DISK001.IMG", "", 1440),
       "A: not ready: no FAT12 file system (move it away, or mkfs.fat -C): ...ISK001.IMG"},
      {"a device of no FAT12", N::Because(N::kNotFat12, "/dev/disk/by-id/usb-TEAC_FD-05PUB-0:0"),
       "A: not ready: no FAT12 file system (mkfs.fat -I makes one): ...TEAC_FD-05PUB-0:0"},
      {"a damaged image", N::Because(N::kDamaged, deep + "DISK001.IMG", "FILE.BIN uses cluster 2, which the FAT marks free"),
       "A: not ready: damaged file system (fsck.fat -n shows it): ... summer/DISK001.IMG"},
      {"a changer's link", N::Because(N::kLink, deep + "DISK001.IMG"),
       "A: not ready: a link (or of another kind), never followed: ...summer/DISK001.IMG"},
      {"an erase stopped deep in a tree",
       N::Because(N::kNotErased, "A:\\PHOTOS\\2026\\SUMMER\\NICE\\BEACH\\EVENING\\LOCKED.TXT", "read-only"),
       "A: not ready: its erase stopped (read-only) at ...\\NICE\\BEACH\\EVENING\\LOCKED.TXT"},
      {"no diskette in a long device name", N::Because(N::kNoMedium, "/dev/disk/by-id/" + std::string(70, 'x')),
       "A: not ready: no diskette in ..." + std::string(48, 'x')},
      {"a name that is not ASCII, cut by characters",
       N::Because(N::kWriteProtected, "/media/" + std::string(30, 'x') + "/été été été été été été été été été"),
       "A: not ready: the disk is write-protected: ...té été été été été été été été été"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reason is passed in directly, so no drive is mounted or checked here.
    const std::string row = NotReadyRowText("A:", c.why);
    EXPECT_EQ(row, c.row);
    // Counted in CP437, where a character is one byte and one cell. In UTF-8 each é takes two
    // bytes, so a full row of 80 cells can be longer than 80 bytes.
    EXPECT_LE(dos::Utf8ToCp437(row).size(), 80u);
    EXPECT_EQ(NotReadyText("A:", c.why), "A: was not ready: " + NotReadyWords(c.why)) << "the closing line stays whole";
  }
}
