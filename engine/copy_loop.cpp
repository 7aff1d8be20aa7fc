#include "engine/copy_loop.h"

#include <algorithm>
#include <map>

#include "engine/disk_prep.h"
#include "engine/disk_read_back.h"
#include "engine/disk_room.h"
#include "engine/drive_queries.h"
#include "engine/file_copy.h"
#include "engine/file_errors.h"
#include "engine/item_copy.h"
#include "engine/percent_bar.h"
#include "engine/run_record.h"
#include "platform/dos/dos.h"
#include "platform/fat12/diskette_formats.h"
#include "platform/dos/dos_names.h"
#include "platform/machine/machine.h"
#include "platform/record/manifest.h"
#include "ui/console.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace {

constexpr char kAbortKey = 24;  // Ctrl+X

// "Working on file - " starts at column 12 and the window's frame is at 70.
constexpr size_t kLongestShownName = 40;

// The most bytes of copies a verified run holds for their disk's read-back
// (a diskette's worth, and more): past it, on a destination that takes
// more, the disk is committed and those copies are read back at once.
constexpr uint64_t kMostBytesAwaitingReadBack = 8u << 20;

}  // namespace

// A refusal that is the disk's rather than the file's, so the file waits
// for the next disk: the destination's create found no free entry in the
// root directory (on any disk) or a file of its name there, or its writes
// ran out of room on a disk that has already taken files of this run. A
// disk that took nothing and is full already would be no emptier next
// time: sending the file on would ask for disks for ever. Failures of the
// source, and a destination that is the source itself, stay with the file.
bool DiskRanOut(const CopyRecord& record, int filesOnDisk) {
  if (record.failed_side != CopySide::kDestination || record.same_as_source) return false;
  if (record.dos_code == dos::kCannotMakeEntry || record.dos_code == dos::kFileExists) return true;
  return filesOnDisk > 0 && record.error_number == kDiskFull;
}

namespace {

void WriteAt(int16_t row, int16_t col, const std::string& text) {
  MoveCursor(row, col);
  WriteText(text, true);
}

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

// The file a turn of the loop copies, by its names.
struct FileAtHand {
  std::string name;             // as the record and the list name it: once copied, the name the disk holds
  std::string hostName;         // the source's host name (its path below the source folder with -r)
  std::string sourceName;       // C:\DIR\NAME.EXT
  std::string destinationName;  // once copied, its DOS name on the disk: A:NAME.EXT, A:\DOCS\NAME.EXT
  ItemDetails details;          // its piece, its source's time
};

// A copy has been made: it must still be on the disk in the drive, and its
// source as it was when the copy began; only then does a move delete the
// source. Anything else keeps the source and lists the file. The file's
// line goes into the record as its outcome is known; under a move the
// "moved" line is on stable storage before the source goes, so a crash
// between the two never leaves a moved file that no line records, and a
// delete that then fails adds the line that corrects it (a reader takes a
// file's last line).
void SettleCopiedFile(const FileAtHand& file, const CopyRecord& record, uint32_t crc, bool move,
                      std::vector<FileProblem>& problems) {
  auto recordAs = [&](const FileProblem* problem) {
    RecordFile(file.name, file.hostName, true, record.bytes_written, crc, problem, move, file.details);
  };
  int gone = plat::M().Dos().Confirm(file.destinationName, record.bytes_written);
  if (gone != dos::kOk) {
    problems.push_back({file.name, false, DosErrorNumber(gone), ProblemKind::kCopyGone});
    recordAs(&problems.back());
    return;
  }
  if (SourceAfterCopy source = LookAtSource(file.sourceName, record); source != SourceAfterCopy::kSame) {
    problems.push_back(
        {file.name, true, 0, source == SourceAfterCopy::kGone ? ProblemKind::kSourceGone : ProblemKind::kChanged});
    recordAs(&problems.back());
    return;
  }
  if (!move) {
    recordAs(nullptr);
    return;
  }
  RecordMoveBeforeDelete(file.name, file.hostName, record.bytes_written, crc, file.details);
  if (int16_t deleteError = DeleteSource(file.sourceName)) {
    problems.push_back({file.name, true, deleteError});
    recordAs(&problems.back());
  }
}

// The files of a move that are in pieces: a source goes when its last
// piece is copied, none of its pieces went wrong, and it is the file the
// first piece was read from.
class MovedFiles {
 public:
  // Whether the item is all of a file, or its last piece with the others
  // settled well; a last piece's record is given the first one's view of
  // the source, so that a change in between keeps the source.
  bool LastOfWhole(const SetItem& item, CopyRecord& record) {
    if (!item.IsPiece()) return true;
    State& state = files_[item.source_name];
    // A resumed run holds the source to what its pieces passed over hold.
    if (item.source_checked) state.first = *item.source_checked;
    else if (item.piece == 1) state.first = record.source_at_open;
    if (item.piece < item.pieces || !state.good) return false;
    if (item.pieces > 1) record.source_at_open = state.first;
    return true;
  }
  void Settled(const SetItem& item, bool good) {
    if (item.IsPiece() && !good) files_[item.source_name].good = false;
  }

 private:
  struct State {
    dos::HostStamp first;
    bool good = true;
  };
  std::map<std::string, State> files_;
};

// What a turn of the loop did with the file it took.
enum class Turn {
  kHandled,  // done with, no copy of it on the disk in the drive
  kOnDisk,   // copied onto the disk in the drive (and settled)
  kWaits,    // refused for the disk's want of room: it waits for the next disk
  kNameWaits,  // refused for a file of its name on the disk: it waits for the next disk
};

// What a turn copies with: the set, its folders on the disk in the drive,
// and the pieces of moves so far.
struct TurnContext {
  const CopySet& set;
  DiskFolders& folders;
  MovedFiles& moves;
  std::string destinationPath;  // A:
  bool move = false;
  bool verify = false;
  // Under verify without a move: the copies that wait for the disk's
  // read-back.
  DiskReadBack* readBack = nullptr;
};

// A copy that stays on the disk waits there for the disk's read-back, with
// what was written to it and the problem that lists it already, if one
// does (its source changed or went); a copy that has gone does not.
void AwaitReadBack(TurnContext& turn, const FileAtHand& file, size_t at, uint32_t crc, size_t listed,
                   std::vector<FileProblem>& problems) {
  std::vector<uint8_t>& written = *turn.readBack->Written();
  std::optional<size_t> problem;
  if (problems.size() > listed) {
    if (problems.back().kind == ProblemKind::kCopyGone) {
      written.resize(at);
      return;
    }
    problem = problems.size() - 1;
  }
  turn.readBack->Add({file.name, file.destinationName, file.hostName, file.details, crc, at, written.size() - at,
                      problem});
  if (turn.readBack->Bytes() > kMostBytesAwaitingReadBack) {
    FlushDestination(turn.destinationPath);
    turn.readBack->Check(turn.destinationPath, problems);
  }
}

// One turn: the item is copied and settled, or listed, with its line in
// the record. The record being written is no file of the run: a move
// would delete it, a copy would hold half of it. A file of its name on the
// disk sends it on, unless the disk before already did and this one took
// nothing (nameRefusedBefore): then it is listed. A file in pieces goes
// from its source only with the last of them.
Turn TakeTurn(TurnContext& turn, const SetItem& item, const FileAtHand& atHand, int filesOnDisk,
              bool nameRefusedBefore, std::vector<FileProblem>& problems) {
  FileAtHand file = atHand;
  if (IsRunRecord(file.sourceName)) {
    problems.push_back({file.name, false, 0, ProblemKind::kRunRecord});
    RecordFile(file.name, file.hostName, false, item.size_bytes, std::nullopt, &problems.back(), false, file.details);
    return Turn::kHandled;
  }
  CopyOptions options;
  // A move commits each copy before its source goes; a copy is made safe
  // for the whole disk by the flush before the next prompt.
  options.durable = turn.move;
  // A move reads each copy back before its source goes; a copy waits for
  // its disk's read-back.
  options.verify = turn.verify && turn.move;
  if (turn.readBack != nullptr) options.keep_written = turn.readBack->Written();
  // The record's check sum is of the bytes as they went to the disk.
  uint32_t crc = 0;
  if (RunRecorded())
    options.on_chunk_written = [&crc](const uint8_t* data, uint16_t count) { crc = plat::Crc32(crc, data, count); };
  CopyRecord record;
  // Where this item's bytes begin among those kept for the read-back.
  const size_t kept = turn.readBack != nullptr ? turn.readBack->Written()->size() : 0;
  int16_t result = CopySetItem(turn.set, item, turn.folders, file.sourceName, turn.destinationPath, options, record);
  if (result != 0 && turn.readBack != nullptr) turn.readBack->Written()->resize(kept);
  if (result == 0) {
    file.destinationName = record.destination_name;
    file.name = NameOnDisk(record.destination_name);
    size_t listed = problems.size();
    SettleCopiedFile(file, record, crc, turn.move && turn.moves.LastOfWhole(item, record), problems);
    turn.moves.Settled(item, problems.size() == listed);
    if (turn.readBack != nullptr) AwaitReadBack(turn, file, kept, crc, listed, problems);
    return Turn::kOnDisk;
  }
  bool nameTaken = record.dos_code == dos::kFileExists;
  if (DiskRanOut(record, filesOnDisk) && !(nameTaken && nameRefusedBefore))
    return nameTaken ? Turn::kNameWaits : Turn::kWaits;
  turn.moves.Settled(item, false);
  problems.push_back({file.name, false, result,
                      record.same_as_source     ? ProblemKind::kSameAsSource
                      : record.source_cut_short ? ProblemKind::kCutShort
                      : nameTaken               ? ProblemKind::kNameTaken
                                                : ProblemKind::kError});
  RecordFile(file.name, file.hostName, true, item.size_bytes, crc, &problems.back(), turn.move, file.details);
  return Turn::kHandled;
}

// "a 720K diskette" for an empty disk of that format's bytes, "an empty
// disk" for any other size.
std::string EmptyDiskWords(int64_t diskBytes) {
  for (const plat::DisketteFormat& f : plat::kDisketteFormats)
    if (diskBytes == int64_t{f.data_clusters} * f.sectors_per_cluster * plat::kBytesPerSector)
      return std::string("a ") + f.name + " diskette";
  return "an empty disk";
}

// "A:" of a destination path (A:\ before the first disk, A: after).
std::string DriveOf(const std::string& destinationPath) {
  std::string drive = destinationPath.substr(0, 2);
  if (!drive.empty() && drive[0] >= 'a' && drive[0] <= 'z') drive[0] = char(drive[0] - 32);
  return drive;
}

// An item of the set as a turn copies it: its names and what the record
// says of it beside them.
FileAtHand AtHand(const CopySet& set, const SetItem& item, const std::string& sourcePath) {
  FileAtHand file{item.ShownName(), "", sourcePath + item.source_name, "", {}};
  file.hostName = set.options.recursive ? item.host_path : SourceHostName(file.sourceName);
  if (item.IsPiece()) file.details.piece = std::to_string(item.piece) + "/" + std::to_string(item.pieces);
  file.details.modified = SourceModified(file.sourceName);
  return file;
}

// Nothing left fits the disk in the drive: the items larger than an empty
// disk of the destination, one of which this run has seen, would fit no
// other disk either; nor, when the disk in the drive is empty itself, would
// any item left (a set's folders and entries count as well as its bytes).
// Each is listed and handled now, with no disk asked for it; the number of
// them.
int16_t LeaveItemsLargerThanADisk(const CopySet& set, int64_t emptyDiskBytes, bool emptyNow,
                                  std::vector<int16_t>& fileCopied, const std::string& sourcePath,
                                  std::vector<FileProblem>& problems) {
  int16_t left = 0;
  for (int64_t j = 1; j <= set.Count(); ++j) {
    const SetItem& item = set.items[j];
    if (fileCopied[j] != 0 || (!emptyNow && item.size_bytes <= emptyDiskBytes)) continue;
    fileCopied[j] = 1;
    ++left;
    FileAtHand file = AtHand(set, item, sourcePath);
    problems.push_back({file.name, false, 0, ProblemKind::kLargerThanDisk, emptyDiskBytes});
    RecordFile(file.name, file.hostName, false, item.size_bytes, std::nullopt, &problems.back(), false, file.details);
  }
  return left;
}

void StopOnPendingSignal() {
  if (int signal_number = plat::M().PendingStopSignal()) throw plat::StopSignal{signal_number};
}

}  // namespace

std::string PathShownIn(const std::string& path, size_t width) {
  if (path.size() <= width) return path;
  if (width <= 3) return path.substr(path.size() - width);
  return "..." + path.substr(path.size() - (width - 3));
}

std::string ProblemReason(const FileProblem& problem) {
  switch (problem.kind) {
    case ProblemKind::kError:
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
  }
  return "not copied";
}

namespace {

// The figures of the status screen for one file: row 2's clock and count,
// the four lines of the program window, the bar.
struct StatusFigures {
  std::string top;    // row 2, centred
  std::string lines[4];  // rows 7, 9, 11 and 13 from column 12
  int16_t percent = 0;
};

StatusFigures FiguresOf(int64_t fileCount, const std::string& fileName, int32_t fileSize, int64_t bytesFree,
                        int16_t filesLeft, int16_t filesCopied, const std::string& destinationPath) {
  StatusFigures f;
  f.top = TimeText() + "    There are a total of " + NumberText(fileCount) + " files to copy.    " + DateText();
  f.lines[0] = "Bytes free on " + destinationPath + " - " + FormatThousands(bytesFree);
  f.lines[1] = "Files left to copy - " + NumberText(filesLeft) + "  ";
  // The name stays inside the window (columns 12 to 69) with as many of
  // its eight trailing blanks as fit.
  const std::string shown = PathShownIn(fileName, kLongestShownName);
  f.lines[2] = "Working on file - " + shown + std::string(std::min<size_t>(8, kLongestShownName - shown.size()), ' ');
  f.lines[3] = "Bytes being transferred - " + FormatThousands(fileSize);
  f.percent = static_cast<int16_t>(fileCount > 0 ? 100 * static_cast<int64_t>(filesCopied) / fileCount : 0);
  return f;
}

// Whether every figure stays inside the window it is written in: then the
// frames beneath them, shadows included, come out the same on every file.
bool FiguresFitTheirWindows(const StatusFigures& f) {
  if (f.top.size() > 78) return false;
  for (const std::string& line : f.lines)
    if (line.size() > 58) return false;
  return true;
}

void DrawTopLine(const StatusFigures& f) {
  int16_t fg, bg;
  SplitAttribute(MakeAttribute(1, 14, 0, 0), fg, bg);
  SetColours(fg, bg);
  PrintCentered(f.top, 2);
}

void DrawWindowLines(const StatusFigures& f) {
  SetColours(14, 1);
  for (int k = 0; k < 4; ++k) WriteAt(static_cast<int16_t>(7 + 2 * k), 12, f.lines[k]);
}

void DrawTopWindow() { DrawWindow("", 1, 1, 3, 80, MakeAttribute(1, 14, 0, 0), 0, 1); }

void DrawProgramWindow() {
  // The window pads the title it is given; a copy keeps the program's title
  // the same on every file.
  std::string title = ProgramTitle;
  DrawWindow(title, 5, 10, 17, 70, MakeAttribute(14, 1, 0, 0), 1, 1);
}

void DrawOptionAndBarWindow(const std::string& copyOption) {
  SetColours(14, 1);
  MoveCursor(15, 12);
  if (copyOption == "NO DELETE") WriteText("Files are being copied only.", true);
  if (copyOption == "DELETE") WriteText("Files are being deleted as they are copied.", true);
  DrawWindow("Percentage Complete", 20, 10, 24, 70, 30, 1, 1);
}

void DrawBar(const StatusFigures& f) { DrawPercentBar(f.percent, 21, 15, MakeAttribute(10, 3, 0, 0), 10); }

// Each piece in the order of the screen's whole drawing, the figures
// between the windows; a figure that spills out of its window lands where
// it always did.
void DrawWholeStatus(const StatusFigures& f, const std::string& copyOption) {
  DrawTopWindow();
  DrawTopLine(f);
  DrawProgramWindow();
  DrawWindowLines(f);
  DrawOptionAndBarWindow(copyOption);
  DrawBar(f);
}

}  // namespace

void StatusScreen::Draw(int64_t fileCount, const std::string& fileName, int32_t fileSize, int64_t bytesFree,
                        int16_t filesLeft, int16_t filesCopied, const std::string& destinationPath,
                        const std::string& copyOption) {
  const StatusFigures figures =
      FiguresOf(fileCount, fileName, fileSize, bytesFree, filesLeft, filesCopied, destinationPath);
  if (!FiguresFitTheirWindows(figures)) {
    DrawWholeStatus(figures, copyOption);
    frame_.clear();
    return;
  }
  // Figures that stay inside their windows touch nothing drawn after them:
  // the frame can be drawn first and the figures over it. The screen as
  // the last file left it, with the same frame, is this file's frame too:
  // the windows cover what they covered and their shadows grey the same
  // characters. Anything drawn since draws the frame again.
  if (!frame_.empty() && copyOption == copy_option_ && ProgramTitle == title_ && ScreenCellsAre(drawn_)) {
    SetScreenCells(frame_);
  } else {
    DrawTopWindow();
    DrawProgramWindow();
    DrawOptionAndBarWindow(copyOption);
    CopyScreenCells(frame_);
    copy_option_ = copyOption;
    title_ = ProgramTitle;
  }
  DrawTopLine(figures);
  DrawWindowLines(figures);
  DrawBar(figures);
  CopyScreenCells(drawn_);
}

void DrawStatusScreen(int64_t fileCount, const std::string& fileName, int32_t fileSize,
                      int64_t bytesFree, int16_t filesLeft, int16_t filesCopied,
                      const std::string& destinationPath, const std::string& copyOption) {
  DrawWholeStatus(FiguresOf(fileCount, fileName, fileSize, bytesFree, filesLeft, filesCopied, destinationPath),
                  copyOption);
}

void ShowAbortScreen() {
  SetColours(7, 0);
  ClearScreen();
  SetColours(11, 0);
  PrintCentered("Spanlet aborted by user!", 8);
  MoveCursor(20, 1);
  WriteText("", true);
  EndProgram(kExitUserEnded);
}

void RunCopyLoop(int64_t& fileCount, std::vector<std::string>& fileNames,
                 std::vector<int32_t>& fileSizes, std::vector<int16_t>& fileCopied,
                 std::string& sourcePath, std::string& destinationPath, std::string& copyOption,
                 std::string& diskOption, std::vector<FileProblem>& problems, bool verify) {
  RunCopyLoop(CatalogueSet(fileCount, fileNames, fileSizes), fileCopied, sourcePath, destinationPath, copyOption,
              diskOption, problems, verify);
}

void RunCopyLoop(const CopySet& set, std::vector<int16_t>& fileCopied, std::string& sourcePath,
                 std::string& destinationPath, std::string& copyOption, std::string& diskOption,
                 std::vector<FileProblem>& problems, bool verify) {
  const int64_t fileCount = set.Count();
  int16_t filesLeft = static_cast<int16_t>(fileCount);
  int16_t filesCopied = 0;
  int filesOnDisk = 0;  // copied onto the disk in the drive
  int64_t emptyDiskBytes = 0;  // the most an empty disk of the destination seen in this run holds
  // The file the disk before refused for its name. Refused again by a disk
  // that took nothing, it stays where it is: a drive whose every disk holds
  // the name (a fixed disk, a diskette left in) would otherwise ask for
  // disks for ever.
  int64_t nameRefused = 0;
  int64_t firstOpen = 1;  // the items before it are all handled
  dos::Services& dos = plat::M().Dos();
  DiskFolders folders(dos, set, DriveOf(destinationPath));
  DiskRoom room(dos, set, folders);
  MovedFiles moves;
  DiskReadBack readBack;
  StatusScreen status;
  const bool move = copyOption == "DELETE";
  TurnContext turn{set, folders, moves, destinationPath, move, verify, verify && !move ? &readBack : nullptr};
  // The disk is committed once and its copies read back: before the next
  // prompt, before the completion and before the abort screen.
  auto readBackDisk = [&] {
    if (readBack.Empty()) return;
    FlushDestination(destinationPath);
    readBack.Check(destinationPath, problems);
  };
  while (filesLeft > 0) {
    StopOnPendingSignal();
    int64_t bytesFree = 0, totalBytes = 0, bytesPerCluster = 0;
    GetDiskSpace(destinationPath, bytesFree, totalBytes, bytesPerCluster);
    room.Measure(bytesFree, bytesPerCluster);
    turn.destinationPath = destinationPath;
    // A drive that gives no figures proves nothing.
    const bool emptyNow = totalBytes > 0 && bytesFree >= totalBytes;
    if (emptyNow) emptyDiskBytes = std::max(emptyDiskBytes, totalBytes);
    int64_t i = FirstFit(set, fileCopied, [&room](const SetItem& item) { return room.Fits(item); }, &firstOpen);
    bool nextDisk = (i == 0);
    if (i != 0) {
      const SetItem& item = set.items[i];
      status.Draw(fileCount, item.ShownName(), int32_t(item.size_bytes), bytesFree, filesLeft, filesCopied,
                  destinationPath, copyOption);
      Turn taken = TakeTurn(turn, item, AtHand(set, item, sourcePath), filesOnDisk,
                            filesOnDisk == 0 && nameRefused == i, problems);
      if (taken == Turn::kWaits || taken == Turn::kNameWaits) {
        if (taken == Turn::kNameWaits) nameRefused = i;
        nextDisk = true;
      } else {
        --filesLeft;
        fileCopied[i] = 1;
        ++filesCopied;
        if (taken == Turn::kOnDisk) {
          ++filesOnDisk;
          nameRefused = 0;
        }
      }
    }
    if (ReadKey() == std::string(1, kAbortKey)) {
      readBackDisk();
      ShowAbortScreen();
    }
    if (filesLeft > 0 && nextDisk && i == 0 && emptyDiskBytes > 0)
      filesLeft = static_cast<int16_t>(filesLeft - LeaveItemsLargerThanADisk(set, emptyDiskBytes,
                                                                             emptyNow && set.options.CountsRoom(),
                                                                             fileCopied, sourcePath, problems));
    if (filesLeft > 0 && nextDisk) {
      // The user takes the disk out at the prompt.
      FlushDestination(destinationPath);
      readBack.Check(destinationPath, problems);
      PrepareDestinationDisk(destinationPath, diskOption);
      RecordDiskTaken(destinationPath);
      folders.NewDisk();
      filesOnDisk = 0;
    }
  }
  readBackDisk();
}
