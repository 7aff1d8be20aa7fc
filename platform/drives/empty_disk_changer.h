// Empty diskettes held in memory, one after another.
#pragma once

#include <memory>

#include "platform/dos/dos.h"
#include "platform/fat12/diskette_formats.h"

namespace plat {

// A changer of empty diskettes of that format held in memory: each
// ResetDisk puts in a freshly formatted one (the one before is gone). What
// a plan is worked out on.
std::unique_ptr<dos::Drive> MakeEmptyDiskChanger(const DisketteFormat& format);

}  // namespace plat
