// Dynamic-link library calls, declared from the public Win32 documentation.
// On POSIX the "system DLLs" are libwinsim itself: a module name the
// emulation knows resolves to a table of its own functions, so code that
// looks a function up at run time does it the same way on both systems.
#pragma once

#include "pal/posix/base/base.h"

#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126L
#endif
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif

typedef intptr_t INT_PTR;
// Cast to the function's own type before calling (through void(*)() to
// tell the compiler the signature change is meant).
typedef INT_PTR(WINAPI* FARPROC)();

// Loads a module by name ("advapi32.dll", "sechost"; a name without an
// extension gets ".dll", case does not matter). Only the emulated system
// DLLs load, and they stay loaded, so no reference is counted.
// NULL with ERROR_INVALID_PARAMETER for a null name, ERROR_MOD_NOT_FOUND
// for a module the emulation does not have.
PAL_API HMODULE LoadLibraryW(LPCWSTR fileName);

// A loaded module's handle without counting a reference; NULL asks for the
// process image. The emulated system DLLs are always loaded, as advapi32
// and sechost are in any process that imports from them. NULL with
// ERROR_MOD_NOT_FOUND for any other name.
PAL_API HMODULE GetModuleHandleW(LPCWSTR moduleName);

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// A loaded module's handle, by name as GetModuleHandleW takes it, or with
// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS the module that holds the address
// passed as moduleName (any code or data in it). Counts a reference that
// FreeLibrary drops, unless UNCHANGED_REFCOUNT; PIN keeps the module loaded
// until the process ends. FALSE with *module NULL on failure:
// ERROR_INVALID_PARAMETER for a null module pointer, unknown flags or PIN
// with UNCHANGED_REFCOUNT, ERROR_MOD_NOT_FOUND when no module holds the
// address or has the name. On POSIX an address may lie in any loaded shared
// object (its reference is dlopen's) or in the program itself.
PAL_API BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);

// An exported function by name. NULL with ERROR_INVALID_HANDLE for a handle
// that names no module, ERROR_PROC_NOT_FOUND for a name it does not export
// (the process image exports nothing).
PAL_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Drops a reference taken by GetModuleHandleExW; the last one unloads a
// shared object. A system DLL's handle (LoadLibraryW's) succeeds and the DLL
// stays loaded. FALSE with ERROR_MOD_NOT_FOUND for a handle that names no
// module or holds no reference.
PAL_API BOOL FreeLibrary(HMODULE module);
