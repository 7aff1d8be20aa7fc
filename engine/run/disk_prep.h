// Getting a usable disk into the destination drive before files go onto it.
#pragma once

#include <string>

struct SetOptions;

// What a run asks of the disks it prepares beyond the disk option.
struct DiskNeeds {
  // -r: the erase under EXPERT takes the disk's folders too, and their
  // files (a run of a tree would otherwise mix its folders with another's).
  bool whole_tree = false;
  // --label TEXT: each disk taken gets the volume label "TEXT nnn", nnn its
  // number in the run; a disk whose label cannot be written is not ready.
  // A disk that keeps no label (a host folder) is taken without one.
  std::string label;
  // The disks the run will take, where that is known; 0 when not.
  int total = 0;
};
// What the options of a set ask of its disks.
DiskNeeds DiskNeedsOf(const SetOptions& options);

// The label "TEXT nnn" of the disk of that number in the run, as the root
// and the boot sector hold it (11 characters at most).
std::string DiskLabel(const std::string& text, int number);
// The terminal's title while the program asks for a disk: "Spanlet: disk
// 3", "Spanlet: disk 3 of 12" when the run knows how many it takes.
std::string WantedDiskTitle(int number, int total);

// Saves the whole screen, asks for a disk until the drive is ready and, under
// "EXPERT", offers to erase a disk that holds files; restores the screen and
// returns. A disk that has taken files of this run is not ready to it
// (engine/record/run_disks.h), but the last disk of a run resumed, taken as its
// first, is used as it is, without the warning. A disk whose erase cannot
// finish is not ready either: the user is asked for another. While the
// prompt waits after a disk was found not ready, row 25 says why, in the
// prompt's colours, and while it asks, the terminal's title names the disk
// it wants. Cancelling the insert prompt ends the program (exit status 3),
// with the last reason on the line under the screen.
// destinationPath is shortened to "A:" by the free-space query.
void PrepareDestinationDisk(std::string& destinationPath, std::string& diskOption, const DiskNeeds& needs = {});

// Deletes the files a directory search with the normal attributes finds in
// the root of drivePath's disk ("A:") and, for a whole tree, in each folder
// it finds, removing each folder it empties. What the search does not find
// stays: hidden and system files (and the folders that hold them, or are
// hidden themselves) and the volume label. 0 when all it found is gone,
// else the DOS code that stopped it, with stoppedAt naming the file or
// folder it could not delete ("A:\\DOCS\\LOCKED.TXT"; "" when the disk as a
// whole refused: write protection, no disk).
int EraseDisk(const std::string& drivePath, bool wholeTree, std::string& stoppedAt);
