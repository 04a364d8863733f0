/*
 * Loads a plug-in library and keeps its handle together with the DllGetClassObject entry point
 * found in it. Load must succeed before GetFactory can reach the module, and the destructor
 * unloads the library, after which the entry point and any code from it are gone.
 */
#include "tools/bfhost/moduleLoader.h"

#include "tools/common/errorText.h"

#ifdef _WIN32
#include "pal/utf16.h"
#else
#include <dlfcn.h>
#endif

namespace bfhost {

namespace {

// The platform's loader, behind three small calls. OpenLibrary gives null
// and the loader's own reason on failure.
#ifdef _WIN32
void* OpenLibrary(const std::string& path, std::string& reason) {
  const pal::WideString widePath = pal::Utf16Of(path);
  HMODULE module = LoadLibraryW(widePath.c_str());
  // The error code is read straight after the failed call, because later system calls may
  // overwrite it.
  if (module == nullptr) reason = tooltext::WindowsError(GetLastError());
  return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
void* OpenLibrary(const std::string& path, std::string& reason) {
  // RTLD_NOW resolves the undefined functions at once, so a missing one fails here with a reason
  // and not at its first call. RTLD_LOCAL keeps the module's symbols from being used by libraries
  // loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = dlerror();
    // dlerror may return null, from which a std::string must not be built.
    reason = text != nullptr ? text : "unknown loader error";
  }
  return library;
}
void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }
void CloseLibrary(void* library) { dlclose(library); }
#endif

// Loader messages may span lines; the report is one line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

LoadedModule::~LoadedModule() {
  if (handle != nullptr) CloseLibrary(handle);
}

bool LoadedModule::Load(const std::string& path, std::string& error) {
  std::string reason;
  handle = OpenLibrary(path, reason);
  if (handle == nullptr) {
    error = "cannot load module '" + path + "': " + OneLine(reason);
    return false;
  }
  getClassObject = reinterpret_cast<GetClassObjectFn>(FindSymbol(handle, "DllGetClassObject"));
  if (getClassObject == nullptr) {
    error = "module '" + path + "' has no DllGetClassObject export";
    CloseLibrary(handle);
    // Cleared so that the destructor does not close the library a second time.
    handle = nullptr;
    return false;
  }
  return true;
}

// Gives E_UNEXPECTED when no module is loaded; otherwise the module's own result is passed on
// unchanged.
HRESULT LoadedModule::GetFactory(REFCLSID classId, void** factory) const {
  if (getClassObject == nullptr) return E_UNEXPECTED;
  return getClassObject(classId, zrsdk::zrcom::IID_IZRClassFactory, factory);
}

}  // namespace bfhost
