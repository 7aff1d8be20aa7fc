// Where the running program's executable lives on the host, so that an
// installed program can find the files installed beside it (P/bin/spanlet
// and P/share/spanlet), whatever prefix P was chosen at install time.
#pragma once

#include <string>

namespace plat {

// The absolute directory of the running executable, symbolic links
// resolved (the kernel's /proc/self/exe); empty when the host does not say.
std::string ProgramDirectory();

}  // namespace plat
