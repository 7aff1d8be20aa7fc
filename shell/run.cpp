#include "shell/run.h"

#include "engine/catalogue.h"
#include "engine/disk_prep.h"
#include "engine/file_errors.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "shell/settings.h"
#include "ui/console.h"

namespace {

constexpr int kListedProblems = 10;
constexpr int16_t kFirstProblemRow = 10;

std::string ProblemText(const FileProblem& problem) {
  std::string name = problem.name;
  name.resize(13, ' ');  // the longest 8.3 name and a blank
  return name + (problem.copied ? "copied, source not deleted, error " : "not copied, error ") +
         std::to_string(problem.error_number);
}

// 1 = A, 2 = B ..., the drive the destination path names.
int DestinationDriveNumber() {
  if (DestinationPath.empty()) return 0;
  char letter = DestinationPath[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return (letter >= 'A' && letter <= 'Z') ? letter - 'A' + 1 : 0;
}

}  // namespace

std::string ComposeSourcePath(const std::string& sourceDrive, const std::string& sourceDirectory) {
  std::string path = sourceDirectory.empty() || sourceDirectory[0] != '\\'
                         ? sourceDrive + ":\\" + sourceDirectory
                         : sourceDrive + ":" + sourceDirectory;
  if (path.back() != '\\') path += '\\';
  return path;
}

void ShowCompletionScreen(const std::vector<FileProblem>& problems) {
  SetColours(14, 0);
  ClearScreen();
  if (problems.empty()) {
    SetColours(11, 0);
    PrintCentered("Spanlet has completed sucessfully!", 8);
    MoveCursor(20, 1);
    WriteText("", true);
    EndProgram(kExitDone);
  }
  SetColours(12, 0);
  PrintCentered("Spanlet completed with errors!", 8);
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
  SourcePath = ComposeSourcePath(SourceDrive, SourceDirectory);
  DestinationPath = DestinationDrive + ":\\";
  CountSourceFiles(SourcePath, FilePattern);
  FileNames.assign(FileCount + 1, std::string());
  FileSizes.assign(FileCount + 1, 0);
  FileCopied.assign(FileCount + 1, 0);
  FillCatalogue(FileCount, SourcePath, FilePattern, FileCopied, FileNames, FileSizes);
  PrepareDestinationDisk(DestinationPath, DiskOption);
  SetColours(15, 7);
  ClearScreen();
  std::vector<FileProblem> problems;
  RunCopyLoop(FileCount, FileNames, FileSizes, FileCopied, SourcePath, DestinationPath, CopyOption,
              DiskOption, problems);
  // The user may take the disk out as soon as the completion screen shows.
  FailOnDosError(plat::M().Dos().FlushDrive(DestinationDriveNumber()));
  ShowCompletionScreen(problems);
}
