#include "platform/machine/program_location.h"

#include <unistd.h>

#include <vector>

namespace plat {

std::string ProgramDirectory() {
  // readlink does not say when it cut the name short, so grow the buffer
  // until the name fits with room to spare.
  for (size_t size = 256; size <= 65536; size *= 4) {
    std::vector<char> buffer(size);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return "";
    if (static_cast<size_t>(length) == buffer.size()) continue;
    std::string path(buffer.data(), static_cast<size_t>(length));
    // Outside the program's mount namespace the link may not be a path.
    if (path.empty() || path[0] != '/') return "";
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
  }
  return "";
}

}  // namespace plat
