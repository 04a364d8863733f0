#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"

#include "abnormal_access/common/bfLog.h"

// ===== Lifecycle: construction, IUnknown, start and stop =====

PluginRegister::PluginRegister() = default;
PluginRegister::~PluginRegister() = default;

HRESULT PluginRegister::QueryInterface(REFIID iid, void** out) {
  (void)iid;
  (void)out;
  return E_NOINTERFACE;
}
ULONG PluginRegister::AddRef() { return AddRefImp(); }
ULONG PluginRegister::Release() { return ReleaseImp(); }

HRESULT PluginRegister::OnAfterStart() { return S_OK; }
HRESULT PluginRegister::OnStop() { return S_OK; }

// ===== Policy messages =====

int PluginRegister::OnMessage(const char* /*tag*/, const char* /*content*/) { return 0; }

// ===== Stored policy =====

void PluginRegister::LoadStoredPolicy() {}
