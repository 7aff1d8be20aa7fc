// The disk changer of the gotek:DIR[:FORMAT] drive form: FAT12 images named
// for a USB floppy emulator's indexed mode, DIR/DSKA0000.IMG for the first
// disk, DSKA0001.IMG, ..., so that DIR can be copied to the emulator's
// stick as it is. Otherwise it is the images: changer (image_changer.h):
// an existing image used as it is, a missing one formatted, a link never
// followed.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/dos.h"
#include "platform/drives/disk_changer.h"
#include "platform/drives/image_changer.h"
#include "platform/fat12/diskette_formats.h"

namespace plat {

// DSKA, four digits from 0000, .IMG.
ChangerNaming GotekNaming();

std::unique_ptr<dos::Drive> MakeGotekChanger(const std::string& dir, const DisketteFormat& format,
                                             ImageOptions options = {});

}  // namespace plat
