// What every agent object a host hands the plug-in shares: IAgentHost and
// IAgentProxy in one object, its identity, its reference count and the
// reserved operations. The host owns the object and outlives the plug-in
// (it lives on the stack or in a static): refs counts the references the
// plug-in holds and never deletes the object, so a host can tell whether
// every reference came back.
#pragma once

#include <atomic>

#include "pal/win32.h"
#include "sdk/agentInterfaces.h"

namespace toolagent {

class AgentObject : public zrsdk::zrcom::IAgentHost, public zrsdk::zrcom::IAgentProxy {
 public:
  AgentObject() = default;
  AgentObject(const AgentObject&) = delete;
  AgentObject& operator=(const AgentObject&) = delete;
  virtual ~AgentObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == zrsdk::zrcom::IID_IAgentHost) {
      *out = static_cast<zrsdk::zrcom::IAgentHost*>(this);
    } else if (iid == zrsdk::zrcom::IID_IAgentProxy) {
      *out = static_cast<zrsdk::zrcom::IAgentProxy*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

  // Three operations the plug-in never calls.
  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }

  IUnknown* Unknown() { return static_cast<zrsdk::zrcom::IAgentHost*>(this); }

  std::atomic<long> refs{0};
};

}  // namespace toolagent
