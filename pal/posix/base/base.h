// Windows base types, error codes, GUIDs, last error, code pages and process
// facts, declared from the public documentation with Windows' widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#define PAL_W_(s) u##s
#define W(s) PAL_W_(s)

#ifndef WINAPI
#define WINAPI
#endif
#define STDMETHODCALLTYPE
#define PAL_API extern "C" __attribute__((visibility("default")))
// Exported C++ functions of libwinsim (internal pal:: and pal::sim:: calls).
#define PAL_API_CPP __attribute__((visibility("default")))

// LP64: Windows keeps LONG and DWORD 32-bit where long is 64-bit.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef int32_t HRESULT;
typedef char CHAR;
typedef char16_t WCHAR;  // UTF-16 everywhere, as on Windows
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef CHAR* PCHAR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef BYTE* LPBYTE;
typedef BOOL* LPBOOL;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef void* HMODULE;
typedef struct PalHkey* HKEY;
typedef HKEY* PHKEY;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define MAX_PATH 260
// Separator of file system paths: POSIX paths use '/' where Windows has '\\'.
#define PAL_PATH_SEPARATOR '/'
#define PAL_PATH_SEPARATOR_W u'/'
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

// 16 bytes in the Windows layout, compared whole.
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }
inline bool operator!=(const GUID& a, const GUID& b) { return !IsEqualGUID(a, b); }

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
typedef LUID* PLUID;

// HRESULTs
#define S_OK static_cast<HRESULT>(0)
#define S_FALSE static_cast<HRESULT>(1)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFu)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001u)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define E_POINTER static_cast<HRESULT>(0x80004003u)
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)

// System error codes (winerror.h values)
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MORE_DATA 234L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NO_TOKEN 1008L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_NOT_ALL_ASSIGNED 1300L
#define ERROR_NO_SUCH_PRIVILEGE 1313L
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#define ERROR_EVENTLOG_FILE_CORRUPT 1500L
#define ERROR_EVENTLOG_CANT_START 1501L
#define ERROR_LOG_FILE_FULL 1502L
#define ERROR_EVENTLOG_FILE_CHANGED 1503L
#define ERROR_NO_DATA 232L
#define ERROR_INVALID_FLAGS 1004L

PAL_API DWORD GetLastError();
PAL_API void SetLastError(DWORD code);

// Code pages
#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

// Returns the number of units written (or needed when cchWideChar is 0);
// 0 on failure with ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER,
// ERROR_INVALID_FLAGS or ERROR_NO_UNICODE_TRANSLATION. cbMultiByte -1 means
// the input is zero-terminated and the terminator is converted too.
PAL_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte,
                                int cbMultiByte, LPWSTR wideChar, int cchWideChar);
PAL_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar,
                                int cchWideChar, LPSTR multiByte, int cbMultiByte,
                                LPCSTR defaultChar, LPBOOL usedDefaultChar);

// Process facts. GetModuleFileNameW supports only module NULL (the process
// image); it truncates to nSize units, terminates, and sets
// ERROR_INSUFFICIENT_BUFFER when truncating, as Windows does.
PAL_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD nSize);
PAL_API DWORD GetCurrentProcessId();
PAL_API DWORD GetCurrentThreadId();
PAL_API HANDLE GetCurrentProcess();
PAL_API HANDLE GetCurrentThread();

// Closes any handle of the emulated system (events, tokens, ...).
PAL_API BOOL CloseHandle(HANDLE handle);

// The CRT's wide formatting, over UTF-16 as on Windows: "%s" takes a UTF-16
// string, "%S" a narrow one, and "l" means 32 bits (LLP64), "ll"/"I64" 64.
// wprintf writes UTF-8 to standard output, so it mixes with narrow output.
// _vsnwprintf writes at most count units and returns -1 when the output with
// its terminator does not fit (the terminator is then not written).
extern "C++" __attribute__((visibility("default"))) int wprintf(const WCHAR* format, ...);
extern "C++" __attribute__((visibility("default"))) int _vsnwprintf(WCHAR* buffer, size_t count,
                                                                     const WCHAR* format,
                                                                     va_list args);
extern "C++" __attribute__((visibility("default"))) size_t wcslen(const WCHAR* text);
// The CRT's wide-path fopen: path and mode are UTF-16, the file opened is the
// path's UTF-8 form. Only a regular file opens: anything else fails at once
// with errno EACCES, as no such path can exist on Windows.
extern "C++" __attribute__((visibility("default"))) FILE* _wfopen(const WCHAR* path,
                                                                   const WCHAR* mode);
// The CRT's shared-mode open (share.h). POSIX has no share modes: every open
// lets other processes read and write, so shflag is accepted and ignored.
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40
extern "C++" __attribute__((visibility("default"))) FILE* _wfsopen(const WCHAR* path,
                                                                    const WCHAR* mode,
                                                                    int shflag);
