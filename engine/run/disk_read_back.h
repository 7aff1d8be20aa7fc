// The copies of the disk in the drive that wait for their read-back: a
// verified run without a move commits each disk once, before the next
// insert prompt and before the completion, and reads every copy on it
// back from the medium then, past the host's caches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/record/run_record.h"
#include "engine/run/file_problem.h"

class DiskReadBack {
 public:
  // One copy on the disk; what was written to it lies in Written() from
  // `at`, its line's bytes.
  struct Copy {
    RecordedFile line;             // as the record names it (and the completion, by its dos_name)
    std::string destination_name;  // A:\DOCS\NAME.EXT
    size_t at = 0;
    // Its entry in the completion list already (a copy whose source
    // changed or went stays on the disk and is read back too).
    std::optional<size_t> problem;
  };

  // Where a copy adds the bytes it writes (CopyOptions::keep_written),
  // one copy after the other; kept from one disk to the next.
  std::vector<uint8_t>* Written() { return &written_; }
  // A copy whose bytes are the last ones written.
  void Add(Copy copy);
  bool Empty() const { return copies_.empty(); }
  // The bytes held for the copies waiting.
  uint64_t Bytes() const { return written_.size(); }

  // Once the disk has been committed: every copy waiting is read back and
  // compared byte for byte with what was written. One that differs, or
  // that cannot be read back, is listed as not copied with error 72, gets
  // a line in the record that corrects its first (on stable storage
  // before it goes), and is deleted. The disk is flushed at the end.
  void Check(const std::string& destinationPath, std::vector<FileProblem>& problems);
  // The copies waiting never reached the disk (it refused the flush that
  // would have put them there): nothing is read back.
  void Forget() {
    copies_.clear();
    written_.clear();
  }

 private:
  std::vector<Copy> copies_;
  std::vector<uint8_t> written_;
};
