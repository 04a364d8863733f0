// The process heap (kernel32), declared from the public Win32 documentation,
// over the C library's allocator.
#pragma once

#include "pal/posix/base/base.h"

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008

// The process's default heap; never NULL, never closed.
PAL_API HANDLE GetProcessHeap();
// A block of at least dwBytes (16-byte aligned), zeroed with
// HEAP_ZERO_MEMORY; NULL when refused or hHeap is not the process heap. As
// documented, it does not call SetLastError (HEAP_GENERATE_EXCEPTIONS has no
// exception to raise here and is ignored).
PAL_API LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// Frees a block of HeapAlloc; lpMem may be NULL. FALSE with
// ERROR_INVALID_HANDLE when hHeap is not the process heap.
PAL_API BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
