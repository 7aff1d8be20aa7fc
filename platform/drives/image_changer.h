// The disk changer of the images:DIR[:FORMAT] drive form, whose disks are
// the images DIR/DISK001.IMG, DIR/DISK002.IMG, ..., and the fresh images it
// formats.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos/dos.h"
#include "platform/drives/disk_changer.h"
#include "platform/fat12/diskette_formats.h"
#include "platform/fat12/fat12.h"

namespace plat {

struct ImageOptions {
  // Serial number of the first image the changer formats, each later one
  // the next number; without one every image gets a random serial, never
  // one the changer made before, so that no two disks of a run share one.
  std::optional<uint32_t> volume_serial;
  // Stamps of created and written files; without one the machine's clock
  // (plat::M()) when a machine is set, else the host's local time.
  fat12::Clock clock;
};

// Writes a fresh empty image of that format to path, which must not exist:
// under a temporary name first (.NAME.new beside it), which takes path once
// the image is whole and synced. 0, or the DOS code of the failing host
// call.
int WriteFreshImage(const std::string& path, const DisketteFormat& format, uint32_t volume_serial);

// The images:DIR[:FORMAT] changer. DIR is made when missing. Before the first
// ResetDisk the drive is empty; each ResetDisk takes out the disk and
// inserts the next image, using an existing one as it is and formatting a
// missing one in FORMAT. A disk that is not a readable FAT12 image, or a
// DISKnnn.IMG that is a symbolic link, leaves the drive not ready
// (VerifySector fails, every access fails 21).
std::unique_ptr<dos::Drive> MakeImageChanger(const std::string& dir, const DisketteFormat& format);
std::unique_ptr<dos::Drive> MakeImageChanger(const std::string& dir, const DisketteFormat& format,
                                             ImageOptions options);
// The same with images named otherwise (gotek_changer.h).
std::unique_ptr<dos::Drive> MakeImageChanger(const std::string& dir, const DisketteFormat& format,
                                             ImageOptions options, const ChangerNaming& naming);

// DIR/DISKnnn.IMG, the image of the n-th disk (1-based).
std::string ImagePath(const std::string& dir, int disk_number);
std::string ImagePath(const std::string& dir, int disk_number, const ChangerNaming& naming);

}  // namespace plat
