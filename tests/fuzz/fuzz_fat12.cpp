// Opens the input as a diskette image, lists the root, reads every file,
// and on a copy creates, writes, cuts, discards and deletes files and
// commits. A damaged image
// may fail any of these with a DOS code but must never crash, read or write
// outside the image, or spoil the boot sector.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/fat12/fat12.h"

namespace fat = plat::fat12;

namespace {

fat::Stamp Clock() { return {dos::PackDosDate(2000, 1, 1), 0, 0}; }

// Out-of-range device access is a bug in the volume, not a damaged image.
class CheckedDevice : public fat::MemoryDevice {
 public:
  using fat::MemoryDevice::MemoryDevice;
  int Read(uint64_t offset, void* buffer, size_t count) override {
    if (offset + count > SizeBytes()) __builtin_trap();
    return fat::MemoryDevice::Read(offset, buffer, count);
  }
  int Write(uint64_t offset, const void* buffer, size_t count) override {
    if (offset + count > SizeBytes() || offset < fat::kSectorBytes) __builtin_trap();
    return fat::MemoryDevice::Write(offset, buffer, count);
  }
};

// Reads every file of a directory and, a few levels down, of its
// subdirectories.
void ReadAll(fat::Volume& v, const fat::Path& at = {}) {
  uint8_t buffer[4096];
  std::vector<fat::Entry> entries;
  if (v.List(at, entries) != dos::kOk) return;
  for (const fat::Entry& e : entries) {
    if ((e.record.attributes & dos::kAttrDirectory) != 0) {
      if (at.size() < 4) {
        fat::Path inner = at;
        inner.push_back(e.name);
        ReadAll(v, inner);
      }
      continue;
    }
    uint32_t position = 0, got = 0;
    while (v.Read(e.slot, position, buffer, sizeof buffer, got) == dos::kOk && got > 0) {
      position += got;
    }
  }
}

// The first subdirectory of the root, if any.
fat::Path FirstFolder(fat::Volume& v) {
  for (const fat::Entry& e : v.ListRoot())
    if ((e.record.attributes & dos::kAttrDirectory) != 0) return {e.name};
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  {
    CheckedDevice device(bytes);
    std::unique_ptr<fat::Volume> v;
    if (fat::Volume::Open(device, Clock, v) != dos::kOk) return 0;
    ReadAll(*v);
    (void)v->FreeClusters();
  }
  CheckedDevice copy(bytes);
  std::unique_ptr<fat::Volume> v;
  if (fat::Volume::Open(copy, Clock, v) != dos::kOk) __builtin_trap();
  std::vector<fat::Entry> entries = v->ListRoot();
  fat::Entry e;
  uint8_t payload[3000];
  std::memset(payload, 0x5A, sizeof payload);
  uint32_t put = 0;
  if (v->Create("FUZZ.TXT", e) == dos::kOk) {
    v->Write(e.slot, 100, payload, sizeof payload, put);
    v->Truncate(e.slot, 50);
    v->Write(e.slot, 0, payload, 700, put);
    v->Close(e.slot);
    v->Delete("FUZZ.TXT");
  }
  if (v->Create("GONE.TXT", e) == dos::kOk) {
    v->Write(e.slot, 0, payload, 1500, put);
    v->Discard(e.slot);
  }
  if (!entries.empty() && v->Create(entries.front().name, e) == dos::kOk) {
    v->Write(e.slot, 0, payload, 1000, put);
    v->Close(e.slot);
  }
  if (entries.size() > 1 && v->Create(entries.back().name, e) == dos::kOk) {
    v->Write(e.slot, 0, payload, 10, put);
    v->Discard(e.slot);
  }
  // Folders: one made, and files under long names in it and in a folder
  // the image already had.
  fat::Entry folder;
  if (v->MakeDirectoryLong({}, "Fuzz folder", folder) == dos::kOk &&
      v->CreateLong({folder.name}, "A long fuzzed name.txt", e) == dos::kOk) {
    v->Write(e.slot, 0, payload, 2000, put);
    v->SetDateTime(e.slot, 0x2821, 0x1234);
    v->Close(e.slot);
  }
  fat::Path old_folder = FirstFolder(*v);
  if (!old_folder.empty() && v->CreateLong(old_folder, "inside an old folder.bin", e) == dos::kOk) {
    v->Write(e.slot, 0, payload, 600, put);
    v->Discard(e.slot);
  }
  fat::Volume::Room room;
  if (!old_folder.empty()) v->DirectoryRoom(old_folder, room);
  ReadAll(*v);
  v->Sync();
  // The changed image still opens: nothing above touches the boot sector.
  std::unique_ptr<fat::Volume> again;
  if (fat::Volume::Open(copy, Clock, again) != dos::kOk) __builtin_trap();
  return 0;
}
