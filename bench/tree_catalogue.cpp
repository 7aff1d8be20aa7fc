// Times the set of a tree (-r: every folder walked, each file's name, size
// and date taken) against find(1) printing each file's size, in turn, best
// of eleven each, and prints the ratio. find's time holds its start as a
// process of its own (about a millisecond); the set's, none.
//
//   bench_tree_catalogue [files] [folders]      (30000 2000)
//   bench_tree_catalogue --set DIR              the set of DIR, once
//
// The tree is made once in a temporary directory: `folders` folders, half
// of them a level below the others, the files spread over them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/timing.h"
#include "engine/set/copy_set.h"
#include "platform/drives/host/host_drive.h"
#include "platform/machine/emulated.h"

namespace fs = std::filesystem;

// The set of an existing tree, once, for a whole-process comparison with
// find(1) by an outside timer.
int SetOf(const std::string& dir) {
  plat::EmulatedMachine machine;
  plat::SetMachine(&machine);
  machine.Dos().Mount(2, plat::HostDrive::Fixed(dir));
  SetOptions options;
  options.recursive = true;
  CopySet set;
  BuildCopySet("C:\\", "*.*", options, *plat::FindDisketteFormat("1.44M"), set);
  std::printf("%lld items in %zu folders\n", static_cast<long long>(set.Count()), set.folders.size());
  std::fflush(stdout);
  // The drive's memory of the tree goes with the process.
  std::_Exit(0);
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--set") return SetOf(argv[2]);
  const int files = argc > 1 ? std::atoi(argv[1]) : 30000;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 2000;
  char pattern[] = "/tmp/spanlet-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = fs::path(pattern) / "tree";
  std::vector<fs::path> dirs;
  for (int d = 0; d < folders; ++d) {
    // The second half lies one level down, inside the first half.
    fs::path dir = d < folders / 2 ? root / ("dir" + std::to_string(d))
                                   : root / ("dir" + std::to_string(d - folders / 2)) / ("sub" + std::to_string(d));
    fs::create_directories(dir);
    dirs.push_back(dir);
  }
  for (int f = 0; f < files; ++f) {
    std::ofstream out(dirs[f % folders] / ("file" + std::to_string(f) + ".txt"), std::ios::binary);
    out << std::string(size_t(f % 211), 'x');
  }

  plat::EmulatedMachine machine;
  plat::SetMachine(&machine);
  machine.Dos().Mount(2, plat::HostDrive::Fixed(root.string()));
  SetOptions options;
  options.recursive = true;
  CopySet set;
  const std::string find = "find '" + root.string() + "' -type f -printf '%s\\n' >/dev/null";
  // In turn, best of eleven each; a fresh drive each time, as the drive
  // keeps what it learnt of a directory.
  double by_find = 0, by_set = 0;
  BestInTurn(
      11, [&] { machine.Dos().Mount(2, plat::HostDrive::Fixed(root.string())); },
      [&] {
        if (std::system(find.c_str()) != 0) std::fprintf(stderr, "find failed\n");
      },
      [&] { BuildCopySet("C:\\", "*.*", options, *plat::FindDisketteFormat("1.44M"), set); }, by_find, by_set);
  plat::SetMachine(nullptr);
  std::printf("set of a tree of %d files in %d folders: %lld items, %zu folders, %.4f s; find: %.4f s; "
              "ratio %.2f (goal 1.00)\n",
              files, folders, static_cast<long long>(set.Count()), set.folders.size(), by_set, by_find,
              by_set / by_find);
  fs::remove_all(pattern);
  return 0;
}
