// Access tokens and privileges, declared from the public Win32 documentation.
#pragma once

#include "pal/posix/base/base.h"

#ifndef ANYSIZE_ARRAY
#define ANYSIZE_ARRAY 1
#endif

#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_IMPERSONATE 0x0004u
#define TOKEN_QUERY 0x0008u
#define TOKEN_QUERY_SOURCE 0x0010u
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define TOKEN_ADJUST_GROUPS 0x0040u
#define TOKEN_ADJUST_DEFAULT 0x0080u

#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001u
#define SE_PRIVILEGE_ENABLED 0x00000002u
#define SE_PRIVILEGE_REMOVED 0x00000004u
#define SE_PRIVILEGE_USED_FOR_ACCESS 0x80000000u

#define SE_SECURITY_NAME W("SeSecurityPrivilege")
#define SE_AUDIT_NAME W("SeAuditPrivilege")
#define SE_BACKUP_NAME W("SeBackupPrivilege")
#define SE_DEBUG_NAME W("SeDebugPrivilege")

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
typedef LUID_AND_ATTRIBUTES* PLUID_AND_ATTRIBUTES;

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[ANYSIZE_ARRAY];
};
typedef TOKEN_PRIVILEGES* PTOKEN_PRIVILEGES;

// OpenProcessToken: a handle to the emulated process token. FALSE with
// ERROR_INVALID_PARAMETER when TokenHandle is NULL, ERROR_INVALID_HANDLE when
// ProcessHandle is not the current process.
PAL_API BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);

// OpenThreadToken: emulated threads never impersonate, so this always fails
// with ERROR_NO_TOKEN (as Windows does for a thread without its own token).
PAL_API BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf,
                             PHANDLE TokenHandle);

// LookupPrivilegeValueW: the LUID of a privilege name (lpSystemName NULL:
// the local system). FALSE with ERROR_NO_SUCH_PRIVILEGE for an unknown name.
PAL_API BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid);

// AdjustTokenPrivileges: enables or disables the listed privileges (or
// disables all). Needs TOKEN_ADJUST_PRIVILEGES (ERROR_ACCESS_DENIED). When a
// listed privilege is not held it still returns TRUE but sets last error
// ERROR_NOT_ALL_ASSIGNED; on full success last error is ERROR_SUCCESS.
// PreviousState, when given, receives the earlier state of the changed
// privileges (ERROR_INSUFFICIENT_BUFFER and *ReturnLength when too small).
PAL_API BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                   PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                   PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength);
