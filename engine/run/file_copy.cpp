#include "engine/run/file_copy.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "engine/run/drive_queries.h"
#include "engine/run/file_errors.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace {

constexpr int16_t kOutOfMemory = 7;
constexpr int16_t kDeviceError = 57;

// A failing step inside the copy leaves through the failure path.
struct CopyFailure {
  int16_t number;
  int dos_code;
  CopySide side;
};

// The chunk buffer: the full chunk when memory allows, else the largest
// block that can still be had.
std::unique_ptr<uint8_t[]> MakeBuffer(int16_t& chunkSize) {
  for (int64_t block = kCopyChunkBytes + 6; ; block /= 2) {
    chunkSize = ChunkSizeFor(block);
    if (chunkSize == 0) throw CopyFailure{kOutOfMemory, 0, CopySide::kNone};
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

// The directory a file name lies in, as a name of its own ("C:\USB\" for
// C:\USB\F.DAT, "C:" for C:F.DAT).
std::string FolderOf(const std::string& fileName) {
  size_t cut = fileName.rfind('\\');
  if (cut != std::string::npos) return fileName.substr(0, cut + 1);
  return fileName.size() >= 2 && fileName[1] == ':' ? fileName.substr(0, 2) : std::string();
}

// A destination that would write over the source: refused before anything
// is written.
int SameAsSource(CopyRecord& record) {
  record.same_as_source = true;
  return dos::kAccessDenied;
}

class Copy {
 public:
  Copy(CopySource& source, const std::string& destination, const CopyOptions& options, CopyRecord& record)
      : source_(source), destination_name_(destination), options_(options), record_(record) {}
  ~Copy() { CloseAll(); }

  void Run() {
    uint32_t remaining = 0;
    const int opened = source_.Open(destination_name_, options_, remaining, record_);
    if (record_.same_as_source) RefuseSameAsSource();
    Source(opened);
    if (options_.source_as && record_.source_stamped && !(record_.source_at_open == *options_.source_as)) {
      record_.source_changed = true;
      throw CopyFailure{kDeviceError, 0, CopySide::kSource};
    }
    // The file is written through the handle of its create: a provider that
    // writes under a temporary name gives the file its own name only once
    // it is complete.
    CreateDestination();
    int16_t chunkSize = 0;
    std::unique_ptr<uint8_t[]> buffer = MakeBuffer(chunkSize);
    if (options_.verify) written_.reserve(remaining);
    if (options_.keep_written) kept_from_ = options_.keep_written->size();
    do {
      uint16_t chunk = uint16_t(std::min<uint32_t>(remaining, uint16_t(chunkSize)));
      uint16_t got = 0, put = 0;
      Source(source_.Read(buffer.get(), chunk, got));
      // The length was taken at the open, so a short read means the source
      // was cut short meanwhile; padding it with zeros would pass for a copy.
      if (got < chunk) {
        record_.source_cut_short = true;
        throw CopyFailure{kDeviceError, 0, CopySide::kSource};
      }
      Destination(dos_.Write(destination_, buffer.get(), chunk, put));
      if (put < chunk) throw CopyFailure{kDiskFull, 0, CopySide::kDestination};
      record_.bytes_written += chunk;
      if (options_.verify) written_.insert(written_.end(), buffer.get(), buffer.get() + chunk);
      if (options_.keep_written) options_.keep_written->insert(options_.keep_written->end(), buffer.get(),
                                                               buffer.get() + chunk);
      if (options_.on_chunk_written) options_.on_chunk_written(buffer.get(), chunk);
      remaining -= chunk;
    } while (remaining != 0);

    if (options_.date && options_.time) {
      Destination(dos_.SetFileDateTime(destination_, *options_.date, *options_.time));
      // Its creation too, which DOS's DIR and emulators show; a disk that
      // keeps no such date (a host file) has its last writing alone.
      int created = dos_.SetFileCreationDateTime(destination_, *options_.date, *options_.time);
      if (created != dos::kInvalidFunction) Destination(created);
    }
    Source(source_.Finish(record_));
    if (options_.durable || options_.verify) Destination(dos_.Commit(destination_));
    Destination(Close(destination_));
    if (options_.verify) Verify();
  }

  [[noreturn]] void RefuseSameAsSource() {
    record_.same_as_source = true;
    throw CopyFailure{DosErrorNumber(dos::kAccessDenied), dos::kAccessDenied, CopySide::kDestination};
  }

  void CreateDestination() {
    if (!options_.long_name.empty()) {
      std::string dos_name;
      Destination(dos_.CreateLong(destination_name_, options_.long_name, dos_name, destination_));
      destination_name_ = FolderName(destination_name_) + dos_name;
    } else if (!options_.long_name_beside.empty()) {
      int rc = dos_.CreateLongAs(destination_name_, options_.long_name_beside, destination_);
      if (rc == dos::kInvalidFunction) rc = dos_.CreateNew(destination_name_, destination_);
      Destination(rc);
    } else if (options_.keep_existing) {
      Destination(dos_.CreateNew(destination_name_, destination_));
    } else {
      Destination(dos_.Create(destination_name_, destination_));
    }
    record_.destination_name = destination_name_;
  }

  // The directory name a file name is joined to ("A:" stays "A:", "A:\X"
  // becomes "A:\X\").
  static std::string FolderName(const std::string& directory) {
    return directory.empty() || directory.back() == ':' || directory.back() == '\\' ? directory : directory + "\\";
  }

  // The committed copy as the medium holds it, against the bytes the
  // source gave. One that is not the same is deleted again, and the
  // deletion committed, so no damaged copy passes for a good one.
  // The comparison is the drive's: a drive that reads the copy back
  // cluster by cluster finds the clusters that hold other bytes, or none.
  void Verify() {
    std::vector<int> results;
    dos_.ReadBackAndCompare({destination_name_}, {std::span<const uint8_t>(written_)}, results);
    int rc = results.empty() ? static_cast<int>(dos::kGeneralFailure) : results[0];
    if (rc == dos::kCrcError) rc = dos::kOk;
    record_.read_back_code = rc;
    record_.read_back = rc != dos::kOk                          ? ReadBackResult::kUnreadable
                        : !results.empty() && results[0] == dos::kOk ? ReadBackResult::kSame
                                                                     : ReadBackResult::kDiffers;
    if (record_.read_back == ReadBackResult::kSame) return;
    if (dos_.Delete(destination_name_) == dos::kOk) dos_.FlushDrive(DriveNumberOf(destination_name_));
    throw CopyFailure{kMediaError, rc != dos::kOk ? rc : static_cast<int>(dos::kCrcError), CopySide::kDestination};
  }

  // Closes the source and takes away the destination file this copy made;
  // what its name held before stays where the provider can keep it.
  void Fail() {
    if (options_.keep_written && kept_from_ <= options_.keep_written->size())
      options_.keep_written->resize(kept_from_);
    source_.Abandon();
    if (destination_ != 0) dos_.Discard(destination_);
    destination_ = 0;
  }

 private:
  void Source(int dosCode) { Check(dosCode, CopySide::kSource); }
  void Destination(int dosCode) { Check(dosCode, CopySide::kDestination); }
  static void Check(int dosCode, CopySide side) {
    if (dosCode != dos::kOk) throw CopyFailure{DosErrorNumber(dosCode), dosCode, side};
  }
  int Close(int& handle) {
    int rc = dos_.Close(handle);
    handle = 0;
    return rc;
  }
  void CloseAll() {
    source_.Abandon();
    if (destination_ != 0) Close(destination_);
  }

  dos::Services& dos_ = plat::M().Dos();
  CopySource& source_;
  std::string destination_name_;
  const CopyOptions& options_;
  CopyRecord& record_;
  int destination_ = 0;
  std::vector<uint8_t> written_;  // what the source gave, for a verify
  size_t kept_from_ = SIZE_MAX;   // where this copy's bytes begin in keep_written
};

}  // namespace

int DosFileSource::Open(const std::string& destinationName, const CopyOptions& options, uint32_t& bytes,
                        CopyRecord& record) {
  // Before anything is opened for writing: a create would truncate the
  // very file being copied. The source open for reading says which host
  // file that is.
  if (CanonicalPath(name_) == CanonicalPath(destinationName)) return SameAsSource(record);
  dos::Services& dos = plat::M().Dos();
  if (int rc = dos.Open(name_, dos::kReadOnly, handle_); rc != dos::kOk) return rc;
  record.source_stamped = dos.StampAtOpen(handle_, record.source_at_open) == dos::kOk;
  uint32_t size = 0, position = 0;
  if (int rc = dos.Seek(handle_, 0, 2, size); rc != dos::kOk) return rc;
  if (int rc = dos.Seek(handle_, int32_t(options.offset), 0, position); rc != dos::kOk) return rc;
  if (record.source_stamped ? DestinationIsTheSource(record.source_at_open, name_, destinationName)
                            : DestinationIsTheSource(name_, destinationName))
    return SameAsSource(record);
  // A piece past what the source now holds reads short: it was cut.
  bytes = options.length ? *options.length : size;
  return dos::kOk;
}

int DosFileSource::Read(uint8_t* data, uint16_t count, uint16_t& got) {
  return plat::M().Dos().Read(handle_, data, count, got);
}

int DosFileSource::Finish(CopyRecord& record) {
  // A source that could be looked at when it was opened and no longer can
  // is not known to be unchanged: its end stamp stays empty, which matches
  // no file.
  dos::Services& dos = plat::M().Dos();
  if (record.source_stamped && dos.StampOpen(handle_, record.source_at_end) != dos::kOk) record.source_at_end = {};
  int rc = dos.Close(handle_);
  handle_ = 0;
  return rc;
}

void DosFileSource::Abandon() {
  if (handle_ == 0) return;
  plat::M().Dos().Close(handle_);
  handle_ = 0;
}

int BytesSource::Open(const std::string&, const CopyOptions&, uint32_t& bytes, CopyRecord&) {
  at_ = 0;
  bytes = static_cast<uint32_t>(bytes_.size());
  return dos::kOk;
}

int BytesSource::Read(uint8_t* data, uint16_t count, uint16_t& got) {
  got = static_cast<uint16_t>(bytes_.copy(reinterpret_cast<char*>(data), count, at_));
  at_ += got;
  return dos::kOk;
}

int16_t ChunkSizeFor(int64_t largestBlock) {
  if (largestBlock - 6 >= kCopyChunkBytes) return kCopyChunkBytes;
  if (largestBlock - 6 < 8) return 0;
  return int16_t(largestBlock - 6);
}

bool DestinationIsTheSource(const std::string& sourceName, const std::string& destinationName) {
  dos::HostStamp source;
  if (plat::M().Dos().Stamp(sourceName, source) != dos::kOk) return false;
  return DestinationIsTheSource(source, sourceName, destinationName);
}

bool DestinationIsTheSource(const dos::HostStamp& source, const std::string& sourceName,
                            const std::string& destinationName) {
  dos::Services& dos = plat::M().Dos();
  dos::HostStamp destination;
  if (dos.Stamp(destinationName, destination) == dos::kOk && destination.SameFile(source)) return true;
  std::vector<dos::HostStamp> media;
  dos.MediumStamps(DriveNumberOf(destinationName), media);
  for (const dos::HostStamp& medium : media)
    if (medium.SameFile(source)) return true;
  // Only a medium that is a directory (a folder disk, a mount point) can
  // be the source's folder.
  if (std::none_of(media.begin(), media.end(), [](const dos::HostStamp& m) { return m.directory; })) return false;
  dos::HostStamp folder;
  if (dos.Stamp(FolderOf(sourceName), folder) != dos::kOk) return false;
  for (const dos::HostStamp& medium : media)
    if (medium.directory && medium.SameFile(folder)) return true;
  return false;
}

int16_t CopyOneFile(const std::string& sourceName, const std::string& destinationName,
                    const CopyOptions& options, CopyRecord& record) {
  DosFileSource source(sourceName);
  return CopyOneFile(source, destinationName, options, record);
}

int16_t CopyOneFile(CopySource& source, const std::string& destinationName, const CopyOptions& options,
                    CopyRecord& record) {
  record = CopyRecord{};
  Copy copy(source, destinationName, options, record);
  try {
    copy.Run();
    return 0;
  } catch (const CopyFailure& failure) {
    copy.Fail();
    record.error_number = failure.number;
    record.dos_code = failure.dos_code;
    record.failed_side = failure.side;
    // The disk turned write-protected, or has gone as the copy was made
    // (its FAT could not be written, the drive fails; a read-back that
    // found it gone fails the copy alone).
    record.disk_done = failure.side == CopySide::kDestination &&
                       (failure.dos_code == dos::kWriteProtect ||
                        (failure.dos_code == dos::kNotReady && record.read_back == ReadBackResult::kNotAsked));
  } catch (const std::bad_alloc&) {
    copy.Fail();
    record.error_number = kOutOfMemory;
  }
  record.bytes_written = 0;
  return record.error_number;
}

int16_t CopyOneFile(std::string sourceName, std::string destinationName) {
  CopyRecord record;
  return CopyOneFile(sourceName, destinationName, CopyOptions{}, record);
}
