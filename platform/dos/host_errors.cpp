/*
 * Turns a host errno into a DOS error code through a fixed lookup table, with success and ENOENT
 * settled before the table is searched.
 */
#include "platform/dos/host_errors.h"

#include <cerrno>

#include "platform/dos/dos.h"

namespace plat {
namespace {

struct ErrnoCode {
  int errno_value;
  int code;
};

constexpr ErrnoCode kErrnoCodes[] = {
    {EACCES, dos::kAccessDenied},
    {EPERM, dos::kAccessDenied},
    {EISDIR, dos::kAccessDenied},
    {ELOOP, dos::kAccessDenied},  // a link where the name itself is written
    {EEXIST, dos::kAccessDenied},
    {ENOTEMPTY, dos::kAccessDenied},
    {ENOSPC, dos::kAccessDenied},
    {EDQUOT, dos::kAccessDenied},
    {ENOTDIR, dos::kPathNotFound},
    {ENAMETOOLONG, dos::kPathNotFound},
    {ENXIO, dos::kFileNotFound},  // a fifo without reader: never opened
    {EROFS, dos::kWriteProtect},
    {EMFILE, dos::kTooManyOpenFiles},
    {ENFILE, dos::kTooManyOpenFiles},
    {EIO, dos::kGeneralFailure},
    {ENOMEDIUM, dos::kNotReady},
    {ENODEV, dos::kNotReady},
    {ETXTBSY, dos::kSharingViolation},
    {EBUSY, dos::kSharingViolation},
    {EBADF, dos::kInvalidHandle},
    {ENOMEM, dos::kOutOfMemory},
    {EFBIG, dos::kAccessDenied},
};

}  // namespace

int DosErrorFromErrno(int errno_value, int missing_code) {
  if (errno_value == 0) return dos::kOk;
  // ENOENT has no table row because its meaning depends on the caller: with missing_code 3 it
  // gives 3, with the default it gives 2.
  if (errno_value == ENOENT) return missing_code;
  for (const ErrnoCode& e : kErrnoCodes)
    if (e.errno_value == errno_value) return e.code;
  // An errno without a row, such as EINVAL, ends up with the same code as EIO, so an unlisted
  // failure is not taken for success.
  return dos::kGeneralFailure;
}

}  // namespace plat
