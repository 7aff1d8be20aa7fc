// The source's folders after a move of a tree (-r, DELETE): those the
// move emptied go too, deepest first; one that still holds anything (a file
// kept, a hidden file, a folder of its own) stays, and the source folder
// itself always does.
#pragma once

#include <string>
#include <vector>

#include "engine/set/copy_set.h"

// Which folders of the set the run moves files out of: those that hold an
// item of the set, or a folder that does, and those of the host paths a run
// it goes on with moved already ("docs/sub/a.txt").
std::vector<bool> FoldersTheMoveEmpties(const CopySet& set, const std::vector<std::string>& movedBefore);

// Removes each of those folders below sourcePath ("C:\DATA\") that is empty
// now, the deepest first.
void RemoveEmptiedFolders(const CopySet& set, const std::vector<bool>& emptied, const std::string& sourcePath);
