#include "engine/record/run_record.h"

#include <cerrno>

#include "engine/record/run_disks.h"
#include "engine/run/drive_queries.h"
#include "engine/run/file_errors.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_errors.h"
#include "platform/machine/machine.h"
#include "platform/record/manifest.h"
#include "ui/console.h"

namespace {

std::string destination;  // the drive of the disk taken last, "A:", for the flush before a fatal end

// The run's line of its own: what it says, and whether it is out yet.
struct RunLine {
  std::string settings;
  bool resumed = false;
  bool written = false;
} runLine;

// The numbered error a failing write of the record shows as: a full host
// disk is a disk full, as a short write is for a copy.
int16_t RecordErrorNumber(int errno_value) {
  if (errno_value == ENOSPC || errno_value == EDQUOT) return kDiskFull;
  return DosErrorNumber(plat::DosErrorFromErrno(errno_value));
}

// The record has failed: what is on the disk in the drive is made safe
// first, then the program ends as after any fatal error.
[[noreturn]] void RecordFailed(int errno_value) {
  if (!destination.empty()) plat::M().Dos().FlushDrive(DriveNumberOf(destination));
  FatalError(RecordErrorNumber(errno_value));
}

// The drive is flushed: the lines held for it go out, and the record is
// synced.
void ReleaseHeldLines() {
  plat::ManifestFile* manifest = plat::ActiveManifest();
  if (manifest == nullptr) return;
  if (int error = manifest->Release()) RecordFailed(error);
  if (int error = manifest->Sync()) RecordFailed(error);
}

// A line of the run's own: no disk, no DOS name, no bytes.
plat::ManifestLine RunLineOf(const std::string& settings, const std::string& result) {
  plat::ManifestLine line;
  line.source_name = settings;
  line.result = result;
  return line;
}

// The run's line of its own goes before its first file line.
void BeforeFileLine(plat::ManifestFile& manifest) {
  if (runLine.written) return;
  runLine.written = true;
  if (int error = manifest.Add(RunLineOf(runLine.settings, runLine.resumed ? plat::kRunResumed : plat::kRunBegun)))
    RecordFailed(error);
}

void Add(const plat::ManifestLine& line) {
  plat::ManifestFile* manifest = plat::ActiveManifest();
  if (manifest == nullptr) return;
  BeforeFileLine(*manifest);
  if (int error = manifest->Add(line)) RecordFailed(error);
}

// How a run that ended with the exit status ended, in its last line.
std::string EndedHow(int exitStatus) {
  switch (exitStatus) {
    case kExitDone: return "completed";
    case kExitWithErrors: return "with errors";
    case kExitUserEnded: return "aborted";
    case kExitFatal: return "fatal error";
    default: break;
  }
  if (exitStatus > 128) return "signal " + std::to_string(exitStatus - 128);
  return "status " + std::to_string(exitStatus);
}

}  // namespace

bool RunRecorded() { return plat::ActiveManifest() != nullptr; }

void BeginRunRecord(const plat::RunSettingPairs& settings) {
  BeginRunDisks();
  destination.clear();
  runLine = {plat::SettingsText(settings), false, false};
  if (plat::ManifestFile* manifest = plat::ActiveManifest()) manifest->BeginRun();
}

void ContinueRunRecord(const std::string& run) {
  runLine.resumed = true;
  if (plat::ManifestFile* manifest = plat::ActiveManifest()) manifest->ContinueRun(run);
}

void RecordRunBegunNow() {
  if (plat::ManifestFile* manifest = plat::ActiveManifest()) BeforeFileLine(*manifest);
}

void EndRunRecord(int exitStatus) {
  plat::ManifestFile* manifest = plat::ActiveManifest();
  if (manifest == nullptr || !runLine.written) return;
  runLine.written = false;
  manifest->Add(RunLineOf("", plat::kRunEnded + EndedHow(exitStatus)));
}

void RecordDiskTaken(const std::string& destinationPath) {
  if (runLine.resumed) plat::M().Dos().SweepLeftovers(DriveNumberOf(destinationPath));
  TakeRunDisk(destinationPath);
  destination = destinationPath.substr(0, 2);
}

bool IsRunRecord(const std::string& sourceName) {
  plat::ManifestFile* manifest = plat::ActiveManifest();
  uint64_t device = 0, inode = 0;
  if (manifest == nullptr || !manifest->Identity(device, inode)) return false;
  dos::HostStamp source;
  return plat::M().Dos().Stamp(sourceName, source) == dos::kOk && source.device == device && source.inode == inode;
}

std::string SourceHostName(const std::string& sourceName) {
  std::string name;
  if (!RunRecorded()) return name;
  if (plat::M().Dos().HostName(sourceName, name) != dos::kOk || name.empty()) {
    size_t cut = sourceName.find_last_of("\\:");
    name = cut == std::string::npos ? sourceName : sourceName.substr(cut + 1);
  }
  return name;
}

std::optional<std::time_t> SourceModified(const std::string& sourceName) {
  dos::HostStamp stamp;
  if (!RunRecorded() || plat::M().Dos().Stamp(sourceName, stamp) != dos::kOk) return std::nullopt;
  // Whole seconds, rounded down as the clock of the file system counts.
  return static_cast<std::time_t>(stamp.modified_ns >= 0 ? stamp.modified_ns / 1000000000
                                                         : -((-stamp.modified_ns + 999999999) / 1000000000));
}

void RecordFile(const RecordedFile& file, const Outcome& outcome) {
  const FileProblem* problem = outcome.problem;
  const bool onDisk = problem == nullptr || TriedOnADisk(*problem);
  // The CRC-32 is of what the disk holds: none when no copy stayed there.
  const bool copy_stays = problem == nullptr || problem->copied;
  if (onDisk && copy_stays) RunDiskTookFile(file.dos_name, static_cast<uint32_t>(file.bytes));
  if (!RunRecorded()) return;
  plat::ManifestLine line;
  const RunDisk* disk = onDisk ? DiskTakenLast() : nullptr;
  if (disk != nullptr) {
    line.disk = disk->number;
    line.medium = disk->medium;
    line.volume = disk->volume;
    line.bad_clusters = plat::M().Dos().BadClusters(DriveNumberOf(destination));
  }
  line.dos_name = file.dos_name;
  line.source_name = file.host_name;
  line.bytes = file.bytes;
  if (copy_stays) line.crc32 = file.crc32;
  line.result = problem != nullptr ? ProblemReason(*problem) : outcome.moved ? "moved" : "copied";
  line.piece = file.details.piece;
  line.modified = file.details.modified;
  // A crash before the flush would leave such a disk without the file: its
  // line must not be out before the file is on the disk.
  if (onDisk && copy_stays && !outcome.committed &&
      plat::M().Dos().ClosedFilesWaitForFlush(DriveNumberOf(destination))) {
    BeforeFileLine(*plat::ActiveManifest());
    plat::ActiveManifest()->Hold(line);
    return;
  }
  Add(line);
}

void RecordAgain(const plat::ManifestLine& line, const FileProblem& problem) {
  plat::ManifestLine again = line;
  again.result = ProblemReason(problem);
  Add(again);
}

void RecordMoveBeforeDelete(const RecordedFile& file) {
  // A move's line is never held back; it is on stable storage before the
  // source goes.
  RecordFile(file, Outcome::Moved());
  SyncRunRecord();
}

void SyncRunRecord() {
  plat::ManifestFile* manifest = plat::ActiveManifest();
  if (manifest == nullptr) return;
  if (int error = manifest->Sync()) RecordFailed(error);
}

void RecordLeftOut(const std::string& sourcePath, const std::vector<LeftOutFile>& leftOut) {
  if (!RunRecorded()) return;
  for (const LeftOutFile& file : leftOut) {
    FileProblem problem{file.name, false, 0, LeftOutKind(file.reason)};
    RecordedFile line{file.name, file.host_path.empty() ? SourceHostName(sourcePath + file.name) : file.host_path,
                      file.size_bytes, std::nullopt, {"", SourceModified(sourcePath + file.name)}};
    RecordFile(line, Outcome::Listed(problem));
  }
}

bool FlushDestination(const std::string& destinationPath) {
  dos::Services& dos = plat::M().Dos();
  const int drive = DriveNumberOf(destinationPath);
  const int rc = dos.FlushDrive(drive);
  // A disk that takes its files at the flush and has gone before it, or
  // refuses it, holds none of them; on any other drive the files are there
  // already.
  const bool gone = (rc == dos::kNotReady || rc == dos::kWriteProtect) && dos.ClosedFilesWaitForFlush(drive);
  if (!gone) FailOnDosError(rc);
  if (gone)
    if (plat::ManifestFile* manifest = plat::ActiveManifest()) manifest->DropHeld();
  ReleaseHeldLines();
  return rc == dos::kOk;
}
