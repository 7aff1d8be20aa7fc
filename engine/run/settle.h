// The settle of a copy on the disk in the drive, made by the copy loop or
// found there by a resumed run: the copy must still be there, its source
// as it was when it was read; only then does a move delete the source.
// Anything else keeps the source and lists the file. The file's line goes
// into the record as its outcome is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/record/run_record.h"
#include "engine/run/file_copy.h"
#include "engine/run/file_problem.h"
#include "engine/set/copy_set.h"

// An item of the set as a run copies it, by its names.
struct FileAtHand {
  std::string name;             // as the record and the list name it: once copied, the name the disk holds
  std::string hostName;         // the source's host name (its path below the source folder with -r)
  std::string sourceName;       // C:\DIR\NAME.EXT
  std::string destinationName;  // once copied, its DOS name on the disk: A:NAME.EXT, A:\DOCS\NAME.EXT
  ItemDetails details;          // its piece, its source's time

  // Its line in the record, for a copy of `bytes` with that CRC-32.
  RecordedFile Line(uint64_t bytes, std::optional<uint32_t> crc) const { return {name, hostName, bytes, crc, details}; }
};

// The item of the set from the source folder sourcePath, with what its
// line in the record says beside its names.
FileAtHand AtHand(const CopySet& set, const SetItem& item, const std::string& sourcePath);

// The copy of the item (file.destinationName, record.bytes_written long,
// with that CRC-32) is settled: record.source_at_open and source_at_end say
// how its source was when it was read. A file in pieces goes from its
// source under a move only with its last piece, when no piece went wrong
// (pieces) and the source is still the file the first piece read. What goes
// wrong joins problems. Whether the source was deleted.
bool SettleItem(const SetItem& item, const FileAtHand& file, CopyRecord& record, uint32_t crc, bool move,
                PieceSources& pieces, std::vector<FileProblem>& problems);
