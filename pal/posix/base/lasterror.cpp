#include "pal/posix/base/base.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {
thread_local DWORD lastError = 0;
}

// These cannot fail and keep no state of the emulated system: no guard and
// no fault (exportGuard.h).

// Per-thread, as on Windows; every area of libwinsim shares this one.
PAL_API DWORD GetLastError() { return lastError; }
PAL_API void SetLastError(DWORD code) { lastError = code; }

PAL_API DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
PAL_API DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

// Pseudo-handles, constants as on Windows; CloseHandle need not be called.
PAL_API HANDLE GetCurrentProcess() {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}
PAL_API HANDLE GetCurrentThread() {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}
