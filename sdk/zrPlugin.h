// The plug-in interfaces of the SDK and CommProxyBase, a plug-in's base.
#pragma once

#include "pal/win32.h"
#include "sdk/agentInterfaces.h"
#include "sdk/zrcomBase.h"
#include "zentl/public/zentl.h"

namespace zrsdk {
namespace zrcom {

PAL_INTERFACES_BEGIN

struct IZrPlugin : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize() = 0;
  virtual HRESULT STDMETHODCALLTYPE Uninitialize() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnInitialize() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnUninitialize() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnAfterStart() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStop() = 0;
  virtual HRESULT STDMETHODCALLTYPE AttachAgent(IUnknown* agent, IUnknown* outer) = 0;
};

struct IZrPluginRun : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
};

PAL_INTERFACES_END

inline constexpr IID IID_IZrPlugin = {0x74252668, 0x870B, 0x4C27,
                                      {0xB6, 0x9D, 0xC6, 0xE1, 0x99, 0xC6, 0xD3, 0xD5}};
inline constexpr IID IID_IZrPluginRun = {0x24AE3325, 0x4FE1, 0x4C03,
                                         {0x87, 0x65, 0x6C, 0x3C, 0x96, 0x7D, 0x9D, 0x44}};

// Base of a plug-in: IZrPlugin (the object's identity), IZrPluginRun and the
// reference count. Supplies the lifecycle bodies; T supplies IUnknown and
// replaces OnAfterStart and OnStop.
template <typename T>
class CommProxyBase : public IZrPlugin, public IZrPluginRun, public CUnknownImp {
 public:
  HRESULT STDMETHODCALLTYPE Initialize() override { return OnInitialize(); }
  HRESULT STDMETHODCALLTYPE Uninitialize() override {
    HRESULT hr = OnUninitialize();
    ZentlShutdown();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE OnInitialize() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUninitialize() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnAfterStart() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStop() override { return S_OK; }
  // Asks the agent object for IAgentHost; a second attach releases the
  // earlier reference first.
  HRESULT STDMETHODCALLTYPE AttachAgent(IUnknown* agent, IUnknown* /*outer*/) override {
    if (agent == nullptr) return E_INVALIDARG;
    return agent->QueryInterface(IID_IAgentHost, agentHost.ResetAndGetAddress());
  }

  HRESULT STDMETHODCALLTYPE Start() override { return OnAfterStart(); }
  HRESULT STDMETHODCALLTYPE Stop() override { return OnStop(); }

 protected:
  TComPtr<IAgentHost> agentHost;
};

}  // namespace zrcom
}  // namespace zrsdk
