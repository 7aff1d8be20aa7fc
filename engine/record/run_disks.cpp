#include "engine/record/run_disks.h"

#include <algorithm>
#include <vector>

#include "engine/run/drive_queries.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace {

// Every disk of the run that took files (the file it took first named),
// and the one in use.
std::vector<RunDisk> known;
std::vector<MovedDisk> moved;  // of earlier runs
int highest = 0;               // the highest number a disk of the run has
int taken = 0;                 // disks this program run has taken
int again = 0;                 // the earlier run's last disk, while it may be taken again
int current = -1;              // index in `known` of the disk taken last

// What the disk in the drive is known by.
struct InTheDrive {
  std::string volume, medium, drive;
};

InTheDrive LookAtDrive(const std::string& drivePath) {
  dos::Services& dos = plat::M().Dos();
  const int number = DriveNumberOf(drivePath);
  return {dos.DiskVolume(number), dos.MediumName(number), std::string(1, char('A' + number - 1)) + ":"};
}

// A volume tells disks apart where either has one; without, the same
// medium holding a file the run put there is the same disk.
bool SameDisk(const RunDisk& disk, const InTheDrive& in) {
  if (!disk.volume.empty() || !in.volume.empty()) return disk.volume == in.volume;
  if (disk.medium.empty() || disk.medium != in.medium || disk.file.empty()) return false;
  return plat::M().Dos().Confirm(in.drive + "\\" + disk.file, disk.file_bytes) == dos::kOk;
}

// Whether the disk in the drive is one an earlier run moved files to: its
// volume (or, without one, its medium) and a file moved there still on it.
bool HoldsMovedFiles(const MovedDisk& disk, const InTheDrive& in) {
  if (!disk.volume.empty() || !in.volume.empty()) {
    if (disk.volume != in.volume) return false;
  } else if (disk.medium.empty() || disk.medium != in.medium) {
    return false;
  }
  for (const auto& [file, bytes] : disk.files)
    if (plat::M().Dos().Confirm(in.drive + "\\" + file, bytes) == dos::kOk) return true;
  return false;
}

// What the disk in the drive, known by `in`, is to the run.
DiskOfRun LookAtRunDisk(const InTheDrive& in) {
  for (const RunDisk& disk : known) {
    if (disk.file.empty() || !SameDisk(disk, in)) continue;
    DiskOfRun::Kind kind = taken == 0 && disk.number == again ? DiskOfRun::kAgain : DiskOfRun::kRefused;
    return {kind, disk.number, disk.volume.empty() ? disk.medium : disk.volume, ""};
  }
  for (const MovedDisk& disk : moved)
    if (HoldsMovedFiles(disk, in))
      return {DiskOfRun::kMoved, disk.number, disk.volume.empty() ? disk.medium : disk.volume, disk.run};
  return {};
}

}  // namespace

void BeginRunDisks() {
  known.clear();
  moved.clear();
  highest = taken = again = 0;
  current = -1;
}

void KnowEarlierDisk(const RunDisk& disk) {
  known.push_back(disk);
  highest = std::max(highest, disk.number);
}

void KnowMovedDisk(const MovedDisk& disk) { moved.push_back(disk); }

void MayTakeAgain(int number) { again = number; }

void CountRunDisksFrom(int number) { highest = std::max(highest, number); }

bool TookTheLastDiskAgain() { return current >= 0 && again != 0 && known[current].number == again && taken == 1; }

DiskOfRun LookAtRunDisk(const std::string& drivePath) { return LookAtRunDisk(LookAtDrive(drivePath)); }

int WantedRunDisk() { return taken == 0 && again != 0 ? again : highest + 1; }

int TakeRunDisk(const std::string& drivePath) {
  const InTheDrive in = LookAtDrive(drivePath);
  const DiskOfRun seen = LookAtRunDisk(in);
  ++taken;
  if (seen.kind == DiskOfRun::kAgain) {
    for (size_t k = 0; k < known.size(); ++k)
      if (known[k].number == seen.number) current = static_cast<int>(k);
    // Its lines name it as the drive does now.
    known[current].volume = in.volume;
    known[current].medium = in.medium;
    return seen.number;
  }
  known.push_back({++highest, in.volume, in.medium, "", 0});
  current = static_cast<int>(known.size()) - 1;
  return known.back().number;
}

const RunDisk* DiskTakenLast() { return current >= 0 ? &known[current] : nullptr; }

void RunDiskTookFile(const std::string& dosPath, uint32_t bytes) {
  if (current < 0) return;
  RunDisk& disk = known[current];
  if (disk.file.empty()) {
    disk.file = dosPath;
    disk.file_bytes = bytes;
  }
}
