// The copy of one item of a set onto the disk in the drive: the folders it
// needs first, then the file (whole or a piece, under its long name where
// the set keeps them, dated as its source under keep_dates) and, with a
// file's last piece, the batch file that joins the pieces.
#pragma once

#include <cstdint>
#include <string>

#include "engine/copy_set.h"
#include "engine/disk_room.h"
#include "engine/file_copy.h"

// Copies item from sourceName (the source folder's path joined to the
// item's) onto the disk in destinationPath's drive, with options as the
// loop gives them. 0, or the numbered error with record saying which side
// failed; a last piece whose batch file cannot be written is taken away
// again and fails with the batch file's error. A set that counts no room
// (the flat catalogue) copies as the single file copy always has:
// destinationPath + the 8.3 name, any file of that name replaced.
int16_t CopySetItem(const CopySet& set, const SetItem& item, DiskFolders& folders, const std::string& sourceName,
                    const std::string& destinationPath, CopyOptions options, CopyRecord& record);

// The copy's name below the disk's root, as the record of a run gives it:
// its DOS path as the disk itself holds it ("DOCS\\MYHOLI~1.JPE").
std::string NameOnDisk(const std::string& destinationName);
