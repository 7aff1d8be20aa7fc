// The --drive L=SPEC argument: what a drive letter is on this machine, and
// the provider that stands for it.
//   DIR                   a fixed disk rooted at the host directory DIR
//   mount:DIR             removable media mounted at DIR
//   folders:DIR[:FORMAT]  a changer of folder disks DIR/DISK001, ...
//   images:DIR[:FORMAT]   a changer of diskette images DIR/DISK001.IMG, ...
//   gotek:DIR[:FORMAT]    the same named for a USB floppy emulator, DIR/DSKA0000.IMG, ...
//   device:PATH           a diskette drive the host sees as a block device
// FORMAT is 360K, 720K, 1.2M, 1.44M (the default) or 2.88M.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fat12/diskette_formats.h"
#include "platform/dos/dos.h"

namespace plat {

struct DriveSpec {
  enum class Form { kFixed, kMount, kFolders, kImages, kGotek, kDevice };
  int drive = 0;  // 0 = A
  Form form = Form::kFixed;
  std::string directory;  // of a device: the device's path
  const DisketteFormat* format = nullptr;  // changers only
};

// Parses "L=SPEC". Returns "" or one line (no line end) that says what is
// wrong: a bad letter, an unknown form or FORMAT, a missing directory of a
// fixed drive, a device that is no diskette drive or that another program
// has (mounted, in use, larger than a diskette). Control bytes of the
// argument are shown as \xNN.
std::string ParseDriveSpec(const std::string& argument, DriveSpec& spec);
// Parses SPEC alone for drive letter index drive.
std::string ParseDriveSpec(int drive, const std::string& text, DriveSpec& spec);

// The drive form as ParseDriveSpec reads it back, its directory made
// absolute (so that it names the same place from any folder):
// "images:/srv/disks:720K", "device:/dev/sdb", "/home/alice/photos".
std::string DriveSpecText(const DriveSpec& spec);

// C the current directory, A images:floppies/A:1.44M, B images:floppies/B:720K.
std::vector<DriveSpec> DefaultDriveSpecs();

// The provider of a drive.
std::unique_ptr<dos::Drive> MakeDrive(const DriveSpec& spec);

}  // namespace plat
