// Times whole runs with every copy read back (--verify) against the same
// runs without, onto 1.44M image disks, and prints the ratios: 2,000 files
// of 6 KB (goal 1.30) and 300 files of 50 to 250 KB (goal 1.50).
//
//   bench_verify_images [directory] [runs]
//
// The files lie in the directory (default /tmp, where dropping the page
// cache makes a read-back read the disk), the images in a folder beside
// them. Each run is menu item 8 under NO DELETE on the emulated machine,
// whose clock makes the program's pauses take no time, with Enter at every
// prompt: the copy loop, its disk prompts and flushes, and the read-backs
// as the run makes them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/timing.h"
#include "platform/drives/host/host_drive.h"
#include "platform/drives/image_changer.h"
#include "shell/run.h"
#include "shell/settings.h"
#include "tests/fixtures/enter_at_prompts.h"
#include "ui/console.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, size_t size_bytes, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::string data(size_bytes, '\0');
  for (size_t i = 0; i < size_bytes; ++i) data[i] = char((i * 131 + seed * 7 + i / 509) & 0xFF);
  out.write(data.data(), std::streamsize(data.size()));
}

// One whole run of the source folder onto fresh images; its exit status.
int RunOnto(const fs::path& source, const fs::path& images, bool verify) {
  EnterAtEachPrompt machine;
  plat::SetMachine(&machine);
  machine.Dos().Mount(2, plat::HostDrive::Fixed(source.string()));
  machine.Dos().Mount(0, plat::MakeImageChanger(images.string(), *plat::FindDisketteFormat("1.44M"),
                                                plat::ImageOptions{0x12345678, {}}));
  machine.Dos().SelectDrive(2);
  SetDefaultSettings();
  DiskOption = "STANDARD";
  VerifyCopies = verify;
  int status = -1;
  try {
    ExecuteRoutine();
  } catch (const ProgramEnd& end) {
    status = end.exit_status;
  }
  VerifyCopies = false;
  plat::SetMachine(nullptr);
  return status;
}

// Both runs of one set, in turn, best of `runs` each; the ratio.
double Compare(const char* what, const fs::path& source, const fs::path& images, int runs) {
  auto clear = [&] { fs::remove_all(images); };
  int plain_status = 0, verified_status = 0, disks = 0;
  double without = 0, with = 0;
  BestInTurn(
      runs, clear, [&] { plain_status = RunOnto(source, images, false); },
      [&] { verified_status = RunOnto(source, images, true); }, without, with);
  // The verified run's disks, the last ones made: as many as the plain run's.
  for (const auto& entry : fs::directory_iterator(images)) disks += entry.is_regular_file();
  std::printf("%s: %d disks; %.4f s without --verify (status %d), %.4f s with it (status %d); ratio %.2f\n", what,
              disks, without, plain_status, with, verified_status, with / without);
  return with / without;
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = argc > 1 ? argv[1] : "/tmp";
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string pattern = base + "/spanlet-bench-verify-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror(base.c_str());
    return 1;
  }
  fs::path work = pattern;
  fs::create_directories(work / "small");
  for (int i = 0; i < 2000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", i);
    WriteFile(work / "small" / name, 6000, unsigned(i));
  }
  fs::create_directories(work / "large");
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "L%05d.DAT", i);
    WriteFile(work / "large" / name, 50000 + size_t((i * 7919) % 200001), unsigned(i));
  }
  std::printf("in %s, best of %d:\n", base.c_str(), runs);
  double small = Compare("2,000 files of 6 KB", work / "small", work / "small-images", runs);
  double large = Compare("300 files of 50 to 250 KB", work / "large", work / "large-images", runs);
  fs::remove_all(work);
  std::printf("small files %.2f (goal 1.30), large files %.2f (goal 1.50)\n", small, large);
  return 0;
}
