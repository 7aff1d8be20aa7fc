// The disks a run has taken, so that one of them put back in the drive is
// never erased, asked about or written again: to the run it is a drive
// without a disk. A disk is known by its volume (the serial of a diskette
// or image, which a diskette copied from another with dd shares, the folder
// of a folder disk); one without a volume (a fixed disk, a medium of
// another file system) by its medium and a file the run put on it that is
// still there. A resumed run knows the disks of the run it continues as
// well, and may take that run's last disk once more, as its first.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct RunDisk {
  int number = 0;        // in the run: 1 for its first disk
  std::string volume;    // its serial or folder; "" when it has none
  std::string medium;    // what the host calls it (DISK003.IMG, /media/stick)
  std::string file;      // a file the run put on it: its DOS path below the root ("DOCS\\A.TXT")
  uint32_t file_bytes = 0;
};

// A run begins: it knows no disk yet, and counts its disks from 1.
void BeginRunDisks();
// A disk of the run that this one continues, on which that run left a file;
// this run counts its disks on from the highest number it is told of.
void KnowEarlierDisk(const RunDisk& disk);
// That run's last disk, which this run may take as its first.
void MayTakeAgain(int number);
// The disks of that run went as far as number: this run counts on from it.
void CountRunDisksFrom(int number);
// Whether the disk taken last is that run's last disk, taken again.
bool TookTheLastDiskAgain();

// A disk an earlier run of the record moved files to: their sources are
// gone, so it is never erased nor written by a later run. It is known by
// its volume (a copy made with dd shares it) or, without one, by its medium,
// and in either case by a file the run moved there that is still on it.
struct MovedDisk {
  std::string run;     // the run's value in the record
  int number = 0;      // in that run
  std::string volume;  // "" when it has none
  std::string medium;
  std::vector<std::pair<std::string, uint32_t>> files;  // DOS path below the root, bytes
};
// Told before the run's first disk (BeginRunDisks forgets them).
void KnowMovedDisk(const MovedDisk& disk);

// What the disk in the drive is to the run.
struct DiskOfRun {
  enum Kind {
    kNew,      // no disk of the run (or one that took no file)
    kAgain,    // the last disk of the run resumed, which may be taken as the first disk
    kRefused,  // a disk that took files of the run: never taken again
    kMoved,    // a disk an earlier run moved files to: never erased nor written
  };
  Kind kind = kNew;
  int number = 0;      // kAgain, kRefused, kMoved: its number in its run
  std::string volume;  // what it is known by: its volume, else its medium
  std::string run;     // kMoved: the run that moved files to it
};
DiskOfRun LookAtRunDisk(const std::string& drivePath);

// The number in the run of the disk asked for next: the last disk of the
// run resumed, while it may be taken again as the first, else the next new
// one.
int WantedRunDisk();

// The disk in drivePath's drive is taken for files: its number in the run.
// Its volume and medium are looked at once, here, and kept with it.
int TakeRunDisk(const std::string& drivePath);
// The disk taken last, as the run knows it (its number, volume and medium
// as the drive gave them when it was taken); nullptr before the first.
const RunDisk* DiskTakenLast();
// A copy has stayed on the disk taken last: dosPath is its DOS path there.
void RunDiskTookFile(const std::string& dosPath, uint32_t bytes);
