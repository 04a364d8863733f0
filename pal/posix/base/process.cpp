#include <unistd.h>

#include <climits>
#include <string>

#include "pal/posix/base/base.h"
#include "pal/posix/base/exportGuard.h"
#include "pal/utf16.h"

// GetModuleFileNameW(NULL, ...): the process image's path from
// /proc/self/exe. Returns its length in units; on truncation writes nSize-1
// units and a terminator, returns nSize and sets ERROR_INSUFFICIENT_BUFFER.
// Any module other than NULL fails with ERROR_INVALID_HANDLE (ours is the
// only one the code asks about).
PAL_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD nSize) {
  return pal::GuardedCall("GetModuleFileNameW", DWORD{0}, [&]() -> DWORD {
    if (module != nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n < 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    std::u16string wide;
    pal::ToUtf16(path, static_cast<size_t>(n), &wide);
    if (nSize == 0) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    if (wide.size() >= nSize) {
      std::memcpy(fileName, wide.data(), (nSize - 1) * sizeof(WCHAR));
      fileName[nSize - 1] = 0;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return nSize;
    }
    std::memcpy(fileName, wide.data(), wide.size() * sizeof(WCHAR));
    fileName[wide.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
  });
}
