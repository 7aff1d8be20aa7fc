// What the host drive and the restore folder share about the files they
// write under a temporary name and publish with a rename: the form of such
// a name, who made one, the sweep of those a dead program left, and the
// rename that never replaces a file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host_files/process_probe.h"

namespace plat {

// The prefixes of the two kinds of temporary name: a file the host drive
// writes (".spanlet-PID-N.tmp") and one a restore writes into its folder
// (".spanlet-restore-PID-N.tmp").
extern const char kDriveTemporaryPrefix[];
extern const char kRestoreTemporaryPrefix[];

// The temporary name prefix + "PID-N.tmp" of this process, its number n.
std::string MakeTemporaryName(const std::string& prefix, unsigned long long n);

// The process id a temporary name was made by, or 0 when the name is not
// exactly one MakeTemporaryName gives with that prefix (no sign, no
// leading zero, nothing more): only such a name can be the program's own.
long TemporaryNameOwner(const std::string& name, const std::string& prefix);

// Whether a name has the form of either kind of temporary name: a file of
// such a name may be swept away as a dead program's, so no file the
// program publishes may take one.
bool IsTemporaryName(const std::string& name);

// Removes from the folder dir_fd what is provably a dead program's
// temporary file: a name of exactly the form prefix + "PID-N.tmp", a
// regular file (never a link), whose process probe finds gone (one of
// another user cannot be signalled, but runs). This process's own go too
// when own_too says so. The number removed.
uint32_t SweepDeadTemporaries(int dir_fd, const std::string& prefix, ProcessProbe probe, bool own_too);

// The call the never-replace rename makes: renameat2 unless a test says.
using Renameat2Call = int (*)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags);

// Renames from to `to` in the folder dir_fd without replacing a file there:
// 0, or the errno (EEXIST when `to` is taken). Where the file system cannot
// rename that way (EINVAL, ENOSYS: some network and FUSE file systems), a
// plain rename after a look.
int RenameNoReplaceAt(int dir_fd, const std::string& from, const std::string& to, Renameat2Call call = nullptr);

}  // namespace plat
