#include "engine/file_copy.h"

#include <algorithm>
#include <memory>
#include <new>

#include "engine/file_errors.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace {

constexpr int16_t kDiskFull = 61;
constexpr int16_t kOutOfMemory = 7;
constexpr int16_t kAccessError = 75;
constexpr int16_t kDeviceError = 57;

// A failing DOS call inside the copy leaves through the failure path.
struct CopyFailure {
  int16_t number;
};

void Check(int dosCode) {
  if (dosCode != dos::kOk) throw CopyFailure{DosErrorNumber(dosCode)};
}

// The chunk buffer: the full chunk when memory allows, else the largest
// block that can still be had.
std::unique_ptr<uint8_t[]> MakeBuffer(int16_t& chunkSize) {
  for (int64_t block = kCopyChunkBytes + 6; ; block /= 2) {
    chunkSize = ChunkSizeFor(block);
    if (chunkSize == 0) throw CopyFailure{kOutOfMemory};
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunkSize]);
    if (buffer) return buffer;
  }
}

// A DOS path in one spelling: drive letter, colon, the path from the root,
// upper-cased ("a:x.txt" and "A:\X.TXT" are the same file).
std::string CanonicalPath(const std::string& path) {
  std::string canonical;
  size_t rest = 0;
  if (path.size() >= 2 && path[1] == ':') {
    canonical = path.substr(0, 2);
    rest = 2;
  } else {
    canonical = std::string(1, char('A' + plat::M().Dos().CurrentDrive())) + ":";
  }
  if (rest >= path.size() || path[rest] != '\\') canonical += '\\';
  canonical += path.substr(rest);
  for (char& c : canonical)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return canonical;
}

// Creating the destination would truncate the source when both name the
// same file.
bool SameFile(const std::string& a, const std::string& b) { return CanonicalPath(a) == CanonicalPath(b); }

class Copy {
 public:
  Copy(const std::string& source, const std::string& destination)
      : source_name_(source), destination_name_(destination) {}
  ~Copy() { CloseAll(); }

  void Run() {
    if (SameFile(source_name_, destination_name_)) throw CopyFailure{kAccessError};
    Check(dos_.Open(source_name_, dos::kReadOnly, source_));
    uint32_t remaining = 0, position = 0;
    Check(dos_.Seek(source_, 0, 2, remaining));
    Check(dos_.Seek(source_, 0, 0, position));

    int handle = 0;
    Check(dos_.Create(destination_name_, handle));
    created_ = true;
    destination_ = handle;
    Check(Close(destination_));
    Check(dos_.Open(destination_name_, dos::kReadWrite, destination_));

    int16_t chunkSize = 0;
    std::unique_ptr<uint8_t[]> buffer = MakeBuffer(chunkSize);
    do {
      uint16_t chunk = uint16_t(std::min<uint32_t>(remaining, uint16_t(chunkSize)));
      uint16_t got = 0, put = 0;
      Check(dos_.Read(source_, buffer.get(), chunk, got));
      // The length was taken at the open, so a short read means the source
      // was cut short meanwhile; padding it with zeros would pass for a copy.
      if (got < chunk) throw CopyFailure{kDeviceError};
      Check(dos_.Write(destination_, buffer.get(), chunk, put));
      if (put < chunk) throw CopyFailure{kDiskFull};
      remaining -= chunk;
    } while (remaining != 0);

    Check(Close(source_));
    Check(dos_.Commit(destination_));
    Check(Close(destination_));
  }

  // Closes what is open and takes away the destination this copy made.
  void Fail() {
    CloseAll();
    if (created_) dos_.Delete(destination_name_);
  }

 private:
  int Close(int& handle) {
    int rc = dos_.Close(handle);
    handle = 0;
    return rc;
  }
  void CloseAll() {
    if (source_ != 0) Close(source_);
    if (destination_ != 0) Close(destination_);
  }

  dos::Services& dos_ = plat::M().Dos();
  std::string source_name_, destination_name_;
  int source_ = 0, destination_ = 0;
  bool created_ = false;
};

}  // namespace

int16_t ChunkSizeFor(int64_t largestBlock) {
  if (largestBlock - 6 >= kCopyChunkBytes) return kCopyChunkBytes;
  if (largestBlock - 6 < 8) return 0;
  return int16_t(largestBlock - 6);
}

int16_t CopyOneFile(std::string sourceName, std::string destinationName) {
  Copy copy(sourceName, destinationName);
  try {
    copy.Run();
    return 0;
  } catch (const CopyFailure& failure) {
    copy.Fail();
    return failure.number;
  } catch (const std::bad_alloc&) {
    copy.Fail();
    return kOutOfMemory;
  }
}
