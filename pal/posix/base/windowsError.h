// The one errno to Windows error table of libwinsim. Internal to pal/.
#pragma once

#include "pal/posix/base/base.h"

namespace pal {

// The system error code Windows documents for the file-system failure that
// `error` (an errno value) reports:
//   ENOENT                        ERROR_FILE_NOT_FOUND
//   ENOTDIR, ENAMETOOLONG, ELOOP  ERROR_PATH_NOT_FOUND
//   EACCES, EPERM, EROFS, EISDIR, ERROR_ACCESS_DENIED
//   EBUSY
//   EEXIST                        ERROR_ALREADY_EXISTS
//   ENOSPC, EDQUOT                ERROR_DISK_FULL
//   ENOMEM                        ERROR_NOT_ENOUGH_MEMORY
// and `otherwise`, the caller's own failure, for anything else. A caller
// whose call documents another answer maps that errno itself first.
DWORD WindowsErrorOf(int error, DWORD otherwise);

}  // namespace pal
