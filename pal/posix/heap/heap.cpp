// The process heap over the C library's allocator.
#include <cstdlib>

#include "pal/posix/heap/heap.h"
#include "pal/posix/base/exportGuard.h"

namespace {

// Only its address matters: the one heap handle of the process.
char processHeap;

bool IsProcessHeap(HANDLE heap) { return heap == static_cast<HANDLE>(&processHeap); }

}  // namespace

// Cannot fail: no guard, no fault.
PAL_API HANDLE GetProcessHeap() { return static_cast<HANDLE>(&processHeap); }

PAL_API LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  return pal::GuardedSilentCall("HeapAlloc", LPVOID{nullptr}, [&]() -> LPVOID {
    if (!IsProcessHeap(hHeap)) return nullptr;
    // A zero-byte request still yields a block of its own, as on Windows.
    const SIZE_T bytes = dwBytes == 0 ? 1 : dwBytes;
    return (dwFlags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
  });
}

PAL_API BOOL HeapFree(HANDLE hHeap, DWORD /*dwFlags*/, LPVOID lpMem) {
  return pal::GuardedCall("HeapFree", FALSE, [&]() -> BOOL {
    if (!IsProcessHeap(hHeap)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    std::free(lpMem);
    return TRUE;
  });
}
