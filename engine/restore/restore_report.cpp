/*
 * Builds the sentences a restore shows, each from the figures passed in; nothing here prints,
 * reads a disk or keeps state between calls. Clauses are added one by one, and a zero count or an
 * empty string generally means that its clause is left out. Names that come from disks, manifests
 * or the host go through plat::ShownText, either alone or with the whole line, before the text is
 * returned.
 */
#include "engine/restore/restore_report.h"

#include "ui/console.h"
#include "platform/terminal/shown_text.h"

namespace {

std::string Count(uint64_t n, const char* one, const char* many) { return GroupedThousands(n) + " " + (n == 1 ? one : many); }

}  // namespace

int Percent(uint64_t part, uint64_t whole) {
  // Nothing to do counts as done, and this also keeps the division below from dividing by zero.
  if (whole == 0) return 100;
  // Rounding down means 100 appears only when part has reached whole: 199 of 200 gives 99. A part
  // beyond whole is held at 100.
  return static_cast<int>(part >= whole ? 100 : part * 100 / whole);
}

std::string ProgressText(const ProgressFigures& f) {
  std::string text = "Disk " + std::to_string(f.disk);
  if (f.disk_count > 0) text += " of " + std::to_string(f.disk_count);
  if (!f.medium.empty()) text += " (" + plat::ShownText(f.medium) + ")";
  // The noun follows the total, not the number done: "0 of 1 file", "1 of 2 files".
  if (f.disk_count > 0)
    return text + ": " + GroupedThousands(f.files) + " of " + Count(f.file_count, "file", "files") + ", " + GroupedThousands(f.bytes) +
           " of " + Count(f.byte_count, "byte", "bytes") + ", " + std::to_string(f.percent) + "%";
  return text + ": " + Count(f.files, "file", "files") + ", " + Count(f.bytes, "byte", "bytes") + ", " +
         std::to_string(f.percent) + "% of the disk";
}

std::string DiskQuestion(int disk, int disk_count, const std::string& volume, char drive) {
  std::string text = "Insert disk " + std::to_string(disk) + " of " + std::to_string(disk_count);
  if (!volume.empty()) text += " (volume " + plat::ShownText(volume) + ")";
  return text + " into " + drive + ": and press Enter; s skips it, q stops";
}

std::string AnyDiskQuestion(bool first, char drive) {
  // The std::string comes first because two string literals cannot be joined with +; the drive
  // letter is then appended as a single character.
  return std::string("Insert the ") + (first ? "first" : "next") + " disk into " + drive +
         ": and press Enter, or q when done";
}

std::string DiskAgainQuestion(int disk, int disk_count, const std::string& volume, char drive) {
  std::string text = "Insert disk " + std::to_string(disk) + " of " + std::to_string(disk_count);
  if (!volume.empty()) text += " (volume " + plat::ShownText(volume) + ")";
  return text + " again, or a copy of it, into " + drive + ": and press Enter; s skips it, q stops";
}

std::string DiskAgainText(int disk, uint64_t files) {
  return Count(files, "file", "files") + " could not be read whole from disk " + std::to_string(disk) +
         ": a copy of that disk can give what is missing.";
}

std::string UnreadWords(const dos::UnreadSectors& u) {
  // The range includes both ends, hence the - 1: sector 300 with a count of 18 gives "300 to 317".
  std::string text = u.count > 1 ? "one of sectors " + std::to_string(u.sector) + " to " +
                                       std::to_string(u.sector + u.count - 1) + " of the disk"
                                 : "sector " + std::to_string(u.sector) + " of the disk";
  if (u.more > 0) text += " and " + GroupedThousands(u.more) + " more";
  text += " cannot be read";
  // Zero tries has a wording of its own and returns here, so the line below always has a number of
  // tries to give.
  if (u.tries == 0) return text + " (not read again: the disk had failed too many reads)";
  return text + " (" + std::to_string(u.tries) + (u.more > 0 ? " tries each)" : " tries)");
}

std::string NotRestoredLine(const std::string& name, int piece, int pieces, int disk, const std::string& why) {
  std::string line = name;
  if (piece > 0) line += ", piece " + std::to_string(piece) + " of " + std::to_string(pieces);
  // The disk reads on from the piece when there is one ("piece 2 of 3 on disk 4") and otherwise
  // forms its own clause ("notes.txt, disk 2").
  if (disk > 0) line += (piece > 0 ? " on disk " : ", disk ") + std::to_string(disk);
  // The reason may quote a name too (the part of a path at fault).
  return plat::ShownText(line + ": " + why);
}

std::string WhichRunText(const std::string& run, int number, int runs, bool recorded, const std::string& end) {
  std::string text = "The manifest holds " + std::to_string(runs) + " runs: restoring run " + std::to_string(number) +
                     ", begun " + run;
  // A known end goes first, whatever `recorded` says. Without one, only a recorded run is said to
  // be cut off; for any other, nothing is said of its end.
  if (!end.empty())
    text += ", which ended: " + end;
  else if (recorded)
    text += ", which did not end (it was cut off)";
  return plat::ShownText(text + " (--run N picks another).");
}

std::string UnreadableLineText(int line_number, const std::string& why) {
  return plat::ShownText("Line " + std::to_string(line_number) + " of the manifest cannot be read: " + why);
}

std::string TotalsLine(const Totals& t) {
  std::string line = "Restored " + GroupedThousands(t.restored);
  if (t.manifest) line += " of " + GroupedThousands(t.files);
  // The singular is for a bare count only: "Restored 1 file", but with a manifest "Restored 1 of 1
  // files".
  line += t.restored == 1 && !t.manifest ? " file" : " files";
  // These files are part of `restored`, not in addition to it: 5 restored with 2 there already
  // means 3 were newly written.
  if (t.already > 0) line += " (" + GroupedThousands(t.already) + " there already)";
  line += ", " + Count(t.bytes, "byte", "bytes") + ", from " + Count(static_cast<uint64_t>(t.disks), "disk", "disks");
  line += " into \"" + plat::ShownText(t.folder) + "\"";
  if (t.not_restored > 0) line += "; " + GroupedThousands(t.not_restored) + " not restored";
  if (t.unread_places > 0)
    line += "; " + Count(t.unread_places, "disk or folder", "disks or folders") + " could not be read";
  if (t.unreadable_lines > 0)
    line += "; " + Count(t.unreadable_lines, "line", "lines") + " of the manifest could not be read";
  // Goes last, just before the closing full stop, so `stopped` should be a phrase that follows
  // "stopped" and has no full stop of its own.
  if (!t.stopped.empty()) line += "; stopped " + t.stopped;
  return line + ".";
}
