// The registry calls the plug-in makes, over the emulated registry kept in
// $WINSIM_ROOT/registry.reg (the .reg export text regedit writes).
#pragma once

#include "pal/posix/base/base.h"

typedef LONG LSTATUS;

// Predefined keys. Windows sign-extends the 32-bit constants into the
// pointer-sized handle, so these match its 64-bit values.
#define PAL_PREDEFINED_HKEY_(value) \
  (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(value))))
#define HKEY_CLASSES_ROOT PAL_PREDEFINED_HKEY_(0x80000000u)
#define HKEY_CURRENT_USER PAL_PREDEFINED_HKEY_(0x80000001u)
#define HKEY_LOCAL_MACHINE PAL_PREDEFINED_HKEY_(0x80000002u)
#define HKEY_USERS PAL_PREDEFINED_HKEY_(0x80000003u)
#define HKEY_CURRENT_CONFIG PAL_PREDEFINED_HKEY_(0x80000005u)

// Access rights (winnt.h values). The emulation grants every request.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif

// The registry calls return their error code and leave the thread's last
// error alone, as Windows does.

// RegOpenKeyExW: opens the subkey lpSubKey (backslash-separated, names
// compared without regard to case) of hKey, a predefined key or an open key.
// A null or empty lpSubKey opens a new handle to hKey itself. Options and
// access are accepted as given. Returns ERROR_SUCCESS and *phkResult;
// ERROR_INVALID_HANDLE for an unknown hKey, ERROR_INVALID_PARAMETER for a
// null phkResult, ERROR_BAD_PATHNAME for a subkey starting with a backslash,
// ERROR_FILE_NOT_FOUND for a key that does not exist. *phkResult is set to
// null on failure.
PAL_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                              PHKEY phkResult);

// RegQueryValueExW: the type and data of value lpValueName (null or empty:
// the key's default value) of an open key, read from the registry as it is
// now. lpReserved must be null and lpcbData may be null only when lpData is.
// With lpData null, *lpcbData receives the size; with a buffer too small,
// ERROR_MORE_DATA and the needed size in *lpcbData (the buffer is left
// alone). Strings are returned as stored: their size counts the terminator
// when the value holds one. ERROR_FILE_NOT_FOUND for a missing value (out
// parameters untouched), ERROR_KEY_DELETED when the key has gone since it
// was opened, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER.
PAL_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                 LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// RegCloseKey: closes an open key; closing a predefined key does nothing
// and succeeds. ERROR_INVALID_HANDLE for anything else.
PAL_API LSTATUS RegCloseKey(HKEY hKey);
