// The copy of one item of a set onto the disk in the drive: the folders it
// needs first, then the file (whole or a piece, under its long name where
// the set keeps them, dated as its source under keep_dates) and, with a
// file's last piece, the batch file that joins the pieces.
#pragma once

#include <cstdint>
#include <string>

#include "engine/run/file_copy.h"
#include "engine/set/copy_set.h"
#include "engine/set/disk_room.h"

// Copies item from source (the file of the source folder's path joined to
// the item's, or bytes that stand for it) onto the disk in
// destinationPath's drive, with options as the loop gives them. 0, or the numbered error with record saying which side
// failed; a last piece whose batch file cannot be written is taken away
// again and fails with the batch file's error. No file on the disk is ever
// replaced (see CopyUnderFreeName); a set that counts no room (the flat
// catalogue) copies to destinationPath + the 8.3 name.
int16_t CopySetItem(const CopySet& set, const SetItem& item, DiskFolders& folders, CopySource& source,
                    const std::string& destinationPath, CopyOptions options, CopyRecord& record);
// The same from the DOS file sourceName.
int16_t CopySetItem(const CopySet& set, const SetItem& item, DiskFolders& folders, const std::string& sourceName,
                    const std::string& destinationPath, const CopyOptions& options, CopyRecord& record);

// Copies from source onto the disk under a name the disk does not hold yet
// (record.destination_name says which): a file already there is never replaced. A name of
// the file's own is kept, and a disk that holds it refuses the copy (DOS
// code 80); a made-up name gives way to the first of its host name's
// aliases that is free on the disk (MYHOLI~2.JPE where MYHOLI~1.JPE is
// taken). destinationPath is "A:" or a folder's "A:\\DOCS\\".
int16_t CopyUnderFreeName(CopySource& source, const std::string& fileName,
                          const std::string& destinationPath, const CopyOptions& options, CopyRecord& record);

// The batch file of a file's last piece (item.batch_name, item.batch_text)
// written into directory ("A:", "A:\\DOCS") as options say; 0 or the
// numbered error.
int16_t WriteBatchFile(const SetItem& item, const std::string& directory, const CopyOptions& pieceOptions,
                       CopyRecord& record);

// The copy's name below the disk's root, as the record of a run gives it:
// its DOS path as the disk itself holds it ("DOCS\\MYHOLI~1.JPE").
std::string NameOnDisk(const std::string& destinationName);
