/*
 * Everything here depends only on the problem handed in: no disk is asked and no state is kept. A
 * reason the catalogue gives for leaving a file out first becomes a kind, and the kind then picks
 * the sentence shown and whether the file counts as tried. The number fields are read only for the
 * kinds that use them.
 */
#include "engine/run/file_problem.h"

#include "engine/run/file_errors.h"
#include "engine/set/catalogue.h"
#include "platform/fat12/diskette_formats.h"

namespace {

// "a 720K diskette" for an empty disk of that format's bytes, "an empty
// disk" for any other size.
std::string EmptyDiskWords(int64_t diskBytes) {
  // Only data clusters count, so the match is exact: 713 clusters of 2 sectors of 512 bytes are
  // 730,112 bytes, and one byte more matches nothing. The cast makes the product 64-bit before it
  // is compared.
  for (const plat::DisketteFormat& f : plat::kDisketteFormats)
    if (diskBytes == int64_t{f.data_clusters} * f.sectors_per_cluster * plat::kBytesPerSector)
      return std::string("a ") + f.name + " diskette";
  return "an empty disk";
}

}  // namespace

std::string ProblemReason(const FileProblem& problem) {
  switch (problem.kind) {
    case ProblemKind::kError:
      // Only this kind reads copied; the other sentences are fixed by their kind, whatever the
      // flag says.
      return (problem.copied ? "copied, source not deleted, " : "not copied, ") + ErrorText(problem.error_number);
    case ProblemKind::kSameAsSource: return "not copied, the destination is the source itself";
    case ProblemKind::kCopyGone: return "copy gone, source kept, " + ErrorText(problem.error_number);
    case ProblemKind::kChanged: return "copied, source kept: it changed while it was copied";
    case ProblemKind::kSourceGone: return "copied, source gone: deleted or moved while it was copied";
    case ProblemKind::kCutShort: return "not copied, its source was cut short while it was copied";
    case ProblemKind::kTooLarge: return "not copied, larger than a diskette";
    case ProblemKind::kPastLimit: return "not copied, past the 32,767 files of one run";
    case ProblemKind::kRunRecord: return "not copied, it is the manifest of this run";
    case ProblemKind::kLargerThanDisk: return "not copied, larger than " + EmptyDiskWords(problem.disk_bytes);
    case ProblemKind::kNameTaken: return "not copied, the disk already holds a file of that name";
    case ProblemKind::kTooDeep: return "not copied, deeper than DOS reaches";
    case ProblemKind::kChangedSinceCatalogue: return "not copied, its file changed since the catalogue";
    case ProblemKind::kChangedBetweenPieces: return "not copied, its file changed between its pieces";
    // The disk number is printed as it stands, so it must be set with this kind: left at its
    // default it reads "disk 0".
    case ProblemKind::kLinkToMoved:
      return "not copied, a link to a file this run moved to disk " + std::to_string(problem.moved_to_disk);
  }
  // Reached only by a value outside the enumeration, since each kind returns above.
  return "not copied";
}

ProblemKind LeftOutKind(LeftOutReason reason) {
  switch (reason) {
    case LeftOutReason::kTooLarge: return ProblemKind::kTooLarge;
    case LeftOutReason::kPastLimit: return ProblemKind::kPastLimit;
    case LeftOutReason::kTooDeep: return ProblemKind::kTooDeep;
  }
  return ProblemKind::kTooLarge;
}

bool TriedOnADisk(const FileProblem& problem) {
  switch (problem.kind) {
    case ProblemKind::kTooLarge:
    case ProblemKind::kPastLimit:
    case ProblemKind::kTooDeep:
    case ProblemKind::kRunRecord:
    case ProblemKind::kLargerThanDisk:
    case ProblemKind::kChangedSinceCatalogue:
    case ProblemKind::kChangedBetweenPieces:
    case ProblemKind::kLinkToMoved: return false;
    // A kind added later counts as tried unless it is listed above.
    default: return true;
  }
}
