// CPU time of a run's file selection over the largest catalogue, 32,767
// files, on the emulated machine: every turn scans the catalogue from the
// start for the first unhandled file that fits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/run/copy_loop.h"
#include "engine/set/catalogue.h"
#include "platform/machine/emulated.h"
#include "shell/settings.h"
#include "ui/console.h"

namespace {

// Drives that answer in constant time, so the measurement is the loop's and
// not a drive's: the source serves zero bytes of each file's size, the
// destination keeps only its byte count.
class SizedFile : public dos::File {
 public:
  explicit SizedFile(uint32_t size_bytes) : size_(size_bytes) {}
  int ReadAt(uint32_t position, void* buffer, uint32_t count, uint32_t& got) override {
    got = position >= size_ ? 0 : std::min(count, size_ - position);
    std::memset(buffer, 0, got);
    return dos::kOk;
  }
  int WriteAt(uint32_t position, const void*, uint32_t count, uint32_t& put) override {
    put = count;
    size_ = std::max(size_, position + count);
    if (written_) *written_ += count;
    return dos::kOk;
  }
  int Truncate(uint32_t size_bytes) override {
    size_ = size_bytes;
    return dos::kOk;
  }
  uint32_t Size() override { return size_; }
  int Sync() override { return dos::kOk; }
  int Close() override { return dos::kOk; }
  uint64_t* written_ = nullptr;

 private:
  uint32_t size_;
};

class ConstantDrive : public dos::Drive {
 public:
  std::unordered_map<std::string, uint32_t> sizes;
  uint64_t written = 0;
  int List(const dos::Path&, std::vector<dos::DirEntry>&) override { return dos::kOk; }
  int Open(const dos::Path& path, int, std::unique_ptr<dos::File>& file) override {
    auto it = sizes.find(path.back());
    if (it == sizes.end()) return dos::kFileNotFound;
    file = std::make_unique<SizedFile>(it->second);
    return dos::kOk;
  }
  int Create(const dos::Path& path, std::unique_ptr<dos::File>& file) override {
    sizes[path.back()] = 0;
    auto sink = std::make_unique<SizedFile>(0);
    sink->written_ = &written;
    file = std::move(sink);
    return dos::kOk;
  }
  int Delete(const dos::Path& path) override { return sizes.erase(path.back()) ? dos::kOk : dos::kFileNotFound; }
  int GetFreeSpace(dos::FreeSpace& space) override {
    // 60,000 clusters of 2 KB, less what has been written.
    uint64_t used = (written + 2047) / 2048;
    space = {4, static_cast<uint16_t>(60000 - std::min<uint64_t>(used, 60000)), 512, 60000};
    return dos::kOk;
  }
  int GetDriveData(dos::DriveData& data) override {
    data = {60000, 0x00F8};
    return dos::kOk;
  }
  int VerifySector() override { return dos::kOk; }
};

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 32767;
  plat::EmulatedMachine machine;
  machine.SetIdlePollLimit(1 << 30);
  plat::SetMachine(&machine);
  MousePresent = 0;
  SetDefaultSettings();

  auto source = std::make_unique<ConstantDrive>();
  auto destination = std::make_unique<ConstantDrive>();  // room for every file
  FileNames.assign(1, "");
  FileSizes.assign(1, 0);
  FileCopied.assign(1, 0);
  for (int i = 1; i <= files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", i);
    // Every seventh file is too large to fit once the disk has filled a
    // little; the rest are small.
    int32_t size = (i % 7 == 0) ? 4000 : 100;
    source->sizes[name] = static_cast<uint32_t>(size);
    FileNames.push_back(name);
    FileSizes.push_back(size);
    FileCopied.push_back(0);
  }
  FileCount = files;
  machine.Dos().Mount(2, std::move(source));
  machine.Dos().Mount(0, std::move(destination));
  SourcePath = "C:\\";
  DestinationPath = "A:";

  std::vector<FileProblem> problems;
  double start = CpuSeconds();
  RunCopyLoop(FileCount, FileNames, FileSizes, FileCopied, SourcePath, DestinationPath, CopyOption,
              DiskOption, problems);
  double seconds = CpuSeconds() - start;
  std::printf("%d files: %.3f s CPU for the whole loop, %.1f us per file, %zu problems\n", files, seconds,
              1e6 * seconds / files, problems.size());
  plat::SetMachine(nullptr);
  return 0;
}
