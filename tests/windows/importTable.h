// A loaded module's import address table, read and changed in place: the
// Windows tests answer some of bruteForce.dll's system calls with their
// own code while every other byte of the DLL stays as it shipped.
#pragma once

#include "pal/win32.h"

namespace wintest {

// The slot through which `module` calls `function` of `dll` (names compared
// as Windows does: the DLL's case-insensitively), or null when it does not
// import it by name.
void** ImportSlot(HMODULE module, const char* dll, const char* function);

// Points the slot at `replacement`; returns what it pointed to before, or
// null when the module does not import the function.
void* RedirectImport(HMODULE module, const char* dll, const char* function, void* replacement);

}  // namespace wintest
