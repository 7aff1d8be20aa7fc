// Image disks as the program meets them: the images:DIR changer mounted as
// drive A of the emulated machine, reached through the DOS services, the
// drive queries and the single file copy, and checked with dosfstools and
// mtools.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/run/drive_queries.h"
#include "engine/run/file_copy.h"
#include "platform/fat12/fat12.h"
#include "platform/drives/gotek_changer.h"
#include "platform/drives/image_changer.h"
#include "platform/drives/image_drive.h"
#include "tests/doubles/mem_drive.h"
#include "tests/fixtures/emu_fixture.h"
#include "tests/fixtures/host_files.h"

using Bytes = std::vector<uint8_t>;

namespace {

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

std::string Pattern(size_t size, char seed) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 13 + i / 509);
  return s;
}

std::string Fsck(const std::string& image) {
  Shell r = Sh("fsck.fat -n '" + image + "'");
  return r.status == 0 ? "clean" : r.out;
}

class ImageDriveTest : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    char name[] = "/tmp/image_drive_test_XXXXXX";
    root_ = mkdtemp(name);
    dir_ = root_ + "/floppies/A";  // neither level exists yet
    auto c = std::make_unique<plat::MemDrive>();
    source_ = c.get();
    machine.Dos().Mount(2, std::move(c));
  }
  void TearDown() override {
    Sh("chmod -R u+w '" + root_ + "'; rm -rf '" + root_ + "'");
    EmuTest::TearDown();
  }
  void MountChanger(const char* format = "1.44M") {
    machine.Dos().Mount(0, plat::MakeImageChanger(dir_, *plat::FindDisketteFormat(format),
                                                  plat::ImageOptions{0x0BADF00D, {}}));
  }
  std::string Image(int n) const { return plat::ImagePath(dir_, n); }
  std::vector<std::string> DosNames(const std::string& spec = "A:\\*.*") {
    std::vector<std::string> names;
    for (int rc = machine.Dos().FindFirst(spec, 0); rc == 0; rc = machine.Dos().FindNext())
      names.push_back(reinterpret_cast<const char*>(machine.Dos().Dta() + dos::kDtaName));
    return names;
  }

  std::string root_, dir_;
  plat::MemDrive* source_ = nullptr;
};

}  // namespace

TEST_F(ImageDriveTest, EachReadinessCheckInsertsTheNextFreshImage) {
  struct Case {
    const char* format;
    uint64_t image_bytes;
    int64_t free_bytes;
    uint16_t media_word;
  };
  const Case cases[] = {{"1.44M", 1474560, 1457664, 0x00F0}, {"720K", 737280, 730112, 0x00F9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Sh("rm -rf '" + root_ + "/floppies'");
    MountChanger(c.format);
    // Nothing is in the drive before the first check.
    EXPECT_NE(machine.Dos().VerifySector(0), 0);
    EXPECT_FALSE(Exists(Image(1)));
    EXPECT_EQ(IsDriveReady("A:\\"), -1);
    ASSERT_TRUE(Exists(Image(1)));
    EXPECT_EQ(ReadHostFile(Image(1)).size(), c.image_bytes);
    EXPECT_EQ(Fsck(Image(1)), "clean");
    std::string drive = "A:\\";
    int64_t free_bytes = 0, total_bytes = 0;
    GetDiskSpace(drive, free_bytes, total_bytes);
    EXPECT_EQ(free_bytes, c.free_bytes);
    EXPECT_EQ(total_bytes, c.free_bytes);
    dos::DriveData data;
    EXPECT_EQ(machine.Dos().GetDriveData(1, data), 0);
    EXPECT_EQ(data.media_word, c.media_word);
    EXPECT_FALSE(Exists(Image(2)));
    EXPECT_EQ(IsDriveReady("A:"), -1);
    EXPECT_TRUE(Exists(Image(2)));
  }
}

TEST_F(ImageDriveTest, ExistingImagesAreUsedAsTheyAreAndBadOnesAreNotReady) {
  Sh("mkdir -p '" + dir_ + "'");
  ASSERT_EQ(Sh("mkfs.fat -C '" + Image(1) + "' 1440").status, 0);
  WriteHostFile(root_ + "/notes.txt", "hello");
  WriteHostFile(root_ + "/DATA.BIN", Pattern(2000, 'd'));
  ASSERT_EQ(Sh("mcopy -i '" + Image(1) + "' '" + root_ + "/notes.txt' '" + root_ + "/DATA.BIN' ::").status, 0);
  const std::string garbage = "this is not a diskette image" + std::string(3000, 'x');
  WriteHostFile(Image(2), garbage);
  MountChanger();

  EXPECT_EQ(IsDriveReady("A:\\"), -1);
  EXPECT_EQ(DosNames(), (std::vector<std::string>{"NOTES.TXT", "DATA.BIN"}));
  std::string drive = "A:\\";
  int64_t free_bytes = 0, total_bytes = 0;
  GetDiskSpace(drive, free_bytes, total_bytes);
  EXPECT_EQ(total_bytes - free_bytes, 512 + 4 * 512);

  EXPECT_EQ(IsDriveReady("A:"), 0);
  EXPECT_EQ(machine.Dos().FindFirst("A:\\*.*", 0), dos::kNotReady);
  EXPECT_EQ(ReadHostFile(Image(2)), Bytes(garbage.begin(), garbage.end()));  // never formatted over

  EXPECT_EQ(IsDriveReady("A:"), -1);
  EXPECT_TRUE(DosNames().empty());
}

// A run tells its disks apart by their serials: every image the changer
// makes has one of its own, as the boot sector holds it; a fixed first
// serial (for images that must come out the same) counts on by one.
TEST_F(ImageDriveTest, EveryImageMadeHasASerialOfItsOwn) {
  auto serial_of = [](const std::string& image) {
    Shell r = Sh("minfo -i '" + image + "' :: | sed -n 's/^serial number: //p'");
    return r.out.substr(0, r.out.find('\n'));
  };
  machine.Dos().Mount(0, plat::MakeImageChanger(dir_, *plat::FindDisketteFormat("720K")));
  std::vector<std::string> serials;
  for (int n = 1; n <= 6; ++n) {
    ASSERT_EQ(IsDriveReady("A:"), -1);
    std::string volume = machine.Dos().DiskVolume(1);
    ASSERT_EQ(volume.size(), 9u) << volume;
    std::string shown = serial_of(Image(n));
    shown.erase(std::remove(shown.begin(), shown.end(), '-'), shown.end());
    std::string plain = volume;
    plain.erase(4, 1);
    EXPECT_EQ(shown, plain) << Image(n);
    for (const std::string& before : serials) EXPECT_NE(volume, before);
    serials.push_back(volume);
  }
  Sh("rm -rf '" + dir_ + "'");
  MountChanger();
  ASSERT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(machine.Dos().DiskVolume(1), "0BAD-F00D");
  ASSERT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(machine.Dos().DiskVolume(1), "0BAD-F00E");
}

// A run that goes on starts the changer at its last image again, used as
// it is; each reset after it puts in the next.
TEST_F(ImageDriveTest, ARunGoingOnStartsAtTheImageItNames) {
  Sh("mkdir -p '" + dir_ + "'");
  ASSERT_EQ(Sh("mkfs.fat -C '" + Image(3) + "' 1440 && echo x > '" + root_ + "/k.txt' && mcopy -i '" + Image(3) +
               "' '" + root_ + "/k.txt' ::KEPT.TXT").status, 0);
  MountChanger();
  for (const char* name : {"DISK003", "DISK03.IMG", "DISK003.img", "X"})
    EXPECT_EQ(machine.Dos().StartAt(1, name), dos::kInvalidFunction) << name;
  ASSERT_EQ(machine.Dos().StartAt(1, "DISK003.IMG"), dos::kOk);
  ASSERT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(machine.Dos().MediumName(1), "DISK003.IMG");
  EXPECT_EQ(DosNames(), std::vector<std::string>{"KEPT.TXT"});
  ASSERT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(machine.Dos().MediumName(1), "DISK004.IMG");
  EXPECT_FALSE(Exists(Image(1)));
}

// gotek:DIR names its images for a USB floppy emulator, DSKA0000.IMG first:
// each check inserts the next, made as images: makes them, and a run going
// on starts at the one it names.
TEST_F(ImageDriveTest, AFloppyEmulatorsChangerNamesItsImagesFromDska0000) {
  machine.Dos().Mount(0, plat::MakeGotekChanger(dir_, *plat::FindDisketteFormat("720K"),
                                                plat::ImageOptions{0x0BADF00D, {}}));
  EXPECT_EQ(IsDriveReady("A:\\"), -1);
  EXPECT_EQ(machine.Dos().MediumName(1), "DSKA0000.IMG");
  EXPECT_EQ(ReadHostFile(dir_ + "/DSKA0000.IMG").size(), 737280u);
  EXPECT_EQ(Fsck(dir_ + "/DSKA0000.IMG"), "clean");
  EXPECT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(machine.Dos().MediumName(1), "DSKA0001.IMG");
  EXPECT_FALSE(Exists(Image(1)));
  EXPECT_EQ(machine.Dos().StartAt(1, "DISK005.IMG"), dos::kInvalidFunction);
  ASSERT_EQ(machine.Dos().StartAt(1, "DSKA0007.IMG"), dos::kOk);
  EXPECT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(machine.Dos().MediumName(1), "DSKA0007.IMG");
  Shell listing = Sh("ls '" + dir_ + "'");
  EXPECT_EQ(listing.out, "DSKA0000.IMG\nDSKA0001.IMG\nDSKA0007.IMG\n");
}

// A format cut short (the program killed) leaves its temporary image, never
// half an image under a disk's name; the next format of that disk writes
// over it and leaves none.
TEST_F(ImageDriveTest, AFreshImageTakesItsNameOnlyWhenWhole) {
  Sh("mkdir -p '" + dir_ + "'");
  const std::string left = dir_ + "/.DISK001.IMG.new";
  WriteHostFile(left, std::string(1000, 'x'));
  MountChanger("720K");
  ASSERT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(ReadHostFile(Image(1)).size(), 737280u);
  EXPECT_EQ(Fsck(Image(1)), "clean");
  EXPECT_FALSE(Exists(left));
  EXPECT_EQ(Sh("ls -A '" + dir_ + "'").out, "DISK001.IMG\n");
}

TEST_F(ImageDriveTest, CopiedFilesAreWhatToolsReadBack) {
  const std::string a = Pattern(6000, 'a'), b = "short", c;
  source_->AddFile("ALPHA.DAT", a).AddFile("BETA.TXT", b).AddFile("EMPTY.TXT", c);
  MountChanger();
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  for (const char* name : {"ALPHA.DAT", "BETA.TXT", "EMPTY.TXT"})
    ASSERT_EQ(CopyOneFile(std::string("C:\\") + name, std::string("A:") + name), 0) << name;
  // A copy over an existing file replaces it.
  source_->AddFile("BETA.TXT", "longer than before");
  ASSERT_EQ(CopyOneFile("C:\\BETA.TXT", "A:BETA.TXT"), 0);
  EXPECT_EQ(machine.Dos().FlushDrive(1), 0);

  EXPECT_EQ(Fsck(Image(1)), "clean");
  EXPECT_EQ(MdirNames(Image(1)), (std::vector<std::string>{"ALPHA.DAT", "BETA.TXT", "EMPTY.TXT"}));
  struct Want {
    const char* name;
    std::string data;
  };
  for (const Want& w : {Want{"ALPHA.DAT", a}, Want{"BETA.TXT", "longer than before"}, Want{"EMPTY.TXT", ""}}) {
    Shell out = Sh("mcopy -n -i '" + Image(1) + "' ::" + w.name + " -");
    EXPECT_EQ(out.out, w.data) << w.name;
  }
  // Stamped with the machine's clock.
  Shell listing = Sh("mdir -i '" + Image(1) + "' ::ALPHA.DAT");
  EXPECT_NE(listing.out.find("1996-03-07  13:00"), std::string::npos) << listing.out;

  EXPECT_EQ(machine.Dos().Delete("A:BETA.TXT"), 0);
  EXPECT_EQ(machine.Dos().Delete("A:\\EMPTY.TXT"), 0);
  EXPECT_EQ(DosNames(), (std::vector<std::string>{"ALPHA.DAT"}));
  EXPECT_EQ(Fsck(Image(1)), "clean");
}

TEST_F(ImageDriveTest, FullDiskAndFullRootFailTheCopyAndLeaveACleanDisk) {
  MountChanger("360K");
  source_->AddFile("TOOBIG.BIN", Pattern(400000, 'z'));
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  EXPECT_EQ(CopyOneFile("C:\\TOOBIG.BIN", "A:TOOBIG.BIN"), 61);
  EXPECT_TRUE(DosNames().empty());
  std::string drive = "A:";
  int64_t free_bytes = 0, total_bytes = 0;
  GetDiskSpace(drive, free_bytes, total_bytes);
  EXPECT_EQ(free_bytes, total_bytes);
  EXPECT_EQ(Fsck(Image(1)), "clean");

  // The root of a 360K disk holds 112 entries.
  source_->AddFile("ONE.TXT", "1");
  for (int i = 0; i < 112; ++i)
    ASSERT_EQ(CopyOneFile("C:\\ONE.TXT", "A:F" + std::to_string(i)), 0) << i;
  int handle = 0;
  EXPECT_EQ(machine.Dos().Create("A:F112", handle), dos::kCannotMakeEntry);  // shown as 75
  EXPECT_EQ(CopyOneFile("C:\\ONE.TXT", "A:F112"), 75);
  EXPECT_EQ(MdirNames(Image(1)).size(), 112u);
  EXPECT_EQ(Fsck(Image(1)), "clean");
}

// Whether the root has an entry left for a new name, as the disk option's
// question asks of a disk whose files use no bytes: full with the format's
// 224 entries (a volume label takes one too), free again once one is
// deleted.
TEST_F(ImageDriveTest, TheRootIsFullOnlyWhenNoEntryIsLeft) {
  struct Case {
    const char* what;
    const char* mkfs_label;  // nullptr: no volume label
    int files;
    bool delete_one;
    bool full;
  } cases[] = {
      {"one empty file", nullptr, 1, false, false},
      {"223 empty files", nullptr, 223, false, false},
      {"224 empty files", nullptr, 224, false, true},
      {"224 empty files, one deleted", nullptr, 224, true, false},
      {"a volume label and 223 empty files", "USED", 223, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sh("rm -rf '" + root_ + "/floppies' '" + root_ + "/e'");
    Sh("mkdir -p '" + dir_ + "' '" + root_ + "/e'");
    std::string label = c.mkfs_label ? std::string(" -n ") + c.mkfs_label : "";
    ASSERT_EQ(Sh("mkfs.fat -C" + label + " '" + Image(1) + "' 1440").status, 0);
    std::string names;
    for (int k = 0; k < c.files; ++k) names += " E" + std::to_string(k);
    ASSERT_EQ(Sh("cd '" + root_ + "/e' && touch" + names + " && mcopy -i '" + Image(1) + "'" + names + " ::").status, 0);
    if (c.delete_one) {
      ASSERT_EQ(Sh("mdel -i '" + Image(1) + "' ::E7").status, 0);
    }
    MountChanger();
    ASSERT_EQ(IsDriveReady("A:"), -1);
    EXPECT_EQ(machine.Dos().RootFull(1), c.full);
  }
}

// A fresh image reads as the formatted disk, byte for byte, and already
// holds its whole size on the host: a disk that reports free space must not
// meet a full host file system halfway through a copy.
TEST_F(ImageDriveTest, AFreshImageIsTheFormattedDiskAndHoldsItsRoom) {
  Sh("mkdir -p '" + dir_ + "'");
  for (const char* name : {"360K", "720K", "1.2M", "1.44M", "2.88M"}) {
    SCOPED_TRACE(name);
    const plat::DisketteFormat& format = *plat::FindDisketteFormat(name);
    const std::string path = dir_ + "/" + name + ".IMG";
    ASSERT_EQ(plat::WriteFreshImage(path, format, 0x1234ABCD), 0);
    EXPECT_TRUE(ReadHostFile(path) == plat::fat12::FormatImage(format, 0x1234ABCD));
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t{format.total_sectors} * 512);
    EXPECT_GE(st.st_blocks * 512, st.st_size) << "the image is sparse";
    EXPECT_NE(plat::WriteFreshImage(path, format, 1), 0) << "never over an image";
    EXPECT_TRUE(ReadHostFile(path) == plat::fat12::FormatImage(format, 0x1234ABCD));
  }
}

TEST_F(ImageDriveTest, ImageTheUserMayNotWriteIsWriteProtected) {
  Sh("mkdir -p '" + dir_ + "'");
  ASSERT_EQ(plat::WriteFreshImage(Image(1), *plat::FindDisketteFormat("1.44M"), 1), 0);
  WriteHostFile(root_ + "/KEEP.TXT", "kept");
  ASSERT_EQ(Sh("mcopy -i '" + Image(1) + "' '" + root_ + "/KEEP.TXT' ::").status, 0);
  chmod(Image(1).c_str(), 0444);
  const Bytes before = ReadHostFile(Image(1));
  source_->AddFile("NEW.TXT", "new");
  MountChanger();

  EXPECT_EQ(IsDriveReady("A:\\"), -1);
  EXPECT_EQ(DosNames(), (std::vector<std::string>{"KEEP.TXT"}));
  int handle = 0;
  EXPECT_EQ(machine.Dos().Create("A:NEW.TXT", handle), dos::kWriteProtect);
  EXPECT_EQ(machine.Dos().Delete("A:KEEP.TXT"), dos::kWriteProtect);
  EXPECT_EQ(CopyOneFile("C:\\NEW.TXT", "A:NEW.TXT"), 70);
  ASSERT_EQ(machine.Dos().Open("A:KEEP.TXT", dos::kReadOnly, handle), 0);
  char buffer[16] = {};
  uint16_t got = 0;
  EXPECT_EQ(machine.Dos().Read(handle, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "kept");
  machine.Dos().Close(handle);
  EXPECT_EQ(ReadHostFile(Image(1)), before);
}

// A DISKnnn.IMG that is a link to an image elsewhere is no disk: not ready,
// and the image it points to is neither read as the disk nor written.
TEST_F(ImageDriveTest, AnImageThatIsALinkIsNoDisk) {
  Sh("mkdir -p '" + dir_ + "'");
  const std::string elsewhere = root_ + "/elsewhere.img";
  ASSERT_EQ(Sh("mkfs.fat -C '" + elsewhere + "' 1440").status, 0);
  WriteHostFile(root_ + "/kept.txt", "kept");
  ASSERT_EQ(Sh("mcopy -i '" + elsewhere + "' '" + root_ + "/kept.txt' ::").status, 0);
  std::vector<uint8_t> before = ReadHostFile(elsewhere);
  ASSERT_EQ(symlink(elsewhere.c_str(), Image(1).c_str()), 0);
  MountChanger();
  EXPECT_EQ(IsDriveReady("A:\\"), 0);
  int handle = 0;
  EXPECT_EQ(machine.Dos().Create("A:NEW.TXT", handle), dos::kNotReady);
  EXPECT_EQ(machine.Dos().FindFirst("A:\\*.*", 0), dos::kNotReady);
  EXPECT_TRUE(ReadHostFile(elsewhere) == before);
  EXPECT_EQ(IsDriveReady("A:"), -1) << "the next disk is a disk";
}

// The image still under its name, with the file's entry and size: a copy is
// confirmed; an image deleted meanwhile (its disk "taken out") is not.
TEST_F(ImageDriveTest, ConfirmSeesTheImageAndTheEntry) {
  source_->AddFile("ONE.DAT", Pattern(3000, 'o'));
  MountChanger();
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  ASSERT_EQ(CopyOneFile("C:\\ONE.DAT", "A:ONE.DAT"), 0);
  std::vector<dos::HostStamp> media;
  ASSERT_EQ(machine.Dos().MediumStamps(1, media), 0);
  struct stat st{};
  ASSERT_EQ(stat(Image(1).c_str(), &st), 0);
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].inode, st.st_ino);
  EXPECT_EQ(machine.Dos().Confirm("A:ONE.DAT", 3000), 0);
  EXPECT_EQ(machine.Dos().Confirm("A:ONE.DAT", 2999), dos::kFileNotFound);
  EXPECT_EQ(machine.Dos().Confirm("A:TWO.DAT", 0), dos::kFileNotFound);
  ASSERT_EQ(rename(Image(1).c_str(), (root_ + "/moved.img").c_str()), 0);
  EXPECT_EQ(machine.Dos().Confirm("A:ONE.DAT", 3000), dos::kNotReady) << "the image moved away";
  ASSERT_EQ(Sh("mkfs.fat -C '" + Image(1) + "' 1440").status, 0);
  EXPECT_EQ(machine.Dos().Confirm("A:ONE.DAT", 3000), dos::kNotReady) << "another image under the name";
  ASSERT_EQ(unlink((root_ + "/moved.img").c_str()), 0);
  EXPECT_EQ(machine.Dos().Confirm("A:ONE.DAT", 3000), dos::kNotReady) << "the image deleted";
}

TEST_F(ImageDriveTest, ReadOnlyFileOnTheImageRefusesToBeOpenedForWriting) {
  Sh("mkdir -p '" + dir_ + "'");
  ASSERT_EQ(plat::WriteFreshImage(Image(1), *plat::FindDisketteFormat("1.44M"), 1), 0);
  WriteHostFile(root_ + "/LOCKED.TXT", "locked");
  ASSERT_EQ(Sh("mcopy -i '" + Image(1) + "' '" + root_ + "/LOCKED.TXT' :: && mattrib -i '" + Image(1) +
               "' +r ::LOCKED.TXT")
                .status,
            0);
  const Bytes before = ReadHostFile(Image(1));
  source_->AddFile("LOCKED.TXT", "new content");
  MountChanger();
  ASSERT_EQ(IsDriveReady("A:\\"), -1);

  int handle = 0;
  EXPECT_EQ(machine.Dos().Open("A:LOCKED.TXT", dos::kWriteOnly, handle), dos::kAccessDenied);
  EXPECT_EQ(machine.Dos().Open("A:LOCKED.TXT", dos::kReadWrite, handle), dos::kAccessDenied);
  EXPECT_EQ(machine.Dos().Create("A:LOCKED.TXT", handle), dos::kAccessDenied);
  EXPECT_EQ(machine.Dos().Delete("A:LOCKED.TXT"), dos::kAccessDenied);
  EXPECT_EQ(CopyOneFile("C:\\LOCKED.TXT", "A:LOCKED.TXT"), 75);
  ASSERT_EQ(machine.Dos().Open("A:LOCKED.TXT", dos::kReadOnly, handle), 0);
  char buffer[16] = {};
  uint16_t got = 0;
  EXPECT_EQ(machine.Dos().Read(handle, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "locked");
  EXPECT_EQ(machine.Dos().Close(handle), 0);
  EXPECT_EQ(machine.Dos().FlushDrive(1), 0);
  EXPECT_EQ(ReadHostFile(Image(1)), before);
}

TEST_F(ImageDriveTest, EntriesReachTheImageAtTheCloseAndADiscardLeavesNothing) {
  source_->AddFile("ONE.DAT", Pattern(7000, '1')).AddFile("TWO.DAT", Pattern(3000, '2'));
  MountChanger();
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  auto write = [&](const char* name, const std::string& data, int& handle) {
    ASSERT_EQ(machine.Dos().Create(std::string("A:") + name, handle), 0);
    uint16_t put = 0;
    ASSERT_EQ(machine.Dos().Write(handle, data.data(), uint16_t(data.size()), put), 0);
  };
  auto copy = [&](const char* name, const std::string& data, bool discard) {
    int handle = 0;
    write(name, data, handle);
    ASSERT_EQ(discard ? machine.Dos().Discard(handle) : machine.Dos().Close(handle), 0);
  };
  // Created and written: the file is not on the image while it is open.
  int open_handle = 0;
  write("ONE.DAT", Pattern(7000, '1'), open_handle);
  EXPECT_TRUE(MdirNames(Image(1)).empty());
  EXPECT_EQ(Fsck(Image(1)), "clean");
  // Closed: its entry is on the image at once, unsynced (what another
  // program reads, or a program killed now leaves behind).
  ASSERT_EQ(machine.Dos().Close(open_handle), 0);
  EXPECT_EQ(MdirNames(Image(1)), (std::vector<std::string>{"ONE.DAT"}));
  EXPECT_EQ(Sh("mcopy -n -i '" + Image(1) + "' ::ONE.DAT -").out, Pattern(7000, '1'));
  copy("GONE.DAT", Pattern(5000, 'g'), true);
  copy("TWO.DAT", Pattern(3000, '2'), false);
  EXPECT_EQ(DosNames(), (std::vector<std::string>{"ONE.DAT", "TWO.DAT"}));
  EXPECT_EQ(MdirNames(Image(1)), (std::vector<std::string>{"ONE.DAT", "TWO.DAT"}));
  EXPECT_EQ(Fsck(Image(1)), "clean");

  EXPECT_EQ(machine.Dos().FlushDrive(1), 0);
  EXPECT_EQ(Fsck(Image(1)), "clean");
  EXPECT_EQ(MdirNames(Image(1)), (std::vector<std::string>{"ONE.DAT", "TWO.DAT"}));
  EXPECT_EQ(Sh("mcopy -n -i '" + Image(1) + "' ::ONE.DAT -").out, Pattern(7000, '1'));
  EXPECT_EQ(Sh("mcopy -n -i '" + Image(1) + "' ::TWO.DAT -").out, Pattern(3000, '2'));
  std::string drive = "A:";
  int64_t free_bytes = 0, total_bytes = 0;
  GetDiskSpace(drive, free_bytes, total_bytes);
  EXPECT_EQ(total_bytes - free_bytes, 7168 + 3072);

  // A file committed on its own (as a move does before its source goes)
  // is on the image at once.
  int handle = 0;
  ASSERT_EQ(machine.Dos().Create("A:THREE.DAT", handle), 0);
  uint16_t put = 0;
  ASSERT_EQ(machine.Dos().Write(handle, "three", 5, put), 0);
  ASSERT_EQ(machine.Dos().Commit(handle), 0);
  EXPECT_EQ(MdirNames(Image(1)), (std::vector<std::string>{"ONE.DAT", "TWO.DAT", "THREE.DAT"}));
  EXPECT_EQ(Sh("mcopy -n -i '" + Image(1) + "' ::THREE.DAT -").out, "three");
  EXPECT_EQ(machine.Dos().Close(handle), 0);

  // A disk taken out without a flush keeps what was closed on it.
  copy("FOUR.DAT", "four", false);
  EXPECT_EQ(IsDriveReady("A:"), -1);
  EXPECT_EQ(Fsck(Image(1)), "clean");
  EXPECT_EQ(MdirNames(Image(1)), (std::vector<std::string>{"ONE.DAT", "TWO.DAT", "THREE.DAT", "FOUR.DAT"}));
}

namespace {

// The bytes of an image at an offset, as the host file holds them.
std::string ImageBytes(const std::string& image, long offset, size_t count) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(offset);
  std::string out(count, '\0');
  in.read(out.data(), static_cast<std::streamsize>(count));
  return in ? out : std::string();
}

void PutImageByte(const std::string& image, long offset, char value) {
  std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(offset);
  io.put(value);
}

// The 1.44M layout: the root directory from sector 19, data from sector 33.
constexpr long kRootOffset = 19 * 512, kDataOffset = 33 * 512;

}  // namespace

// A read-back takes the entry, the chain and the data from the image
// itself: a file whose entry the image does not hold yet is not there, and
// bytes changed in the image behind the drive's back are what it gives.
TEST_F(ImageDriveTest, AReadBackReadsTheImageNotWhatTheDriveRemembers) {
  MountChanger();
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  int handle = 0;
  const std::string data = Pattern(3000, 'r');
  ASSERT_EQ(machine.Dos().Create("A:READ.DAT", handle), 0);
  uint16_t put = 0;
  ASSERT_EQ(machine.Dos().Write(handle, data.data(), uint16_t(data.size()), put), 0);
  ASSERT_EQ(machine.Dos().Close(handle), 0);
  std::vector<uint8_t> back;
  // Closed, not committed: an image file has the entry as well as the data.
  ASSERT_EQ(machine.Dos().ReadBack("A:READ.DAT", back), 0);
  EXPECT_EQ(std::string(back.begin(), back.end()), data);
  ASSERT_EQ(machine.Dos().FlushDrive(1), 0);
  ASSERT_EQ(machine.Dos().ReadBack("A:READ.DAT", back), 0);
  EXPECT_EQ(std::string(back.begin(), back.end()), data);

  ASSERT_EQ(ImageBytes(Image(1), kRootOffset, 11), "READ    DAT");
  PutImageByte(Image(1), kDataOffset + 2999, 'X');
  ASSERT_EQ(machine.Dos().ReadBack("A:READ.DAT", back), 0);
  std::string changed = data;
  changed[2999] = 'X';
  EXPECT_EQ(std::string(back.begin(), back.end()), changed);
  // The entry renamed in the image: the drive still lists its own picture,
  // the read-back finds no such file.
  PutImageByte(Image(1), kRootOffset, 'Q');
  EXPECT_EQ(DosNames(), (std::vector<std::string>{"READ.DAT"}));
  EXPECT_EQ(machine.Dos().ReadBack("A:READ.DAT", back), dos::kFileNotFound);
}

// A verified copy whose image changes between its commit and its
// read-back fails with 72 and is gone from the image; the next copy is
// verified and stays.
TEST_F(ImageDriveTest, AVerifiedCopyThatTheImageDoesNotHoldIsTakenAway) {
  source_->AddFile("BAD.DAT", Pattern(5000, 'b')).AddFile("GOOD.DAT", Pattern(2000, 'g'));
  MountChanger();
  ASSERT_EQ(IsDriveReady("A:\\"), -1);
  bool spoiled = false;
  machine.Dos().SetBeforeDriveCall([&] {
    if (!spoiled && Exists(Image(1)) && ImageBytes(Image(1), kRootOffset, 11) == "BAD     DAT") {
      spoiled = true;
      PutImageByte(Image(1), kDataOffset + 100, '\x01');
    }
  });
  CopyOptions options;
  options.verify = true;
  CopyRecord record;
  EXPECT_EQ(CopyOneFile("C:\\BAD.DAT", "A:BAD.DAT", options, record), 72);
  EXPECT_TRUE(spoiled);
  EXPECT_EQ(record.read_back, ReadBackResult::kDiffers);
  EXPECT_EQ(record.failed_side, CopySide::kDestination);
  EXPECT_EQ(record.bytes_written, 0u);
  EXPECT_EQ(CopyOneFile("C:\\GOOD.DAT", "A:GOOD.DAT", options, record), 0);
  EXPECT_EQ(record.read_back, ReadBackResult::kSame);
  EXPECT_EQ(record.bytes_written, 2000u);
  machine.Dos().SetBeforeDriveCall({});
  ASSERT_EQ(machine.Dos().FlushDrive(1), 0);
  EXPECT_EQ(Fsck(Image(1)), "clean");
  EXPECT_EQ(MdirNames(Image(1)), (std::vector<std::string>{"GOOD.DAT"}));
  EXPECT_EQ(Sh("mcopy -n -i '" + Image(1) + "' ::GOOD.DAT -").out, Pattern(2000, 'g'));
}
