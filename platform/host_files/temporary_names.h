// What the host drive and the restore folder share about the files they
// write under a temporary name and publish with a rename: who made such a
// name, and the rename that never replaces a file.
#pragma once

#include <string>

namespace plat {

// The temporary name prefix + "PID-N.tmp" of this process, its number n.
std::string MakeTemporaryName(const std::string& prefix, unsigned long long n);

// The process id a temporary name prefix + "PID-N.tmp" was made by, or 0
// when the name is none of them.
long TemporaryNameOwner(const std::string& name, const std::string& prefix);

// Renames from to `to` in the folder dir_fd without replacing a file there:
// 0, or the errno (EEXIST when `to` is taken). Where the file system cannot
// rename that way, a plain rename after a look.
int RenameNoReplaceAt(int dir_fd, const std::string& from, const std::string& to);

}  // namespace plat
