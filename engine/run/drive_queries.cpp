/*
 * Probes a destination drive, measures its space and turns the reason a drive was refused into
 * English for the screen. PrepareDestinationDisk in disk_prep.cpp calls IsDriveReady first and
 * GetDiskSpace once the disk is accepted; on a refusal it asks for the reason in one of two
 * lengths. NotReadyText gives the full sentence for the closing line, and NotReadyRowText gives
 * the same sentence or a shorter one meant for a row of 80 cells. Both take either a reason the
 * caller made up itself or, without one, what the DOS layer reports through WhyNotReady. Nothing
 * is kept here between calls.
 */
#include "engine/run/drive_queries.h"

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace {

constexpr size_t kRowCells = 80;  // the width of the row that shows a reason

// DOS's upper-casing of a drive string: only a to z change.
std::string UpperCased(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return text;
}

// A 16-bit word read as a signed integer, with 65536 added when negative.
int64_t UnsignedWord(uint16_t word) {
  // For example 0xFFF0 reads as -16 and comes back as 65520, while 2847 passes through unchanged.
  int64_t value = int16_t(word);
  return value < 0 ? value + 65536 : value;
}

}  // namespace

// Answers -1 for ready and 0 for not ready, so callers may test it as a truth value but must not
// compare it with 1.
int16_t IsDriveReady(std::string drive) {
  if (drive.empty()) return 0;
  // Setting bit 32 folds the letter to lower case, so "A:" and "a:" both give unit 0. This count
  // starts at 0, unlike DriveNumberOf, where A is 1.
  int unit = (uint8_t(drive[0]) | 32) - 97;
  dos::Services& dos = plat::M().Dos();
  dos.ResetDisk(unit);
  dos.VerifySector(unit);
  // The first verify after a disk change can fail while the drive spins up;
  // the second one decides.
  if (dos.VerifySector(unit) == dos::kOk) return -1;

  dos::DriveData data;
  // GetDriveData counts drives from 1, hence the added 1. A drive whose second verify failed can
  // still be accepted by one of the two values tested below.
  if (dos.GetDriveData(unit + 1, data) != dos::kOk) return 0;
  if (data.total_clusters == 0x00FF) return -1;
  if (data.media_word == 0x00F8) return -1;  // fixed disk
  return 0;
}

void GetDiskSpace(std::string& drive, int64_t& freeBytes, int64_t& totalBytes) {
  int64_t bytesPerCluster = 0;
  GetDiskSpace(drive, freeBytes, totalBytes, bytesPerCluster);
}

// The caller's string is rewritten in place: "a:\docs" becomes "A:". A caller that still needs the
// folder must keep its own copy before asking.
void GetDiskSpace(std::string& drive, int64_t& freeBytes, int64_t& totalBytes, int64_t& bytesPerCluster) {
  drive = UpperCased(drive).substr(0, 2);
  int number = 0;
  if (drive == "A:") number = 1;
  else if (drive == "B:") number = 2;
  else if (drive == "C:") number = 3;

  dos::FreeSpace space;
  // After a failed call the structure is replaced by a fresh one, so nothing half filled reaches
  // the products below.
  if (plat::M().Dos().GetFreeSpace(number, space) != dos::kOk) space = dos::FreeSpace{};
  // A drive the system rejects reports no bytes per sector: 0 free, 0 total.
  bytesPerCluster = int64_t(int16_t(space.bytes_per_sector)) * int16_t(space.sectors_per_cluster);
  // The cluster counts go through UnsignedWord because a plain signed reading would turn counts
  // above 32767 negative. With 512 bytes a sector, 1 sector a cluster and 40000 free clusters this
  // gives 20,480,000 bytes.
  freeBytes = bytesPerCluster * UnsignedWord(space.available_clusters);
  totalBytes = bytesPerCluster * UnsignedWord(space.total_clusters);
}

// Counts from 1: "b:\DOCS" gives 2. A path without a letter and colon in front, such as "/tmp",
// gives 0, so 0 must be read as no drive.
int DriveNumberOf(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return 0;
  char letter = path[0];
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 32);
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' + 1 : 0;
}

// The words follow "A: was not ready: " in NotReadyText, so they start in lower case and carry no
// full stop. An empty result means there is no reason to show, and the callers pass that emptiness
// on.
std::string NotReadyWords(const dos::NotReady& why) {
  const std::string& it = why.subject;
  const std::string because = why.detail.empty() ? "" : " (" + why.detail + ")";
  switch (why.cause) {
    case dos::NotReady::kNone: return "";
    case dos::NotReady::kNoMedium: return it.empty() ? "no disk in the drive" : "no diskette in " + it;
    case dos::NotReady::kNotMounted: return "nothing is mounted at " + it;
    case dos::NotReady::kMissing: return it + " does not exist";
    case dos::NotReady::kCannotMake: return it + " could not be made" + because;
    case dos::NotReady::kUnreadable: return it + " cannot be read" + because;
    case dos::NotReady::kNoPermission: return it + " may not be opened by this user";
    case dos::NotReady::kInUse: return it + " is in use (mounted, or opened by another program)";
    case dos::NotReady::kOddSize: return it + " holds " + why.detail + ", a size no diskette has";
    case dos::NotReady::kNotFat12:
      // A changer's image: moved away, it is made afresh at the next check.
      if (why.format_kib != 0)
        return it + " holds no FAT12 file system; move it away, or make one in its place with /sbin/mkfs.fat -C " +
               it + " " + std::to_string(why.format_kib);
      return it + " holds no FAT12 file system (/sbin/mkfs.fat -I " + it + " makes one)";
    case dos::NotReady::kDamaged:
      return it + " has a damaged file system: " + why.detail + " (fsck.fat -n " + it + " shows it)";
    case dos::NotReady::kLink: return it + " is a link (or of another kind): a changer follows none";
    case dos::NotReady::kNotErased:
      // EraseDisk leaves the place empty when the disk as a whole refused, which gives "its erase
      // stopped: the disk is write-protected"; a single file gives "its erase stopped at
      // A:\DOCS\X.TXT (read-only)".
      return it.empty() ? "its erase stopped: the disk is " + why.detail
                        : "its erase stopped at " + it + " (" + why.detail + ")";
    case dos::NotReady::kNotLabelled: return "its label could not be written: " + why.detail;
    case dos::NotReady::kBadSector: return it + ": " + why.detail;
    case dos::NotReady::kDiskOfRun:
      return "the disk in it is disk " + std::to_string(why.run_disk) + " of this run" +
             (it.empty() ? "" : " (" + it + ")") + ", which is never taken twice";
    case dos::NotReady::kMovedThere:
      return "the disk in it is disk " + std::to_string(why.run_disk) + " of the run of " + why.detail +
             (it.empty() ? "" : " (" + it + ")") + ", which moved files there: it is never erased nor written";
    case dos::NotReady::kWriteProtected:
      return "the disk in it" + (it.empty() ? std::string() : " (" + it + ")") + " is write-protected";
  }
  return "";
}

namespace {

// The characters of a UTF-8 text (each is one cell on the screen).
size_t Cells(const std::string& text) {
  size_t cells = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: a two-byte letter such as
  // C3 A9 adds 1.
  for (char c : text) cells += (uint8_t(c) & 0xC0) != 0x80;
  return cells;
}

// The last cells of a UTF-8 text.
std::string LastCells(const std::string& text, size_t cells) {
  size_t at = text.size();
  for (size_t kept = 0; at > 0 && kept < cells;) {
    --at;
    // Walking backwards, a character counts only when its first byte is reached, so the cut never
    // falls inside one. A text shorter than the wanted cells is returned whole.
    kept += (uint8_t(text[at]) & 0xC0) != 0x80;
  }
  return text.substr(at);
}

// The row's words: the point first, the medium's name last, and of that
// name only its end when the whole would be wider than the row (none at
// all when too little of it would show).
std::string FittedRow(const std::string& point, const std::string& lead, const std::string& name,
                      const std::string& close) {
  if (name.empty()) return point;
  const std::string whole = point + lead + name + close;
  if (Cells(whole) <= kRowCells) return whole;
  // The 3 is the width of the dots. With a point of 40 cells, a lead of 2 and no close, fixed is
  // 45, and the last 35 cells of the name fill the row to exactly 80.
  const size_t fixed = Cells(point) + Cells(lead) + Cells(close) + 3;
  // At least 8 cells of the name must fit, or it is dropped along with lead and close. The point
  // itself is never cut, so its wording has to fit the row unaided.
  if (fixed + 8 > kRowCells) return point;
  return point + lead + "..." + LastCells(name, kRowCells - fixed) + close;
}

// A run's value in the record as the menu's resume line writes it
// ("2026-12-22 09:27:20").
std::string RunTimeShown(const std::string& run) {
  // Whatever follows the first 19 characters is dropped; a shorter value is shown as it is.
  std::string when = run.substr(0, 19);
  if (when.size() == 19 && when[10] == 'T') when[10] = ' ';
  return when;
}

}  // namespace

std::string NotReadyRowText(const std::string& drive, const dos::NotReady& why) {
  std::string full = NotReadyText(drive, why);
  // The short wordings below serve only when the full sentence is wider than the row, so a reason
  // with a short name reads the same here and in the closing line.
  if (Cells(full) <= kRowCells || full.empty()) return full;
  // The full sentence starts with the capital drive letter and its colon, so the first two
  // characters are reused; the prefix takes 14 cells.
  const std::string point = full.substr(0, 2) + " not ready: ";
  const std::string& it = why.subject;
  const std::string because = why.detail.empty() ? "" : " (" + why.detail + ")";
  switch (why.cause) {
    case dos::NotReady::kNone: return "";
    case dos::NotReady::kNoMedium: return FittedRow(point + "no diskette", " in ", it, "");
    case dos::NotReady::kNotMounted: return FittedRow(point + "nothing is mounted", " at ", it, "");
    case dos::NotReady::kMissing: return FittedRow(point + "does not exist", ": ", it, "");
    case dos::NotReady::kCannotMake: return FittedRow(point + "could not be made" + because, ": ", it, "");
    case dos::NotReady::kUnreadable: return FittedRow(point + "cannot be read" + because, ": ", it, "");
    case dos::NotReady::kNoPermission: return FittedRow(point + "this user may not open it", ": ", it, "");
    case dos::NotReady::kInUse:
      return FittedRow(point + "in use (mounted, or opened by another program)", ": ", it, "");
    case dos::NotReady::kOddSize: return FittedRow(point + why.detail + ", a size no diskette has", ": ", it, "");
    case dos::NotReady::kNotFat12:
      if (why.format_kib != 0)
        return FittedRow(point + "no FAT12 file system (move it away, or mkfs.fat -C)", ": ", it, "");
      return FittedRow(point + "no FAT12 file system (mkfs.fat -I makes one)", ": ", it, "");
    // The detail is left out here, unlike in the full sentence, to leave room for the name.
    case dos::NotReady::kDamaged: return FittedRow(point + "damaged file system (fsck.fat -n shows it)", ": ", it, "");
    case dos::NotReady::kLink: return FittedRow(point + "a link (or of another kind), never followed", ": ", it, "");
    case dos::NotReady::kNotErased: return FittedRow(point + "its erase stopped" + because, " at ", it, "");
    case dos::NotReady::kNotLabelled: return FittedRow(point + "its label could not be written: " + why.detail, "", "", "");
    case dos::NotReady::kBadSector: return FittedRow(point + why.detail, " (", it, ")");
    case dos::NotReady::kDiskOfRun:
      return FittedRow(point + "disk " + std::to_string(why.run_disk) + " of this run, never taken twice", ": ", it,
                       "");
    case dos::NotReady::kMovedThere:
      return FittedRow(point + "disk " + std::to_string(why.run_disk) + " of the " + RunTimeShown(why.detail) +
                           " move, never written",
                       ": ", it, "");
    case dos::NotReady::kWriteProtected: return FittedRow(point + "the disk is write-protected", ": ", it, "");
  }
  return full;
}

std::string NotReadyRowText(const std::string& drive) {
  if (drive.empty()) return "";
  return NotReadyRowText(drive, plat::M().Dos().WhyNotReady((uint8_t(drive[0]) | 32) - 97));
}

std::string NotReadyText(const std::string& drive) {
  if (drive.empty()) return "";
  return NotReadyText(drive, plat::M().Dos().WhyNotReady((uint8_t(drive[0]) | 32) - 97));
}

std::string NotReadyText(const std::string& drive, const dos::NotReady& why) {
  if (drive.empty()) return "";
  int unit = (uint8_t(drive[0]) | 32) - 97;
  std::string words = NotReadyWords(why);
  // Without words there is no sentence at all, not a bare prefix; WhyNotReadyText in disk_prep.cpp
  // relies on the empty result to put its own "was not ready" there.
  if (words.empty()) return "";
  return std::string(1, char('A' + unit)) + ": was not ready: " + words;
}
