// The module's constant table of creatable classes. Entry 0 is the SDK's
// null class; the module's real classes follow it, and only those are
// counted, numbered and named by the factories' class-information calls.
#pragma once

#include <cstddef>

#include "pal/win32.h"

namespace zrsdk {
namespace zrcom {

// Builds the class's factory and hands it out queried for iid.
using CreateClassObjectFn = HRESULT (*)(REFIID iid, void** out);

inline constexpr size_t kClassNameLength = 100;

struct ClassEntry {
  CLSID classId;
  CreateClassObjectFn CreateClassObject;
  WCHAR className[kClassNameLength];
};

inline constexpr int kClassTableSize = 2;
inline constexpr int kFirstRealClass = 1;

// Defined once, by the module (moduleExports.cpp).
extern const ClassEntry classTable[kClassTableSize];

inline int ClassTableRealCount() { return kClassTableSize - kFirstRealClass; }

// Real class number index; an index outside the table gives the null GUID.
inline GUID ClassTableIdAt(int index) {
  if (index < 0 || index >= ClassTableRealCount()) return GUID{};
  return classTable[index + kFirstRealClass].classId;
}

// Display name of a real class; the null class and unknown ones give "".
inline const WCHAR* ClassTableFindName(REFCLSID classId) {
  for (int i = kFirstRealClass; i < kClassTableSize; ++i) {
    if (classTable[i].classId == classId) return classTable[i].className;
  }
  return W("");
}

}  // namespace zrcom
}  // namespace zrsdk
