/*
 * Folds errno values into a smaller set of Windows codes with a stateless switch, so several
 * causes share one answer and an unlisted value returns the caller's `otherwise` unchanged.
 */
#include "pal/posix/base/windowsError.h"

#include <cerrno>

namespace pal {

DWORD WindowsErrorOf(int error, DWORD otherwise) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return otherwise;
  }
}

}  // namespace pal
