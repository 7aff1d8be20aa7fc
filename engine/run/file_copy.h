// The copy of one file, byte for byte, with its errors trapped: from a
// source (a DOS file, or bytes in memory) onto a destination file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"

constexpr int16_t kCopyChunkBytes = 32750;

// The chunk size for a copy when the largest block of memory that can be
// had holds largestBlock bytes: kCopyChunkBytes, or that block less 6 bytes,
// or 0 when that leaves fewer than 8.
int16_t ChunkSizeFor(int64_t largestBlock);

// How one copy is made.
struct CopyOptions {
  // The copy is committed to stable storage before it counts as made (a
  // move deletes its source next). Otherwise it gets its name at its close
  // and reaches stable storage at the drive's next flush.
  bool durable = true;
  // Called with every chunk once the destination has taken it, in order:
  // where a check sum of the copy is formed.
  std::function<void(const uint8_t* data, uint16_t count)> on_chunk_written;
  // The copy is committed on its own (whatever durable says), read back
  // from the medium past the host's caches and compared byte for byte with
  // what was read from the source. A copy that differs, or that cannot be
  // read back, is deleted and fails with 72.
  bool verify = false;
  // The bytes the destination took are added at the end of this buffer,
  // for a read-back of the whole disk later (the copy itself is made as
  // durable says); a copy that fails takes its bytes away again.
  std::vector<uint8_t>* keep_written = nullptr;
  // The destination name must be free: a file of that name already on the
  // disk stays as it is, and the copy fails with 75 (DOS code 80, file
  // exists) before anything is written.
  bool keep_existing = false;
  // The copy goes into the directory destinationName under this name of
  // its own, and the drive chooses its 8.3 name (a long-name create, which
  // keeps an existing file too).
  std::string long_name;
  // A long name the copy carries beside its own 8.3 name (destinationName's
  // last part, which stays as it is: a piece a batch file names), where the
  // disk keeps long names beside names it is given (a FAT disk); elsewhere
  // the copy has its 8.3 name alone. Never replaces, as keep_existing.
  std::string long_name_beside;
  // A piece of the source: `length` bytes from `offset`; the whole file
  // when length is none.
  uint32_t offset = 0;
  std::optional<uint32_t> length;
  // The source must be this very file as it was (the same file, size and
  // times at its open): otherwise nothing is written, and the copy fails
  // with record.source_changed. None: any file of the source's name.
  std::optional<dos::HostStamp> source_as;
  // The date and time of last writing the copy gets (DOS packed), and of
  // its creation where the disk keeps one; none: the clock's, as any new
  // file.
  std::optional<uint16_t> date, time;
};

// What the read-back of a verified copy found.
enum class ReadBackResult {
  kNotAsked,    // not verified (or the copy failed before it was made)
  kSame,        // the medium holds the very bytes of the source
  kDiffers,     // it holds other bytes (or another length)
  kUnreadable,  // it could not be read back
};

// Which side of a copy a failure came from.
enum class CopySide { kNone, kSource, kDestination };

// What became of one copy.
struct CopyRecord {
  int16_t error_number = 0;  // 0: copied
  int dos_code = 0;          // the DOS code of the failing call; 0 for a short read or write
  CopySide failed_side = CopySide::kNone;
  // Refused before anything was opened for writing: the destination is the
  // source's own host file, or the medium the source lies in.
  bool same_as_source = false;
  // The source as its open handle showed it when the copy began and when
  // it ended (fstat); source_stamped is false for a drive without a host
  // side. An end that could not be stamped is left empty.
  bool source_stamped = false;
  dos::HostStamp source_at_open, source_at_end;
  // The source gave fewer bytes than its length at the open: it was cut
  // short while it was copied (the copy is taken away, as any failed one).
  bool source_cut_short = false;
  // Its open found another file, or the file changed, than options'
  // source_as: nothing was written.
  bool source_changed = false;
  // The disk in the drive takes no more of it (it turned write-protected,
  // or has gone): that disk is done with, and the item waits for the next
  // one.
  bool disk_done = false;
  uint32_t bytes_written = 0;  // what the destination file holds
  // The copy's DOS name on the disk, with the 8.3 name the drive chose for
  // a long name ("A:\\DOCS\\MYHOLI~1.JPE"); empty until it is created.
  std::string destination_name;
  ReadBackResult read_back = ReadBackResult::kNotAsked;
  int read_back_code = 0;  // the DOS code of a failed read-back
  // The disk's bad clusters that the copy found (a sector that refused its
  // data, or read back wrong); they are marked once it has failed, and the
  // room left no longer counts them.
  uint32_t clusters_found_bad = 0;
};

// Where a copy reads its bytes, opened once for each copy made from it.
class CopySource {
 public:
  virtual ~CopySource() = default;
  // The DOS name it is read from, or the one its bytes stand for.
  virtual const std::string& Name() const = 0;
  // Opened for a copy onto destinationName, at the piece options ask for:
  // the bytes to copy in `bytes`, the source as its open found it in
  // record. 0 or the DOS code of the failure; a destination that would
  // write over the source is refused with record.same_as_source.
  virtual int Open(const std::string& destinationName, const CopyOptions& options, uint32_t& bytes,
                   CopyRecord& record) = 0;
  // Up to count bytes more; fewer only at its end.
  virtual int Read(uint8_t* data, uint16_t count, uint16_t& got) = 0;
  // Every byte has been read: the source as it stands at the end goes into
  // record, and it is closed. 0 or the DOS code of the close.
  virtual int Finish(CopyRecord& record) = 0;
  // The copy has failed: closed, if it is open.
  virtual void Abandon() = 0;
};

// A DOS file as a source: its handle's stamps at the open and at the end
// (CopyRecord::source_at_open, source_at_end) and the checks that the
// destination is not the source itself.
class DosFileSource : public CopySource {
 public:
  explicit DosFileSource(std::string sourceName) : name_(std::move(sourceName)) {}
  ~DosFileSource() override { Abandon(); }
  DosFileSource(const DosFileSource&) = delete;
  DosFileSource& operator=(const DosFileSource&) = delete;

  const std::string& Name() const override { return name_; }
  int Open(const std::string& destinationName, const CopyOptions& options, uint32_t& bytes,
           CopyRecord& record) override;
  int Read(uint8_t* data, uint16_t count, uint16_t& got) override;
  int Finish(CopyRecord& record) override;
  void Abandon() override;

 private:
  std::string name_;
  int handle_ = 0;
};

// Bytes in memory as a source (the batch file that joins pieces, the zeros
// the plan writes in place of a file): all of them are copied, whatever
// piece the options name; there is no host file to stamp or to write over.
class BytesSource : public CopySource {
 public:
  // name: the DOS name the bytes stand for ("BIG.BAT", "C:\DOCS\A.TXT").
  BytesSource(std::string_view bytes, std::string name) : bytes_(bytes), name_(std::move(name)) {}

  const std::string& Name() const override { return name_; }
  int Open(const std::string& destinationName, const CopyOptions& options, uint32_t& bytes,
           CopyRecord& record) override;
  int Read(uint8_t* data, uint16_t count, uint16_t& got) override;
  int Finish(CopyRecord&) override { return dos::kOk; }
  void Abandon() override {}

 private:
  std::string_view bytes_;
  std::string name_;
  size_t at_ = 0;
};

// Copies sourceName to destinationName and commits the copy to stable
// storage. Returns 0, or the numbered error of the failure; a failed copy
// leaves no destination file behind.
int16_t CopyOneFile(std::string sourceName, std::string destinationName);

// The same, made as options say, with what happened in record. A copy onto
// the source's own host file or medium fails with 75 and touches nothing.
int16_t CopyOneFile(const std::string& sourceName, const std::string& destinationName,
                    const CopyOptions& options, CopyRecord& record);
// The same from any source.
int16_t CopyOneFile(CopySource& source, const std::string& destinationName, const CopyOptions& options,
                    CopyRecord& record);

// Whether a copy from sourceName to destinationName would write over the
// source: the destination name is the source's host file, or the
// destination disk is the source's folder (a medium mounted on it, a folder
// disk that is it) or the source file itself (an image).
bool DestinationIsTheSource(const std::string& sourceName, const std::string& destinationName);
// The same for a source already open, which is the host file `source`.
bool DestinationIsTheSource(const dos::HostStamp& source, const std::string& sourceName,
                            const std::string& destinationName);
