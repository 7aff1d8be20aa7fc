// The --drive argument, the default drives and the providers they make.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/drives/device_drive.h"
#include "platform/drives/drive_spec.h"

namespace fs = std::filesystem;

namespace {

using Form = plat::DriveSpec::Form;

// The letter becomes a unit number from 0 in either case, so "d" gives 3. The format follows the
// last colon: "/x:y/disks:1.2M" splits into "/x:y/disks" and 1.2M, and the earlier colon stays in
// the path.
TEST(DriveSpec, ParsesTheForms) {
  struct Case {
    std::string argument;
    int drive;
    Form form;
    std::string directory;
    // The fixed and mount rows carry no format; the folders and gotek rows that name none get
    // 1.44M.
    const char* format;  // nullptr: none
  } cases[] = {
      {"C=/tmp", 2, Form::kFixed, "/tmp", nullptr},
      {"d=/tmp", 3, Form::kFixed, "/tmp", nullptr},
      {"A=mount:/media/floppy", 0, Form::kMount, "/media/floppy", nullptr},
      {"A=folders:disks", 0, Form::kFolders, "disks", "1.44M"},
      {"B=folders:disks/B:720K", 1, Form::kFolders, "disks/B", "720K"},
      {"A=images:img:2.88M", 0, Form::kImages, "img", "2.88M"},
      {"A=images:img:360K", 0, Form::kImages, "img", "360K"},
      {"A=gotek:/media/stick", 0, Form::kGotek, "/media/stick", "1.44M"},
      {"B=gotek:stick:720K", 1, Form::kGotek, "stick", "720K"},
      {"A=folders:/x:y/disks:1.2M", 0, Form::kFolders, "/x:y/disks", "1.2M"},
  };
  for (const Case& c : cases) {
    plat::DriveSpec spec;
    // An empty string means success; anything else is the error text.
    ASSERT_EQ(plat::ParseDriveSpec(c.argument, spec), "") << c.argument;
    EXPECT_EQ(spec.drive, c.drive) << c.argument;
    EXPECT_EQ(spec.form, c.form) << c.argument;
    EXPECT_EQ(spec.directory, c.directory) << c.argument;
    if (c.format == nullptr) {
      EXPECT_EQ(spec.format, nullptr) << c.argument;
    } else {
      // Stops the test here, since the next line reads through the pointer.
      ASSERT_NE(spec.format, nullptr) << c.argument;
      EXPECT_STREQ(spec.format->name, c.format) << c.argument;
    }
  }
}

TEST(DriveSpec, OneClearLineForBadArguments) {
  struct Case {
    const char* argument;
    // A single wrong character is quoted alone, a longer left side brings the whole argument. A
    // trailing colon means an empty format, which is refused and not replaced by the default.
    // Control bytes are spelled out, so byte 1B appears as the four characters \x1b.
    const char* error;
  } cases[] = {
      {"1=/tmp", "bad drive letter \"1\" (use A to Z)"},
      {"AB=/tmp", "bad drive \"AB=/tmp\" (use L=SPEC, L a drive letter A to Z)"},
      {"A", "bad drive \"A\" (use L=SPEC, L a drive letter A to Z)"},
      {"A=floppy:/dev/fd0", "drive A: unknown drive form \"floppy:\""},
      {"A=folders:disks:1.4M", "drive A: unknown diskette format \"1.4M\" (use 360K, 720K, 1.2M, 1.44M or 2.88M)"},
      {"A=images:disks:", "drive A: unknown diskette format \"\" (use 360K, 720K, 1.2M, 1.44M or 2.88M)"},
      {"C=/no/such/directory", "drive C: directory \"/no/such/directory\" does not exist"},
      {"C=", "drive C: no directory in \"\""},
      {"A=mount:", "drive A: no directory in \"mount:\""},
      {"A=device:", "drive A: no device in \"device:\""},
      {"A=device:/no/such/device", "drive A: device \"/no/such/device\" does not exist"},
      {"B=device:/dev/null", "drive B: \"/dev/null\" is not a block device (use images: for image files)"},
      {"A=device:/no/\x1b[2J\x7f", "drive A: device \"/no/\\x1b[2J\\x7f\" does not exist"},
  };
  for (const Case& c : cases) {
    plat::DriveSpec spec;
    std::string error = plat::ParseDriveSpec(c.argument, spec);
    EXPECT_EQ(error, c.error) << c.argument;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(DriveSpec, Defaults) {
  std::vector<plat::DriveSpec> specs = plat::DefaultDriveSpecs();
  // An assertion that ends the test, because the lines below index up to specs[2].
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].drive, 0);
  EXPECT_EQ(specs[0].form, Form::kImages);
  EXPECT_EQ(specs[0].directory, "floppies/A");
  EXPECT_STREQ(specs[0].format->name, "1.44M");
  EXPECT_EQ(specs[1].directory, "floppies/B");
  EXPECT_STREQ(specs[1].format->name, "720K");
  EXPECT_EQ(specs[2].drive, 2);
  EXPECT_EQ(specs[2].form, Form::kFixed);
  EXPECT_EQ(specs[2].directory, ".");
}

TEST(DriveSpec, MadeProvidersWork) {
  // mkdtemp overwrites the X characters in place, so this must be a writable array.
  char tmpl[] = "/tmp/spanlet-spec-XXXXXX";
  fs::path base = mkdtemp(tmpl);
  dos::Services dos;
  plat::DriveSpec spec;
  ASSERT_EQ(plat::ParseDriveSpec("A=images:" + (base / "img").string() + ":720K", spec), "");
  dos.Mount(0, plat::MakeDrive(spec));
  ASSERT_EQ(plat::ParseDriveSpec("C=" + base.string(), spec), "");
  dos.Mount(2, plat::MakeDrive(spec));

  // The unit numbers differ by call: ResetDisk and VerifySector count A: as 0, GetFreeSpace and
  // GetDriveData count it as 1. The 3 passed to GetDriveData below is therefore the drive mounted
  // at index 2.
  dos.ResetDisk(0);
  EXPECT_EQ(dos.VerifySector(0), 0);
  dos::FreeSpace s;
  ASSERT_EQ(dos.GetFreeSpace(1, s), 0);
  // Widening the first factor makes the whole product 64-bit. A 720K disk has 713 clusters of 1024
  // bytes, 730,112 in all.
  EXPECT_EQ(int64_t{s.bytes_per_sector} * s.sectors_per_cluster * s.available_clusters, 713 * 1024);
  dos::DriveData data;
  ASSERT_EQ(dos.GetDriveData(3, data), 0);
  EXPECT_EQ(data.media_word, 0x00F8);
  // The test itself never creates "img": the images drive on A: made it under the directory that
  // C: shows, so A: has to be set up before this search. The directory attribute lets the search
  // return folders too.
  ASSERT_EQ(dos.FindFirst("C:\\*.*", dos::kAttrDirectory), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(dos.Dta() + dos::kDtaName), "IMG");

  // A device drive whose device has gone (a USB drive unplugged after the
  // start): no disk, and nothing made in its place.
  const plat::DriveSpec gone{1, Form::kDevice, (base / "sdz").string(), nullptr};
  // The spec is filled in by hand because ParseDriveSpec refuses a device path that does not
  // exist.
  dos.Mount(1, plat::MakeDrive(gone));
  EXPECT_NE(dos.VerifySector(1), 0);
  // A reset must not bring the missing disk back, so the verify is repeated after it.
  dos.ResetDisk(1);
  EXPECT_NE(dos.VerifySector(1), 0);
  // Unit 2 is B: in this call, the same drive as index 1 above.
  EXPECT_EQ(dos.GetFreeSpace(2, s), dos::kNotReady);
  EXPECT_FALSE(fs::exists(base / "sdz"));
  fs::remove_all(base);
}

TEST(DriveSpec, DeviceAtStartUp) {
  // A regular file is an image, not a drive; a missing path no drive.
  char tmpl[] = "/tmp/spanlet-dev-XXXXXX";
  fs::path base = mkdtemp(tmpl);
  { std::ofstream(base / "disk.img") << "x"; }
  EXPECT_EQ(plat::CheckDevice((base / "disk.img").string()).problem, plat::DeviceCheck::kNotBlock);
  EXPECT_EQ(plat::CheckDevice((base / "none").string()).problem, plat::DeviceCheck::kMissing);
  // A directory exists, so it is reported as not a block device and not as missing.
  EXPECT_EQ(plat::CheckDevice(base.string()).problem, plat::DeviceCheck::kNotBlock);
  fs::remove_all(base);
  // The sizes of the five formats, and no others.
  for (uint64_t size : {368640u, 737280u, 1228800u, 1474560u, 2949120u}) EXPECT_TRUE(plat::IsDisketteSize(size)) << size;
  // Sizes one 512-byte sector off are refused too: 1474048 and 1475072 lie on either side of
  // 1474560, and 2949632 is one sector above 2949120. The match is exact, not a range.
  for (uint64_t size : {0u, 512u, 1048576u, 1474048u, 1475072u, 2949632u}) EXPECT_FALSE(plat::IsDisketteSize(size)) << size;
}

}  // namespace
