// Times the filling of a fresh 1.44M image disk with 200 files of 6 KB
// through the image provider against one mcopy of the same files into a
// fresh mkfs.fat image, and prints the ratio.
//
//   bench_image_fill [files] [file-bytes]
//
// Both sides read the files from the host and write them into an image
// without syncing it; the image is made before the clock starts on both.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "platform/drives/image_changer.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::string data;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return data;
  char buffer[32768];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
  close(fd);
  return data;
}

int Shell(const std::string& command) { return std::system(("MTOOLS_SKIP_CHECK=1 " + command).c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 200;
  const size_t file_bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 6 * 1024;
  const plat::DisketteFormat& format = *plat::FindDisketteFormat("1.44M");
  fs::path work = fs::temp_directory_path() / ("image_fill_" + std::to_string(getpid()));
  fs::create_directories(work / "src");
  std::vector<std::string> names, paths;
  std::string list;
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    names.push_back(name);
    paths.push_back((work / "src" / name).string());
    std::ofstream(paths.back(), std::ios::binary) << std::string(file_bytes, static_cast<char>('a' + i % 26));
    list += " '" + paths.back() + "'";
  }

  std::unique_ptr<dos::Drive> changer;
  int failures = 0;
  double ours = Best(
      5,
      [&] {
        fs::remove_all(work / "ours");
        changer = plat::MakeImageChanger((work / "ours").string(), format, plat::ImageOptions{1, {}});
        changer->ResetDisk();
      },
      [&] {
        for (int i = 0; i < files; ++i) {
          std::string data = ReadAll(paths[i]);
          std::unique_ptr<dos::File> file;
          uint32_t put = 0;
          if (changer->Create({names[i]}, file) != dos::kOk ||
              file->WriteAt(0, data.data(), static_cast<uint32_t>(data.size()), put) != dos::kOk ||
              put != data.size() || file->Close() != dos::kOk)
            ++failures;
        }
      });
  std::string ours_image = plat::ImagePath((work / "ours").string(), 1);
  changer.reset();

  std::string theirs_image = (work / "theirs.img").string();
  double theirs = Best(
      5,
      [&] {
        fs::remove(theirs_image);
        Shell("mkfs.fat -C '" + theirs_image + "' 1440 >/dev/null");
      },
      [&] {
        if (Shell("mcopy -i '" + theirs_image + "'" + list + " ::") != 0) ++failures;
      });

  bool ours_clean = Shell("fsck.fat -n '" + ours_image + "' >/dev/null") == 0;
  std::printf("files %d of %zu bytes into a fresh 1.44M image (best of 5)\n", files, file_bytes);
  std::printf("image provider  %8.2f ms\n", ours * 1e3);
  std::printf("mcopy           %8.2f ms\n", theirs * 1e3);
  std::printf("ratio provider/mcopy %.3f (goal <= 1)\n", ours / theirs);
  std::printf("provider image %s, failures %d\n", ours_clean ? "fsck clean" : "NOT CLEAN", failures);
  fs::remove_all(work);
  return failures == 0 && ours_clean ? 0 : 1;
}
