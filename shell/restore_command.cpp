/*
 * Gathers what a restore needs in a fixed order: the drive's spec, the optional manifest set, the
 * reading drive, the console and last the target folder. A step that fails returns kExitUsage
 * through CannotStart, so the folder is opened only once the rest is ready. RunRestore then does
 * the work and supplies the report, the error text and the exit status.
 */
#include "shell/restore_command.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/drives/disk_readers.h"
#include "platform/record/manifest_reader.h"
#include "platform/host_files/restore_folder.h"
#include "platform/terminal/line_console.h"
#include "platform/terminal/shown_text.h"
#include "engine/restore/restore_run.h"
#include "engine/restore/restore_set.h"
#include "ui/console.h"

namespace {

int CannotStart(const std::string& message) {
  std::fprintf(stderr, "spanlet: %s\n", plat::ShownText(message).c_str());
  return kExitUsage;
}

}  // namespace

int RunRestoreCommand(const CommandLine& line) {
  const char letter = static_cast<char>('A' + line.from);
  const plat::DriveSpec* from = nullptr;
  // Kept in a local because `from` points into it and is still read after the loop.
  std::vector<plat::DriveSpec> table = DriveTable(line);
  for (const plat::DriveSpec& spec : table)
    if (spec.drive == line.from) from = &spec;
  if (from == nullptr)
    return CannotStart(std::string("drive ") + letter + ": to restore from is not set up (give it with --drive " +
                       letter + "=SPEC)");

  RestoreSet set;
  if (!line.manifest.empty()) {
    plat::ManifestRun run;
    std::string problem = plat::ReadRun(line.manifest, line.run, run);
    if (!problem.empty()) return CannotStart(problem);
    BuildRestoreSet(run, set);
  }
  std::unique_ptr<dos::Drive> drive = plat::MakeReadingDrive(*from);
  if (!drive) return CannotStart(std::string("drive ") + letter + ": cannot be set up");
  plat::HostLineConsole console;
  const bool changer = plat::IsChangerForm(*from);
  // Disks changed by hand need someone to answer prompts, so only a changer may start without a
  // terminal.
  std::string problem = console.Start(!changer);
  if (!problem.empty()) return CannotStart(problem + "; a changer (images: or folders:) needs none");
  plat::RestoreFolder folder;
  problem = folder.Open(line.restore);
  if (!problem.empty()) return CannotStart(problem);

  // Without --manifest the set pointer is null rather than an empty set; otherwise it points at
  // the local `set`, which outlives the call.
  RestoreRequest request{line.restore, letter, changer, line.manifest.empty() ? nullptr : &set,
                         plat::LastChangerDisk(*from)};
  RestoreOutcome outcome = RunRestore(request, *drive, folder, console);
  std::fputs(outcome.report.c_str(), stdout);
  // Flushed so that the report precedes the error line when both streams share a terminal.
  std::fflush(stdout);
  if (!outcome.error.empty()) std::fprintf(stderr, "spanlet: %s\n", plat::ShownText(outcome.error).c_str());
  return outcome.status;
}
