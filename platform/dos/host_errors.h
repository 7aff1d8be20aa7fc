// The DOS error code of a failing host call.
#pragma once

namespace plat {

// missing_code is what ENOENT means at that place: file not found (2) for
// the last component of a path, path not found (3) on the way to it.
// ENOSPC and EDQUOT come out as access denied (a full directory, as DOS
// reports it); a write that meets them is a short write instead.
int DosErrorFromErrno(int errno_value, int missing_code = 2);

}  // namespace plat
