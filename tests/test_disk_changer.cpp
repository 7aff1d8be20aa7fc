// The names of a changer's disks, as every changer gives them and as a
// resumed run and a restore read them back from a manifest's medium column.
#include <gtest/gtest.h>

#include <string>

#include "platform/drives/disk_changer.h"
#include "platform/drives/gotek_changer.h"

namespace {

TEST(ChangerDiskNames, EachNameReadsBackAsItsNumberAndNoOtherNameDoes) {
  for (const char* suffix : {"", ".IMG"})
    for (int n = 1; n <= 999; ++n)
      ASSERT_EQ(plat::ChangerDiskNumber(plat::ChangerDiskName(n, suffix), suffix), n) << n << suffix;
  EXPECT_EQ(plat::ChangerDiskName(7, ".IMG"), "DISK007.IMG");
  struct Case {
    const char* medium;
    const char* suffix;
    int number;
  } cases[] = {
      {"DISK012", "", 12},       {"DISK012.IMG", ".IMG", 12}, {"DISK012.IMG", "", 0}, {"DISK012", ".IMG", 0},
      {"DISK12.IMG", ".IMG", 0}, {"DISK0012", "", 0},         {"disk012", "", 0},     {"DISK012.img", ".IMG", 0},
      {"DISK-12", "", 0},        {"DISK 12", "", 0},          {"DISKABC", "", 0},     {"DISK000", "", 0},
      {"/media/stick", "", 0},   {"", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::ChangerDiskNumber(c.medium, c.suffix), c.number) << c.medium << c.suffix;
}

// A USB floppy emulator's indexed mode counts its images from 0: the run's
// first disk is DSKA0000.IMG.
TEST(ChangerDiskNames, TheFloppyEmulatorsImagesCountFromNothing) {
  const plat::ChangerNaming gotek = plat::GotekNaming();
  for (int n = 1; n <= 10000; ++n) ASSERT_EQ(plat::ChangerDiskNumber(plat::ChangerDiskName(n, gotek), gotek), n) << n;
  EXPECT_EQ(plat::ChangerDiskName(1, gotek), "DSKA0000.IMG");
  EXPECT_EQ(plat::ChangerDiskName(12, gotek), "DSKA0011.IMG");
  for (const char* medium : {"DSKA000.IMG", "DSKA00000.IMG", "dska0001.img", "DSKA0001", "DISK001.IMG", "DSKB0001.IMG"})
    EXPECT_EQ(plat::ChangerDiskNumber(medium, gotek), 0) << medium;
  EXPECT_EQ(plat::ChangerDiskNumber("DSKA0000.IMG", ".IMG"), 0);
}

}  // namespace
