#include "engine/run/disk_read_back.h"

#include <span>

#include "engine/run/drive_queries.h"
#include "engine/run/file_errors.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

void DiskReadBack::Add(Copy copy) { copies_.push_back(std::move(copy)); }

void DiskReadBack::Check(const std::string& destinationPath, std::vector<FileProblem>& problems) {
  if (copies_.empty()) return;
  dos::Services& dos = plat::M().Dos();
  std::vector<std::string> names;
  std::vector<std::span<const uint8_t>> written;
  names.reserve(copies_.size());
  written.reserve(copies_.size());
  for (const Copy& copy : copies_) {
    names.push_back(copy.destination_name);
    written.emplace_back(written_.data() + copy.at, copy.line.bytes);
  }
  std::vector<int> results;
  dos.ReadBackAndCompare(names, written, results);
  for (size_t i = 0; i < copies_.size(); ++i) {
    if (results[i] == dos::kOk) continue;
    const Copy& copy = copies_[i];
    FileProblem bad{copy.line.dos_name, false, kMediaError, ProblemKind::kError};
    if (copy.problem)
      problems[*copy.problem] = bad;
    else
      problems.push_back(bad);
    RecordFile(copy.line, Outcome::Listed(bad));
    SyncRunRecord();
    dos.Delete(copy.destination_name);
  }
  // The deletions reach the disk; and a diskette drive, which opened its
  // device again to read, closes it before the next prompt.
  dos.FlushDrive(DriveNumberOf(destinationPath));
  copies_.clear();
  written_.clear();
}
