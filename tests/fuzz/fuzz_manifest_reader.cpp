// Reads any bytes as a manifest and builds a restore's set from it, as a
// manifest handed over with a stack of diskettes may hold anything. A run
// found holds a file line or a line of its own record (a run that wrote
// nothing else, or whose file lines are damaged). The run's lines must all
// carry its run value, in the order of the file; every
// piece must belong to a file and a disk of the set, and the pieces of a
// file must follow one another without a gap or an overlap and make its
// size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/record/manifest_reader.h"
#include "engine/restore/restore_set.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  plat::ManifestRun run;
  if (!plat::ParseLastRun(text, run).empty()) return 0;
  Check(!run.lines.empty() || run.begun || run.finished);
  int line_number = 0;
  for (const plat::ManifestEntry& e : run.lines) {
    Check(e.run == run.run);
    Check(e.line_number > line_number);
    line_number = e.line_number;
  }
  RestoreSet set;
  BuildRestoreSet(run, set);
  uint64_t total = 0;
  for (const RestoreFile& file : set.files) {
    uint64_t offset = 0;
    for (int p : file.pieces) {
      Check(p >= 0 && static_cast<size_t>(p) < set.pieces.size());
      const RestorePiece& piece = set.pieces[static_cast<size_t>(p)];
      Check(&set.files[static_cast<size_t>(piece.file)] == &file);
      Check(piece.offset == offset);
      Check(set.disks.count(piece.disk) == 1 && piece.disk > 0);
      offset += piece.bytes;
    }
    Check(offset == file.bytes);
    Check(file.pieces.empty() || file.not_on_disk.empty());
    total += file.bytes;
  }
  Check(total == set.total_bytes);
  for (const auto& [number, disk] : set.disks) {
    Check(disk.number == number && number <= set.disk_count);
    for (int p : disk.pieces) Check(set.pieces[static_cast<size_t>(p)].disk == number);
  }
  return 0;
}
