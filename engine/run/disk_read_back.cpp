#include "engine/run/disk_read_back.h"

#include <algorithm>
#include <span>

#include "engine/run/drive_queries.h"
#include "engine/run/file_errors.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

void DiskReadBack::Add(Copy copy) { copies_.push_back(std::move(copy)); }

void DiskReadBack::Check(const std::string& destinationPath, std::vector<FileProblem>& problems, DiskEnd* end,
                         std::vector<int64_t>* failed) {
  if (copies_.empty()) return;
  dos::Services& dos = plat::M().Dos();
  const int drive = DriveNumberOf(destinationPath);
  std::vector<std::string> names;
  std::vector<std::span<const uint8_t>> written;
  names.reserve(copies_.size());
  written.reserve(copies_.size());
  for (const Copy& copy : copies_) {
    names.push_back(copy.destination_name);
    written.emplace_back(written_.data() + copy.at, copy.line.bytes);
  }
  const uint32_t badBefore = dos.BadClusters(drive);
  std::vector<int> results;
  dos.ReadBackAndCompare(names, written, results);
  const bool foundBad = dos.BadClusters(drive) > badBefore;
  std::vector<size_t> dropped;  // the entries of copies made again
  for (size_t i = 0; i < copies_.size(); ++i) {
    if (results[i] == dos::kOk) continue;
    const Copy& copy = copies_[i];
    const bool sectorFailed = results[i] == dos::kReadFault || results[i] == dos::kCrcError;
    const bool again = end != nullptr && foundBad && sectorFailed;
    if (failed != nullptr) failed->push_back(copy.item);
    FileProblem bad{copy.line.dos_name, false, kMediaError, ProblemKind::kError};
    if (again) {
      end->back.push_back(copy.item);
      if (copy.problem) dropped.push_back(*copy.problem);
    } else if (copy.problem) {
      problems[*copy.problem] = bad;
    } else {
      problems.push_back(bad);
    }
    // Its line said copied: the line that corrects it is on stable storage
    // before the copy goes. A copy made again without a line yet needs
    // none.
    if (copy.line_out || !again) {
      RecordFile(copy.line, Outcome::Listed(bad));
      SyncRunRecord();
    }
    dos.Delete(copy.destination_name);
  }
  if (end != nullptr) end->goes_on = !end->back.empty();
  std::sort(dropped.rbegin(), dropped.rend());
  for (size_t at : dropped) problems.erase(problems.begin() + static_cast<std::ptrdiff_t>(at));
  // The deletions reach the disk; and a diskette drive, which opened its
  // device again to read, closes it before the next prompt.
  dos.FlushDrive(drive);
  Clear();
}

void DiskReadBack::Clear() {
  copies_.clear();
  written_.clear();
}
