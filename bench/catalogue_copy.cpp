// Times the catalogue of a large directory against find(1), and the copy of
// many files onto a mounted medium against cp(1), and prints the ratios.
//
//   bench_catalogue_copy [files-in-directory] [files-to-copy]
//
// Mounting a tmpfs needs root; without it the copy goes to a fixed drive on
// a temporary directory, which the output says.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "engine/run/file_copy.h"
#include "engine/set/catalogue.h"
#include "platform/drives/host/host_drive.h"
#include "platform/machine/emulated.h"

namespace fs = std::filesystem;

namespace {

// The command goes through the shell. A non-zero status is only reported on stderr, so the timing
// goes on and still counts the time of a failed command.
void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// Single quotes keep spaces and wildcards from the shell; the path itself must hold no single
// quote.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void WriteFile(const fs::path& path, size_t size_bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string data(size_bytes, '\0');
  // The pattern depends on the position and the length of the name, not its letters: for the ten
  // characters of F00001.DAT the bytes start 10, 41, 72. Files of one size and name length are
  // thus identical.
  for (size_t i = 0; i < size_bytes; ++i) data[i] = char(i * 31 + path.filename().string().size());
  out.write(data.data(), std::streamsize(data.size()));
}

// Removes what is in the directory but not the directory itself, so a tmpfs mounted on it stays
// mounted between runs.
void EmptyDirectory(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

void BenchCatalogue(const fs::path& work, int files) {
  fs::path dir = work / "catalogue";
  fs::create_directories(dir);
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", i);
    // Sizes run from 0 to 96 * 13 = 1,248 bytes and then repeat; files 0 and 97 are empty, file
    // 100 has 39 bytes.
    WriteFile(dir / name, size_t(i % 97) * 13);
  }

  plat::EmulatedMachine machine;
  plat::SetMachine(&machine);
  machine.Dos().Mount(2, plat::HostDrive::Fixed(dir.string()));
  double find = Best(5, [] {}, [&] { Run("find " + Quoted(dir) + " -maxdepth 1 -type f -printf '%s\\n' >/dev/null"); });
  double catalogue = Best(5, [] {}, [&] {
    // The count comes first, as FileCount sizes the three lists below. They get one slot more
    // because files are numbered from 1, and being assigned anew they carry nothing over from the
    // run before.
    CountSourceFiles("C:\\", "*.*");
    FileNames.assign(FileCount + 1, "");
    FileSizes.assign(FileCount + 1, 0);
    FileCopied.assign(FileCount + 1, 0);
    FillCatalogue(FileCount, "C:\\", "*.*", FileCopied, FileNames, FileSizes);
  });
  plat::SetMachine(nullptr);
  std::printf("catalogue of %d files: %lld catalogued, %.4f s; find: %.4f s; ratio %.2f (goal 1.50)\n", files,
              static_cast<long long>(FileCount), catalogue, find, catalogue / find);
}

void BenchCopy(const fs::path& work, int files) {
  fs::path source = work / "source";
  fs::path target = work / "target";
  fs::create_directories(source);
  fs::create_directories(target);
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C%05d.BIN", i);
    WriteFile(source / name, 100 * 1024);
  }
  // Without root the mount fails and the same directory serves as a plain one. The size limit
  // holds about 5,200 files of 100 KB.
  bool mounted = ::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=512m") == 0;

  plat::EmulatedMachine machine;
  plat::SetMachine(&machine);
  machine.Dos().Mount(2, plat::HostDrive::Fixed(source.string()));
  machine.Dos().Mount(0, mounted ? plat::HostDrive::Mount(target.string())
                                 : plat::HostDrive::Fixed(target.string()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(source)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting fixes the order of the copies.
  std::sort(names.begin(), names.end());

  auto clear = [&] { EmptyDirectory(target); };
  // The asterisk stands outside the quotes so that the shell expands it.
  double cp = Best(3, clear, [&] { Run("cp " + Quoted(source) + "/* " + Quoted(target) + "/"); });
  // Adds up over all three runs: one file that fails each time counts as 3.
  int failures = 0;
  double copy = Best(3, clear, [&] {
    for (const std::string& name : names)
      if (CopyOneFile("C:\\" + name, "A:" + name) != 0) ++failures;
  });
  plat::SetMachine(nullptr);
  // Must come before main removes the work directory, since a mount point in use can't be removed.
  if (mounted) ::umount(target.c_str());
  std::printf("copy of %d files of 100 KB to %s: %.4f s (%d failed); cp: %.4f s; ratio %.2f (goal 1.30)\n", files,
              mounted ? "a mount: drive on tmpfs" : "a fixed drive on a temporary directory (no mount possible)",
              copy, failures, cp, copy / cp);
}

}  // namespace

int main(int argc, char** argv) {
  int catalogueFiles = argc > 1 ? std::atoi(argv[1]) : 30000;
  int copyFiles = argc > 2 ? std::atoi(argv[2]) : 1000;
  char pattern[] = "/tmp/spanlet-bench-XXXXXX";
  // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
  if (::mkdtemp(pattern) == nullptr) return 1;
  fs::path work = pattern;
  BenchCatalogue(work, catalogueFiles);
  BenchCopy(work, copyFiles);
  fs::remove_all(work);
  return 0;
}
