// Getting a usable disk into the destination drive before files go onto it.
#pragma once

#include <string>

struct SetOptions;

// What a run asks of the disks it prepares beyond the disk option.
struct DiskNeeds {
  // -r: the erase under EXPERT takes the disk's folders too, and their
  // files (a run of a tree would otherwise mix its folders with another's).
  bool whole_tree = false;
};
// What the options of a set ask of its disks.
DiskNeeds DiskNeedsOf(const SetOptions& options);

// Saves the whole screen, asks for a disk until the drive is ready and, under
// "EXPERT", offers to erase a disk that holds files; restores the screen and
// returns. A disk that has taken files of this run is not ready to it
// (engine/record/run_disks.h), but the last disk of a run resumed, taken as its
// first, is used as it is, without the warning. A disk whose erase cannot
// finish is not ready either: the user is asked for another. While the
// prompt waits after a disk was found not ready, row 25 says why, in the
// prompt's colours. Cancelling the insert prompt ends the program (exit
// status 3), with the last reason on the line under the screen.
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
