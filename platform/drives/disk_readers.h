// The drives a restore reads its disks from: every drive form of the
// command line, opened so that nothing on a disk is ever written. Images
// and devices are opened for reading only, host folders are only read (a
// new disk leaves a crashed run's temporary files alone there, and a link
// on it is listed as a link, never followed), and every change a caller
// asks for fails as on a write-protected disk (19).
//
// A changer never makes a disk here: each ResetDisk inserts the next of
// DIR/DISK001, DISK002, ... as far as they exist. A DISKnnn that is
// missing leaves the drive empty with 2 (file not found), one that is a
// link or no disk of its kind with 21 (not ready), an image that holds no
// FAT12 file system with 26. MediumName names the disk tried last, whether
// it went in or not. An image or a device whose directory and FAT disagree
// is read all the same: its damaged files fail one by one (23) as they are
// opened, the others are read.
#pragma once

#include <memory>

#include "platform/dos/dos.h"
#include "platform/drives/drive_spec.h"

namespace plat {

std::unique_ptr<dos::Drive> MakeReadingDrive(const DriveSpec& spec);

// Whether the form's drive changes its disks itself (folders:, images:),
// so that nobody need be asked to put the next one in.
bool IsChangerForm(const DriveSpec& spec);

// The highest number of the DISKnnn (images: DISKnnn.IMG) names in a
// changer's folder, whatever they are; 0 for none, or another form.
int LastChangerDisk(const DriveSpec& spec);

}  // namespace plat
