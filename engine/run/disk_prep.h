// Getting a usable disk into the destination drive before files go onto it.
#pragma once

#include <string>

// Saves the whole screen, asks for a disk until the drive is ready and, under
// "EXPERT", offers to erase a disk that holds files; restores the screen and
// returns. A disk that has taken files of this run is not ready to it
// (engine/record/run_disks.h), but the last disk of a run resumed, taken as its
// first, is used as it is, without the warning. Cancelling the insert
// prompt ends the program (exit status 3). destinationPath is shortened to
// "A:" by the free-space query.
void PrepareDestinationDisk(std::string& destinationPath, std::string& diskOption);

// Deletes the normal files a directory search finds for drivePath + "*.*".
// A file that cannot be deleted stays; returns the DOS code that stopped the
// erase for the whole disk (write protection, drive not ready) or 0.
int EraseDiskFiles(const std::string& drivePath);
