/*
 * Hands the general image changer a different file naming and adds no disk handling itself.
 */
#include "platform/drives/gotek_changer.h"

namespace plat {

// In order: prefix, digit count, first disk's number, suffix.
ChangerNaming GotekNaming() { return {"DSKA", 4, 0, ".IMG"}; }

std::unique_ptr<dos::Drive> MakeGotekChanger(const std::string& dir, const DisketteFormat& format,
                                             ImageOptions options) {
  return MakeImageChanger(dir, format, std::move(options), GotekNaming());
}

}  // namespace plat
