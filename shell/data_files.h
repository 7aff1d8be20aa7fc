// Where the viewer finds license.txt and SPANLET.HLP: in the current
// directory when they are there, otherwise on a hidden drive that reaches the
// program's data directory (data/ of the source tree for a build,
// share/spanlet once installed).
#pragma once

#include <string>
#include <vector>

namespace dos {
class Services;
}

// The host directories that may hold the data files, best first: the
// installed data directory beside the running program, then data/ of the
// source tree the program was built from.
std::vector<std::string> DataDirectoryCandidates();

// The same for a program that lives in `programDirectory` (empty: unknown).
std::vector<std::string> DataDirectoryCandidates(const std::string& programDirectory);

// The drive (0 = A) that reaches the data directory; -1 when there is none.
void SetDataDrive(int drive);
int DataDrive();

// The highest drive letter that no drive of `dos` uses, or -1.
int UnusedDriveLetter(dos::Services& dos);

// Mounts the first data directory that exists as a hidden fixed drive, at
// the highest letter no drive of `dos` uses, and makes it the data drive.
void MountDataDrive(dos::Services& dos);

// The DOS path the viewer is to open for one of the data files: the bare
// name when the current directory has it, else the name on the data drive.
// The viewer titles its window with the name part only.
std::string DataFilePath(const std::string& fileName);
