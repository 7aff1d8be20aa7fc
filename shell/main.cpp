// The program entry on Linux: the command line, the host machine and its
// drives, then the whole program.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/set/copy_set.h"
#include "engine/set/plan.h"
#include "platform/drives/drive_spec.h"
#include "platform/drives/empty_disk_changer.h"
#include "platform/machine/host_machine.h"
#include "platform/record/manifest.h"
#include "platform/terminal/shown_text.h"
#include "shell/command_line.h"
#include "shell/data_files.h"
#include "shell/menu.h"
#include "shell/record_start.h"
#include "shell/restore_command.h"
#include "shell/run.h"
#include "shell/settings.h"
#include "ui/console.h"

namespace {

// The message names what the user typed: its control bytes go out escaped,
// never raw to the terminal.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "spanlet: %s\n", plat::ShownText(message).c_str());
  return kExitUsage;
}

// The host machine with the drives of the command line, and the whole
// program on it; the exit status.
int RunOnTheHost(const CommandLine& line) {
  plat::HostMachine host({.mouse = !line.no_mouse});
  for (const plat::DriveSpec& spec : DriveTable(line)) {
    std::unique_ptr<dos::Drive> drive = plat::MakeDrive(spec);
    if (!drive) return UsageError(std::string("drive ") + static_cast<char>('A' + spec.drive) + ": cannot be set up");
    host.Dos().Mount(spec.drive, std::move(drive));
  }
  host.Dos().SelectDrive(2);
  MountDataDrive(host.Dos());

  std::string error = host.Start();
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());  // already names the program
    return kExitUsage;
  }
  plat::SetMachine(&host);
  int status = kExitFatal;
  try {
    status = RunProgram();
  } catch (const std::exception& e) {
    host.Stop();
    plat::SetMachine(nullptr);
    std::fprintf(stderr, "spanlet: internal error: %s\n", e.what());
    return kExitFatal;
  } catch (...) {
    host.Stop();
    plat::SetMachine(nullptr);
    std::fprintf(stderr, "spanlet: internal error\n");
    return kExitFatal;
  }
  host.Stop();
  plat::SetMachine(nullptr);
  if (!host.ClosingLine().empty()) std::fprintf(stderr, "spanlet: %s\n", plat::ShownText(host.ClosingLine()).c_str());
  return status;
}

// --plan: the set of the default settings placed on empty disks of the
// destination's format, printed; the destination's own disks are never
// opened, nor the terminal taken. 0, or 1 when files would be left out.
int RunPlan(const CommandLine& line) {
  plat::HostMachine host({.mouse = false});
  SetDefaultSettings();
  const int destination = DestinationDrive[0] - 'A';
  for (const plat::DriveSpec& spec : DriveTable(line)) {
    if (spec.drive == destination) continue;
    std::unique_ptr<dos::Drive> drive = plat::MakeDrive(spec);
    if (!drive) return UsageError(std::string("drive ") + static_cast<char>('A' + spec.drive) + ": cannot be set up");
    host.Dos().Mount(spec.drive, std::move(drive));
  }
  const plat::DisketteFormat& format = FormatOfDrive(DestinationDrive);
  host.Dos().Mount(destination, plat::MakeEmptyDiskChanger(format));
  host.Dos().SelectDrive(2);
  plat::SetMachine(&host);
  const std::string source = ComposeSourcePath(SourceDrive, SourceDirectory);
  CopySet set;
  BuildCopySet(source, FilePattern, line.set, format, set);
  Plan plan;
  MakePlan(set, source, DestinationDrive + ":\\", format, plan);
  plat::SetMachine(nullptr);
  std::fputs(PlanText(plan, source, FilePattern, format, DestinationDrive + ":").c_str(), stdout);
  std::fflush(stdout);
  return plan.left_out.empty() ? kExitDone : kExitWithErrors;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  std::string error = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), line);
  if (!error.empty()) return UsageError(error);
  if (line.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitDone;
  }
  if (line.version) {
    std::fputs(VersionText().c_str(), stdout);
    return kExitDone;
  }

  // A restore reads the manifest and the disks and writes only DIR.
  if (!line.restore.empty()) return RunRestoreCommand(line);

  // A run resumed takes its options and drives from its record.
  if (!line.plan && !line.manifest.empty()) {
    error = TakeTheRecord(line);
    if (!error.empty()) return UsageError(error);
  }
  VerifyCopies = line.verify;
  WholeSetOptions = line.set;
  for (const plat::DriveSpec& spec : DriveTable(line)) {
    if (spec.format != nullptr) DriveFormats[spec.drive] = *spec.format;
    DriveForms[spec.drive] = plat::DriveSpecText(spec);
  }
  if (line.plan) return RunPlan(line);
  // The record is opened before anything else: a file that cannot be
  // written is told now, not after the first disk.
  plat::ManifestFile manifest;
  if (!line.manifest.empty()) {
    error = manifest.Open(line.manifest);
    if (!error.empty()) return UsageError(error);
    plat::SetActiveManifest(&manifest);
  }

  // The drives are gone once the program has run: what a diskette drive
  // still held has reached its disk, and the lines kept back for it follow.
  int status = RunOnTheHost(line);
  manifest.Release();
  manifest.Sync();
  // The screen's fatal-error report gives the number; this says it was the
  // record that failed.
  if (std::string failure = manifest.FailureText(); !failure.empty())
    std::fprintf(stderr, "spanlet: %s\n", failure.c_str());
  return status;
}
