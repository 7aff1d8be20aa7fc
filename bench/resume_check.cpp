// Times what a resumed run does before it asks for a disk: every file the
// run it continues holds is read back from its source and its CRC-32 held
// against its line. Against the same files read and summed by zlib
// directly, and prints the ratio.
//
//   bench_resume_check [files] [bytes each]      (2000 20000)
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "engine/record/resume.h"
#include "engine/set/copy_set.h"
#include "platform/drives/host/host_drive.h"
#include "platform/machine/emulated.h"
#include "platform/record/manifest.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const size_t bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
  char pattern[] = "/tmp/spanlet-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root(pattern);
  fs::create_directories(root / "src");
  plat::ManifestRun run;
  run.run = "2026-12-22T09:27:20+01:00";
  std::string data(bytes, '\0');
  for (int f = 0; f < files; ++f) {
    // The k / 509 term shifts the pattern every 509 bytes, so it doesn't simply repeat every 256.
    // For file 1, byte 0 is 31 and byte 509 is 11.
    for (size_t k = 0; k < bytes; ++k) data[k] = static_cast<char>(f * 31 + k * 7 + k / 509);
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", f);
    // The temporary stream closes at the end of the statement, so the file is fully written before
    // anything reads it.
    std::ofstream(root / "src" / name, std::ios::binary) << data;
    plat::ManifestEntry line;
    line.run = run.run;
    // Seventy files to a disk: files 0 to 69 are on disk 1, file 70 on disk 2, file 1999 on disk
    // 29.
    line.disk = 1 + f / 70;
    line.dos_name = line.source_name = name;
    line.bytes = bytes;
    // Summed from the same buffer that was written, so the line agrees with the file on the drive.
    line.crc32 = static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(bytes)));
    line.result = "copied";
    run.lines.push_back(line);
  }

  plat::EmulatedMachine machine;
  plat::SetMachine(&machine);
  machine.Dos().Mount(2, plat::HostDrive::Fixed((root / "src").string()));
  plat::ManifestFile manifest;
  // An empty result means the manifest opened; any text ends the benchmark.
  if (!manifest.Open((root / "m.csv").string()).empty()) return 1;
  plat::SetActiveManifest(&manifest);
  CopySet set;
  int64_t passed = 0;
  // The set is built again before each run, outside the timed part, so every check starts from the
  // full set. The count kept is that of the last run.
  double ours = Best(
      3, [&] { BuildCopySet("C:\\", "*.*", SetOptions{}, *plat::FindDisketteFormat("1.44M"), set); },
      [&] { passed = LessWhatTheRunHolds(run, "C:\\", set); });
  double zlib = Best(3, [] {}, [&] {
    for (const fs::directory_entry& e : fs::directory_iterator(root / "src")) {
      std::ifstream in(e.path(), std::ios::binary);
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Volatile keeps the compiler from dropping a sum that nothing uses.
      volatile uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(all.data()), uInt(all.size()));
      (void)crc;
    }
  });
  // Both pointers lead to locals of main, so they are cleared before those go.
  plat::SetActiveManifest(nullptr);
  plat::SetMachine(nullptr);
  // Megabytes of 1,000,000 bytes: 2000 files of 20000 bytes make 40.
  const double mb = double(files) * double(bytes) / 1e6;
  std::printf("%d files of %zu bytes (%.1f MB), %lld passed over: %.3f s (%.0f MB/s); zlib over the files %.3f s; "
              "ratio %.2f\n",
              files, bytes, mb, static_cast<long long>(passed), ours, mb / ours, zlib, ours / zlib);
  fs::remove_all(root);
  // Succeeds only if every file was passed over; one mismatch gives exit status 1.
  return passed == files ? 0 : 1;
}
