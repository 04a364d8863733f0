#include "pal/posix/module/module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "pal/posix/audit/audit.h"
#include "pal/posix/base/exportGuard.h"

namespace {

constexpr uintptr_t kFirstNameAddress = 0x10000;

struct Export {
  const char* name;
  FARPROC proc;
};

struct Module {
  const char* name;  // lower case, with extension
  const Export* exports;
  size_t exportCount;
};

template <typename F>
FARPROC AsFarProc(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// advapi32 forwards its audit calls to sechost on current Windows; both
// export them.
const Export kAuditExports[] = {
    {"AuditEnumerateSubCategories", AsFarProc(&AuditEnumerateSubCategories)},
    {"AuditFree", AsFarProc(&AuditFree)},
    {"AuditLookupCategoryGuidFromCategoryId", AsFarProc(&AuditLookupCategoryGuidFromCategoryId)},
    {"AuditQuerySystemPolicy", AsFarProc(&AuditQuerySystemPolicy)},
    {"AuditSetSystemPolicy", AsFarProc(&AuditSetSystemPolicy)},
};
constexpr size_t kAuditExportCount = sizeof(kAuditExports) / sizeof(kAuditExports[0]);

const Module kProcessImage = {"", nullptr, 0};
const Module kSystemModules[] = {
    {"advapi32.dll", kAuditExports, kAuditExportCount},
    {"sechost.dll", kAuditExports, kAuditExportCount},
};

HMODULE HandleOf(const Module& module) {
  return reinterpret_cast<HMODULE>(const_cast<Module*>(&module));
}

const Module* ModuleOf(HMODULE handle) {
  if (handle == HandleOf(kProcessImage)) return &kProcessImage;
  for (const Module& module : kSystemModules) {
    if (handle == HandleOf(module)) return &module;
  }
  return nullptr;
}

// The base name in lower case, ".dll" added when it has no extension.
// Only ASCII names can match, so other units just make the name unknown.
std::string ModuleKey(LPCWSTR fileName) {
  std::string key;
  for (LPCWSTR p = fileName; *p != 0; ++p) {
    WCHAR c = *p;
    if (c == u'\\' || c == u'/') {
      key.clear();
      continue;
    }
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
    key += c < 0x80 ? static_cast<char>(c) : '?';
  }
  if (key.find('.') == std::string::npos) key += ".dll";
  return key;
}

const Module* FindSystemModule(LPCWSTR fileName) {
  const std::string key = ModuleKey(fileName);
  for (const Module& module : kSystemModules) {
    if (key == module.name) return &module;
  }
  return nullptr;
}

// The handle of an emulated system DLL by name; NULL with
// ERROR_MOD_NOT_FOUND for any other name.
HMODULE SystemModuleHandle(LPCWSTR name) {
  const Module* module = FindSystemModule(name);
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return HandleOf(*module);
}

// The shared objects (and the program) this process holds references to
// through GetModuleHandleExW, each with its count: FreeLibrary takes
// exactly those, so a stale or made-up handle never reaches dlclose.
struct RealModules {
  std::mutex mutex;
  std::map<void*, size_t> references;
};

RealModules& Real() {
  static RealModules* modules = new RealModules;  // outlives static destructors
  return *modules;
}

// dlopen's handle of the loaded object that holds `address`, with one
// reference of dlopen's; the program's own handle when it is the one. Never
// loads anything.
void* OpenObjectHolding(const void* address, int extraFlags) {
  Dl_info info{};
  void* extra = nullptr;
  if (dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) == 0 || extra == nullptr) return nullptr;
  const char* name = static_cast<const link_map*>(extra)->l_name;
  if (name == nullptr || name[0] == '\0') return dlopen(nullptr, RTLD_LAZY);
  return dlopen(name, RTLD_LAZY | RTLD_NOLOAD | extraFlags);
}

bool DropRealReference(void* handle) {
  {
    std::lock_guard<std::mutex> lock(Real().mutex);
    auto found = Real().references.find(handle);
    if (found == Real().references.end()) return false;
    if (--found->second == 0) Real().references.erase(found);
  }
  // Outside the lock: the last reference runs the object's destructors.
  dlclose(handle);
  return true;
}

}  // namespace

PAL_API HMODULE LoadLibraryW(LPCWSTR fileName) {
  return pal::GuardedCall("LoadLibraryW", HMODULE{nullptr}, [&]() -> HMODULE {
    if (fileName == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return SystemModuleHandle(fileName);
  });
}

PAL_API HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  return pal::GuardedCall("GetModuleHandleW", HMODULE{nullptr}, [&]() -> HMODULE {
    if (moduleName == nullptr) {
      SetLastError(ERROR_SUCCESS);
      return HandleOf(kProcessImage);
    }
    return SystemModuleHandle(moduleName);
  });
}

PAL_API BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  constexpr DWORD kKnownFlags = GET_MODULE_HANDLE_EX_FLAG_PIN |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (module != nullptr) *module = nullptr;  // on every failure, injected ones too
  return pal::GuardedCall("GetModuleHandleExW", FALSE, [&]() -> BOOL {
    if (module == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const bool pin = (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0;
    const bool unchanged = (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0;
    if ((flags & ~kKnownFlags) != 0 || (pin && unchanged)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // By name: the emulated system DLLs, which never unload.
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
      *module = GetModuleHandleW(moduleName);
      return *module != nullptr ? TRUE : FALSE;
    }
    void* handle = OpenObjectHolding(moduleName, pin ? RTLD_NODELETE : 0);
    if (handle == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    if (pin || unchanged) {
      dlclose(handle);  // the object stays: whoever loaded it still holds it
    } else {
      std::lock_guard<std::mutex> lock(Real().mutex);
      ++Real().references[handle];
    }
    *module = static_cast<HMODULE>(handle);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  });
}

// Exports by ordinal (a "name" below 0x10000) are not emulated. Besides the
// call's own fault, one can target a name: "GetProcAddress:AuditFree"
// hides that export only.
PAL_API FARPROC GetProcAddress(HMODULE handle, LPCSTR procName) {
  return pal::GuardedCall("GetProcAddress", FARPROC{nullptr}, [&]() -> FARPROC {
    const bool byName = reinterpret_cast<uintptr_t>(procName) >= kFirstNameAddress;
    DWORD error = 0;
    if (pal::FaultDueBuilt(std::string("GetProcAddress:") + (byName ? procName : ""), &error)) {
      SetLastError(error);
      return nullptr;
    }
    const Module* module = ModuleOf(handle);
    if (module == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    for (size_t i = 0; byName && i < module->exportCount; ++i) {
      if (std::strcmp(module->exports[i].name, procName) == 0) {
        SetLastError(ERROR_SUCCESS);
        return module->exports[i].proc;
      }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  });
}

PAL_API BOOL FreeLibrary(HMODULE handle) {
  return pal::GuardedCall("FreeLibrary", FALSE, [&]() -> BOOL {
    if (ModuleOf(handle) == nullptr && !DropRealReference(handle)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  });
}
