// A whole run of a real tree onto 1.44M images (-r --split, and again with
// --long-names) against tar -M -L 1440 on the same files: the number of
// disks against tar's volumes, and the wall time of each. The run is the
// program's own run sequence on the emulated machine, whose clock does not
// wait (no beeps or pauses), with real host folders and real image files;
// every prompt is answered at once.
//
//   bench_tree_run [SOURCE]      (/usr/share/doc)
//   SPANLET_BENCH_KEEP=1 bench_tree_run    keeps the images and says where
//
// SOURCE is copied first (cp -a), its links and hidden files taken away, so
// that both take the same regular files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/timing.h"
#include "engine/set/catalogue.h"
#include "platform/drives/host/host_drive.h"
#include "platform/drives/image_drive.h"
#include "platform/drives/image_changer.h"
#include "shell/run.h"
#include "shell/settings.h"
#include "tests/fixtures/enter_at_prompts.h"
#include "ui/console.h"

namespace fs = std::filesystem;

namespace {

int Shell(const std::string& command) { return std::system(command.c_str()); }

size_t Entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// One run of the program's run sequence; the exit status it ends with.
int Run(const fs::path& source, const fs::path& images, SetOptions options) {
  EnterAtEachPrompt machine(1 << 30);  // a prompt a disk, however many
  plat::SetMachine(&machine);
  machine.Dos().Mount(2, plat::HostDrive::Fixed(source.string()));
  machine.Dos().Mount(0, plat::MakeImageChanger(images.string(), *plat::FindDisketteFormat("1.44M")));
  machine.Dos().SelectDrive(2);
  SetDefaultSettings();
  MousePresent = 0;
  WholeSetOptions = options;
  DriveFormats[0] = *plat::FindDisketteFormat("1.44M");
  int status = -1;
  try {
    ExecuteRoutine();
  } catch (const ProgramEnd& end) {
    status = end.exit_status;
  }
  plat::SetMachine(nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string from = argc > 1 ? argv[1] : "/usr/share/doc";
  char pattern[] = "/tmp/spanlet-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern, source = work / "source";
  Shell("cp -a '" + from + "' '" + source.string() + "' 2>/dev/null");
  Shell("find '" + source.string() + "' -type l -delete; find '" + source.string() +
        "' -name '.*' -prune -exec rm -rf {} +");
  std::string files = work.string() + "/files";
  Shell("find '" + source.string() + "' -type f | wc -l > '" + files + "'; du -sb --apparent-size '" +
        source.string() + "' >> '" + files + "'; find '" + source.string() + "' -type f -size +1440000c | wc -l >> '" +
        files + "'");
  std::printf("source: a copy of %s (files; bytes; files over 1,440,000 bytes):\n", from.c_str());
  std::fflush(stdout);
  Shell("cat '" + files + "'");

  // tar: one -f for each volume it may need, so it never asks.
  const fs::path volumes = work / "tar";
  fs::create_directories(volumes);
  std::string tar = "tar -C '" + source.string() + "' -c -M -L 1440";
  for (int v = 1; v <= 400; ++v) tar += " -f '" + volumes.string() + "/v" + std::to_string(v) + "'";
  tar += " . 2>/dev/null";
  double tar_seconds = Seconds([&] { Shell(tar); });
  const size_t tar_volumes = Entries(volumes);

  SetOptions split;
  split.recursive = split.split = true;
  SetOptions long_names = split;
  long_names.long_names = true;
  for (const auto& [what, options] : {std::pair{"-r --split", split}, std::pair{"-r --split --long-names", long_names}}) {
    const fs::path images = work / (std::string("images") + (options.long_names ? "-long" : ""));
    int status = 0;
    double seconds = Seconds([&] { status = Run(source, images, options); });
    const size_t disks = Entries(images);
    std::printf("%s: %zu disks (exit %d), %.2f s; tar -M -L 1440: %zu volumes, %.2f s; disks - volumes = %+lld "
                "(goal at most +1)\n",
                what, disks, status, seconds, tar_volumes, tar_seconds,
                static_cast<long long>(disks) - static_cast<long long>(tar_volumes));
    std::fflush(stdout);
  }
  // SPANLET_BENCH_KEEP=1 keeps the images, to look at them.
  if (std::getenv("SPANLET_BENCH_KEEP") != nullptr)
    std::printf("kept: %s\n", work.c_str());
  else
    fs::remove_all(work);
  return 0;
}
