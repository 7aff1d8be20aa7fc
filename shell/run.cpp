#include "shell/run.h"

#include <algorithm>

#include "engine/record/resume.h"
#include "engine/record/run_record.h"
#include "engine/record/run_settings.h"
#include "engine/run/copy_loop.h"
#include "engine/run/disk_prep.h"
#include "engine/run/drive_queries.h"
#include "engine/run/file_errors.h"
#include "engine/run/source_folders.h"
#include "engine/run/status_screen.h"
#include "engine/set/catalogue.h"
#include "engine/set/copy_set.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "shell/settings.h"
#include "ui/console.h"

namespace {

constexpr int kListedProblems = 10;
constexpr int16_t kFirstProblemRow = 10;

// The name field from column 3, then what became of the file: the line
// stays within 80 columns. A path longer than an 8.3 name takes the room
// the reason leaves it, and shows its end.
std::string ProblemText(const FileProblem& problem) {
  constexpr size_t kLineWidth = 78;  // columns 3 to 80
  const std::string reason = ProblemReason(problem);
  std::string name = problem.name;
  if (name.size() <= 12) {
    name.resize(13, ' ');  // the longest 8.3 name and a blank
    return name + reason;
  }
  size_t room = kLineWidth - std::min<size_t>(reason.size(), kLineWidth - 13) - 1;
  return PathShownIn(name, room) + " " + reason;
}

// The run of a set (-r, --long-names, --keep-dates, --split, --resume): the
// set is built in place of the catalogue, and the loop takes its items.
[[noreturn]] void ExecuteSetRoutine();

// Why a run has nothing to copy, as its headline says it.
const char* NothingToCopy() {
  SourceFolder folder = LookAtSourceDirectory(SourcePath);
  return folder == SourceFolder::kFound     ? "Spanlet found no files to copy!"
         : folder == SourceFolder::kMissing ? "Spanlet cannot find the source directory!"
                                            : "Spanlet cannot read the source directory!";
}

// What the drive of a letter ("C") is, as the command line named it.
std::string DriveFormOf(const std::string& letter) {
  auto it = DriveForms.find(letter.empty() ? -1 : (letter[0] | 32) - 'a');
  return it != DriveForms.end() ? it->second : "";
}

// The settings of this run, as its record keeps them.
plat::RunSettingPairs SettingsOfTheRun() {
  RunSettings settings;
  settings.source = SourcePath;
  settings.source_form = DriveFormOf(SourceDrive);
  settings.pattern = FilePattern;
  settings.copy_option = CopyOption;
  settings.disk_option = DiskOption;
  settings.set = WholeSetOptions;
  settings.verify = VerifyCopies;
  settings.destination = DestinationDrive;
  settings.destination_form = DriveFormOf(DestinationDrive);
  settings.format = FormatOfDrive(DestinationDrive).name;
  return SettingsPairs(settings);
}

// The run's record begins; the disks earlier runs moved files to are
// kept from it.
void BeginTheRecord() {
  BeginRunRecord(SettingsOfTheRun());
  KnowDisksMovedTo(EarlierMoves);
}

// The run itself, which ends the program.
[[noreturn]] void Execute();

// A run resumed with nothing left to copy: the run is complete (its
// problems listed, if it has any).
[[noreturn]] void ShowRunComplete(const std::vector<FileProblem>& problems) {
  if (!problems.empty()) ShowCompletionScreen(problems);
  SetColours(14, 0);
  ClearScreen();
  SetColours(11, 0);
  PrintCentered("Spanlet found the run complete: nothing was left to copy.", 8);
  MoveCursor(20, 1);
  WriteText("", true);
  EndProgram(kExitDone);
}

// The matched files the catalogue left out, as the completion lists them.
std::vector<FileProblem> LeftOutProblems(const std::vector<LeftOutFile>& leftOut) {
  std::vector<FileProblem> problems;
  for (const LeftOutFile& file : leftOut)
    problems.push_back({file.name, false, 0, LeftOutKind(file.reason)});
  return problems;
}

}  // namespace

std::string ComposeSourcePath(const std::string& sourceDrive, const std::string& sourceDirectory) {
  std::string path = sourceDirectory.empty() || sourceDirectory[0] != '\\'
                         ? sourceDrive + ":\\" + sourceDirectory
                         : sourceDrive + ":" + sourceDirectory;
  if (path.back() != '\\') path += '\\';
  return path;
}

void ShowCompletionScreen(const std::vector<FileProblem>& problems) { ShowCompletionScreen(problems, ""); }

void ShowCompletionScreen(const std::vector<FileProblem>& problems, const std::string& headline) {
  SetColours(14, 0);
  ClearScreen();
  if (problems.empty() && headline.empty()) {
    SetColours(11, 0);
    PrintCentered("Spanlet has completed sucessfully!", 8);
    MoveCursor(20, 1);
    WriteText("", true);
    EndProgram(kExitDone);
  }
  SetColours(12, 0);
  PrintCentered(headline.empty() ? "Spanlet completed with errors!" : headline, 8);
  SetColours(7, 0);
  int listed = 0;
  for (const FileProblem& problem : problems) {
    if (listed == kListedProblems) break;
    MoveCursor(static_cast<int16_t>(kFirstProblemRow + listed), 3);
    WriteText(ProblemText(problem));
    ++listed;
  }
  if (problems.size() > static_cast<size_t>(kListedProblems)) {
    MoveCursor(static_cast<int16_t>(kFirstProblemRow + listed), 3);
    WriteText("... and " + std::to_string(problems.size() - kListedProblems) + " more");
  }
  MoveCursor(22, 1);
  EndProgram(kExitWithErrors);
}

void ExecuteRoutine() {
  // However the run ends, its record says how.
  try {
    Execute();
  } catch (const ProgramEnd& end) {
    EndRunRecord(end.exit_status);
    throw;
  } catch (const FatalErrorReport&) {
    EndRunRecord(kExitFatal);
    throw;
  } catch (const plat::StopSignal& stop) {
    EndRunRecord(128 + stop.signal_number);
    throw;
  }
}

namespace {

void Execute() {
  SourcePath = ComposeSourcePath(SourceDrive, SourceDirectory);
  DestinationPath = DestinationDrive + ":\\";
  if (WholeSetOptions.Any() || !ResumedRun.run.empty()) ExecuteSetRoutine();
  CountSourceFiles(SourcePath, FilePattern);
  FileNames.assign(FileCount + 1, std::string());
  FileSizes.assign(FileCount + 1, 0);
  FileCopied.assign(FileCount + 1, 0);
  FillCatalogue(FileCount, SourcePath, FilePattern, FileCopied, FileNames, FileSizes);
  std::vector<FileProblem> problems = LeftOutProblems(FilesLeftOut);
  BeginTheRecord();
  RecordLeftOut(SourcePath, FilesLeftOut);
  if (FileCount == 0) {
    // No disk is asked for, so none is offered for erasing: a folder name
    // mistyped must not cost the last set's first disk.
    ShowCompletionScreen(problems, NothingToCopy());
  }
  PrepareDestinationDisk(DestinationPath, DiskOption);
  RecordDiskTaken(DestinationPath);
  SetColours(15, 7);
  ClearScreen();
  RunCopyLoop(FileCount, FileNames, FileSizes, FileCopied, SourcePath, DestinationPath, CopyOption,
              DiskOption, problems, VerifyCopies);
  // The user may take the disk out as soon as the completion screen shows.
  FlushDestination(DestinationPath);
  ShowCompletionScreen(problems);
}

void ExecuteSetRoutine() {
  CopySet set;
  BuildCopySet(SourcePath, FilePattern, WholeSetOptions, FormatOfDrive(DestinationDrive), set);
  const bool resumed = !ResumedRun.run.empty();
  std::vector<FileProblem> problems = LeftOutProblems(set.left_out);
  // The folders a move of the tree empties go with its files.
  std::vector<std::string> movedBefore;
  for (const plat::ManifestEntry& line : ResumedRun.lines)
    if (line.result == "moved") movedBefore.push_back(line.source_name);
  const std::vector<bool> emptied = FoldersTheMoveEmpties(set, movedBefore);
  const bool move = CopyOption == "DELETE" && set.options.recursive;
  BeginTheRecord();
  // A set that is not the run's cannot go on with it.
  if (const std::string refusal = resumed ? ResumeRefusal(ResumedRun, SourcePath, set) : ""; !refusal.empty()) {
    plat::M().SetClosingLine("--resume: " + refusal);
    EndProgram(kExitUsage);
  }
  if (resumed) {
    std::vector<MoveLeftBehind> leftBehind;
    LessWhatTheRunHolds(ResumedRun, SourcePath, set, &leftBehind);
    GoOnWithTheRun(ResumedRun, DestinationPath);
    DeleteMovesLeftBehind(leftBehind, problems);
  }
  RecordLeftOut(SourcePath, set.left_out);
  // A run resumed that finds every file on its disks (or moved) is done:
  // its record says so.
  if (set.Count() == 0 && resumed) {
    RecordRunBegunNow();
    if (move) RemoveEmptiedFolders(set, emptied, SourcePath);
    ShowRunComplete(problems);
  }
  if (set.Count() == 0) ShowCompletionScreen(problems, NothingToCopy());
  PrepareDestinationDisk(DestinationPath, DiskOption, DiskNeedsOf(set.options));
  RecordDiskTaken(DestinationPath);
  if (resumed) TakeOverCopiesOnDisk(set, SourcePath, DestinationPath, CopyOption == "DELETE", VerifyCopies, problems);
  std::vector<int16_t> handled(set.Count() + 1, 0);
  SetColours(15, 7);
  ClearScreen();
  RunCopyLoop(set, handled, SourcePath, DestinationPath, CopyOption, DiskOption, problems, VerifyCopies);
  FlushDestination(DestinationPath);
  if (move) RemoveEmptiedFolders(set, emptied, SourcePath);
  ShowCompletionScreen(problems);
}

}  // namespace
