#include "engine/run/settle.h"

#include "engine/run/file_errors.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace {

// Deletes the source of a copied file. A source that cannot be deleted stays
// where it is and the run goes on; the caller lists it.
int16_t DeleteSource(const std::string& sourceName) {
  return DosErrorNumber(plat::M().Dos().Delete(sourceName));
}

// Whether the source is still what the copy read, or what became of it:
// its open handle showed another size or time at the end than at the
// start, or its name now names another file or one changed since (as
// tar's "file changed as we read it"), or nothing at all.
enum class SourceAfterCopy { kSame, kChanged, kGone };
SourceAfterCopy LookAtSource(const std::string& sourceName, const CopyRecord& record) {
  if (!record.source_stamped) return SourceAfterCopy::kSame;
  dos::HostStamp now;
  int rc = plat::M().Dos().Stamp(sourceName, now);
  if (rc == dos::kFileNotFound || rc == dos::kPathNotFound) return SourceAfterCopy::kGone;
  if (rc != dos::kOk || !(record.source_at_end == record.source_at_open) || !(now == record.source_at_end))
    return SourceAfterCopy::kChanged;
  return SourceAfterCopy::kSame;
}

// A copy has been made: it must still be on the disk in the drive, and its
// source as it was when the copy began; only then does a move delete the
// source. Anything else keeps the source and lists the file. The file's
// line goes into the record as its outcome is known; under a move the
// "moved" line is on stable storage before the source goes, so a crash
// between the two never leaves a moved file that no line records, and a
// delete that then fails adds the line that corrects it (a reader takes a
// file's last line).
bool SettleCopiedFile(const FileAtHand& file, const CopyRecord& record, uint32_t crc, bool move,
                      std::vector<FileProblem>& problems) {
  const RecordedFile line = file.Line(record.bytes_written, crc);
  // Every copy of a move is committed before it is settled.
  auto list = [&](const FileProblem& problem) {
    problems.push_back(problem);
    RecordFile(line, move ? Outcome::ListedInMove(problems.back()) : Outcome::Listed(problems.back()));
  };
  int gone = plat::M().Dos().Confirm(file.destinationName, record.bytes_written);
  if (gone != dos::kOk) {
    list({file.name, false, DosErrorNumber(gone), ProblemKind::kCopyGone});
    return false;
  }
  if (SourceAfterCopy source = LookAtSource(file.sourceName, record); source != SourceAfterCopy::kSame) {
    list({file.name, true, 0, source == SourceAfterCopy::kGone ? ProblemKind::kSourceGone : ProblemKind::kChanged});
    return false;
  }
  if (!move) {
    RecordFile(line, Outcome::Copied());
    return false;
  }
  RecordMoveBeforeDelete(line);
  if (int16_t deleteError = DeleteSource(file.sourceName)) {
    list({file.name, true, deleteError});
    return false;
  }
  return true;
}

// Whether the item is all of a file, or its last piece with the others
// settled well; a last piece's record is given the first one's view of
// the source, so that a change in between keeps the source.
bool LastOfWhole(const SetItem& item, CopyRecord& record, PieceSources& pieces) {
  if (!item.IsPiece()) return true;
  const dos::HostStamp& first = pieces.First(item.source_name, record.source_at_open);
  if (item.piece < item.pieces || !pieces.AllWell(item.source_name)) return false;
  if (item.pieces > 1) record.source_at_open = first;
  return true;
}

}  // namespace

FileAtHand AtHand(const CopySet& set, const SetItem& item, const std::string& sourcePath) {
  FileAtHand file{item.ShownName(), "", sourcePath + item.source_name, "", {}};
  file.hostName = set.options.recursive ? item.host_path : SourceHostName(file.sourceName);
  if (item.IsPiece()) file.details.piece = std::to_string(item.piece) + "/" + std::to_string(item.pieces);
  file.details.modified = SourceModified(file.sourceName);
  return file;
}

bool SettleItem(const SetItem& item, const FileAtHand& file, CopyRecord& record, uint32_t crc, bool move,
                PieceSources& pieces, std::vector<FileProblem>& problems) {
  const size_t listed = problems.size();
  const bool deleted = SettleCopiedFile(file, record, crc, move && LastOfWhole(item, record, pieces), problems);
  if (item.IsPiece() && problems.size() != listed) pieces.WentWrong(item.source_name);
  return deleted;
}
