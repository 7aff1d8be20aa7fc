// Real block devices for tests that need one: an image of the test's,
// attached to a free loop device (root only). Others on the machine use loop
// devices too, so the device is detached at the end only while its backing
// file is still the test's image.
#pragma once

#include <unistd.h>

#include <string>

#include "tests/support/host_files.h"

inline bool CanUseLoopDevices() {
  return geteuid() == 0 && access("/dev/loop-control", F_OK) == 0 && Sh("command -v losetup").status == 0;
}

class LoopDevice {
 public:
  // path() is empty when no device could be had.
  explicit LoopDevice(const std::string& image) : image_(image) {
    Shell r = Sh("losetup -f --show '" + image + "'");
    if (r.status == 0 && r.out.rfind("/dev/", 0) == 0) path_ = r.out.substr(0, r.out.find('\n'));
  }
  ~LoopDevice() {
    if (!path_.empty())
      Sh("[ \"$(losetup -n -O BACK-FILE '" + path_ + "')\" = \"$(realpath '" + image_ + "')\" ] && losetup -d '" +
         path_ + "'");
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string image_, path_;
};
