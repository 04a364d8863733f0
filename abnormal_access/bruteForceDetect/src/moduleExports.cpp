// The module's entry points and its class table. Compiled into the module
// only: the table names the plug-in class, which the SDK library knows not.
#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "pal/win32.h"
#include "sdk/classTable.h"
#include "sdk/entryGuard.h"
#include "sdk/zrClassFactory.h"
#include "sdk/zrNullObject.h"

namespace zrsdk {
namespace zrcom {

const ClassEntry classTable[kClassTableSize] = {
    {CLSID_NullObjcetUnkown, &CreateClassObject<CNullObjcetUnkown>, W("")},
    {CLSID_PluginRegister, &CreateClassObject<PluginRegister>, W("bruteForce")},
};

}  // namespace zrcom
}  // namespace zrsdk

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, void** out) {
  return zrsdk::zrcom::GuardEntry("DllGetClassObject", E_UNEXPECTED, [&]() -> HRESULT {
    for (const zrsdk::zrcom::ClassEntry& entry : zrsdk::zrcom::classTable) {
      if (entry.classId == classId) return entry.CreateClassObject(iid, out);
    }
    return E_INVALIDARG;
  });
}

// The module keeps no count of objects: the agent unloads it when it wants.
STDAPI DllCanUnloadNow() { return S_OK; }

// Nothing is registered: the agent finds the classes through DllGetClassObject.
STDAPI DllRegisterServer() { return S_OK; }
STDAPI DllUnregisterServer() { return S_OK; }
