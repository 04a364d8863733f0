// Events and waits, declared from the public Win32 documentation.
#pragma once

#include "pal/posix/base/base.h"

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* PSECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

// CreateEventW: a new event object, manual-reset or auto-reset, initially
// signalled or not. Named events are not supported by the emulation (lpName
// must be NULL, else NULL with ERROR_NOT_SUPPORTED). Returns the handle, or
// NULL with the last error set.
PAL_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                            BOOL bInitialState, LPCWSTR lpName);

// SetEvent / ResetEvent: signal or unsignal the event. FALSE with
// ERROR_INVALID_HANDLE if the handle is not an open event.
PAL_API BOOL SetEvent(HANDLE hEvent);
PAL_API BOOL ResetEvent(HANDLE hEvent);

// PulseEvent: releases the threads waiting now (all of them for a
// manual-reset event, one for auto-reset) and leaves the event unsignalled.
PAL_API BOOL PulseEvent(HANDLE hEvent);

// WaitForSingleObject: WAIT_OBJECT_0 when the event is signalled (an
// auto-reset event is then reset), WAIT_TIMEOUT after dwMilliseconds
// (INFINITE waits for ever), WAIT_FAILED with ERROR_INVALID_HANDLE.
PAL_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// WaitForMultipleObjects: 1..MAXIMUM_WAIT_OBJECTS handles (else WAIT_FAILED
// with ERROR_INVALID_PARAMETER). bWaitAll FALSE: WAIT_OBJECT_0 + i for the
// lowest signalled index i. bWaitAll TRUE: WAIT_OBJECT_0 once all are
// signalled at the same time. WAIT_TIMEOUT, or WAIT_FAILED with
// ERROR_INVALID_HANDLE.
PAL_API DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                     DWORD dwMilliseconds);
