// Times a run with every copy read back (--verify) against the same run
// without, onto 1.44M image disks on tmpfs, and prints the ratio.
//
//   bench_verify_images [files] [directory]
//
// The files (50 to 250 KB, a fixed mix) lie in the directory (default
// /dev/shm), the images in a folder beside them. Each run goes as the copy
// loop goes: a fresh image disk, each file that fits copied onto it, the
// disk flushed when the next file no longer fits, then the next disk.
// Without verify a copy gets its name at its close and the disk is made
// durable by its flush; with verify each copy is committed on its own and
// read back from the image past the page cache before the next one starts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "engine/file_copy.h"
#include "platform/drives/host_drive.h"
#include "platform/drives/image_drive.h"
#include "platform/machine/emulated.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, size_t size_bytes, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::string data(size_bytes, '\0');
  for (size_t i = 0; i < size_bytes; ++i) data[i] = char((i * 131 + seed * 7 + i / 509) & 0xFF);
  out.write(data.data(), std::streamsize(data.size()));
}

struct Outcome {
  int disks = 0;
  int failed = 0;
};

// One run of all the files onto fresh images in `images`.
Outcome RunOnto(const fs::path& images, const std::vector<std::string>& names,
                const std::vector<uint64_t>& sizes, bool verify) {
  plat::EmulatedMachine machine;
  plat::SetMachine(&machine);
  machine.Dos().Mount(2, plat::HostDrive::Fixed((images.parent_path() / "source").string()));
  machine.Dos().Mount(0, plat::MakeImageChanger(images.string(), *plat::FindDisketteFormat("1.44M"),
                                                plat::ImageOptions{0x12345678, {}}));
  dos::Services& dos = machine.Dos();
  Outcome outcome;
  CopyOptions options;
  options.durable = false;  // NO DELETE
  options.verify = verify;
  size_t next = 0;
  while (next < names.size()) {
    if (dos.ResetDisk(0) != 0 || dos.VerifySector(0) != 0) {
      std::fprintf(stderr, "no disk in A:\n");
      break;
    }
    ++outcome.disks;
    size_t first = next;
    while (next < names.size()) {
      dos::FreeSpace space;
      dos.GetFreeSpace(1, space);
      uint64_t free = uint64_t{space.available_clusters} * space.sectors_per_cluster * space.bytes_per_sector;
      if (sizes[next] > free) break;
      CopyRecord record;
      if (CopyOneFile("C:\\" + names[next], "A:" + names[next], options, record) != 0) ++outcome.failed;
      ++next;
    }
    dos.FlushDrive(1);
    if (next == first) break;  // a file larger than a disk
  }
  plat::SetMachine(nullptr);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 300;
  std::string base = argc > 2 ? argv[2] : "/dev/shm";
  std::string pattern = base + "/spanlet-bench-verify-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror(base.c_str());
    return 1;
  }
  fs::path work = pattern;
  fs::create_directories(work / "source");
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  uint64_t total = 0;
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", i);
    uint64_t size = 50000 + uint64_t((i * 7919) % 200001);
    WriteFile(work / "source" / name, size, unsigned(i));
    names.push_back(name);
    sizes.push_back(size);
    total += size;
  }
  fs::path images = work / "images";
  auto clear = [&] { fs::remove_all(images); };
  Outcome plain, verified;
  double without = Best(11, clear, [&] { plain = RunOnto(images, names, sizes, false); });
  double with = Best(11, clear, [&] { verified = RunOnto(images, names, sizes, true); });
  fs::remove_all(work);
  std::printf("%d files, %.1f MB, onto 1.44M images in %s: %d disks (%d failed) in %.4f s without --verify, "
              "%d disks (%d failed) in %.4f s with it; ratio %.2f (goal 1.50)\n",
              files, double(total) / 1e6, base.c_str(), plain.disks, plain.failed, without, verified.disks,
              verified.failed, with, with / without);
  return plain.failed + verified.failed == 0 ? 0 : 1;
}
