// Loads an agent module by path and hands out its class factories.
#pragma once

#include <string>

#include "pal/win32.h"
#include "sdk/zrClassFactory.h"

namespace bfhost {

// A loaded module; unloaded when destroyed, so it must outlive every object
// it made.
class LoadedModule {
 public:
  LoadedModule() = default;
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // Loads path and finds DllGetClassObject in it; false with a one-line
  // reason, naming the path, in error.
  bool Load(const std::string& path, std::string& error);

  // DllGetClassObject for classId, asking for IZRClassFactory.
  HRESULT GetFactory(REFCLSID classId, void** factory) const;

 private:
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

  void* handle = nullptr;
  GetClassObjectFn getClassObject = nullptr;
};

}  // namespace bfhost
