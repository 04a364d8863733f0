// The agent's interfaces as the plug-in uses them.
#pragma once

#include "pal/win32.h"

namespace zrsdk {
namespace zrcom {

PAL_INTERFACES_BEGIN

// Implemented by the plug-in; not a COM interface (no IUnknown).
struct IAgentProxyMsgCall {
  // 0 when handled or ignored, -1 when the content was unusable.
  virtual int STDMETHODCALLTYPE OnMessage(const char* tag, const char* content) = 0;
};

struct IAgentHost : public IUnknown {
  // Three operations the plug-in never calls; a host fills them with its own.
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryAgentObject(REFIID iid, const GUID* serviceId,
                                                     void** out) = 0;
};

struct IAgentProxy : public IUnknown {
  virtual int STDMETHODCALLTYPE Subscribe(const char* topic, int number,
                                          IAgentProxyMsgCall* callback) = 0;
  virtual int STDMETHODCALLTYPE Unsubscribe(int subscriptionId, IAgentProxyMsgCall* callback) = 0;
  virtual int STDMETHODCALLTYPE SendMessage(int subscriptionId, const char* channel,
                                            const char* data, int length) = 0;
};

PAL_INTERFACES_END

inline constexpr IID IID_IAgentHost = {0x50EAFCD5, 0xFF5B, 0x4744,
                                       {0x9C, 0x3C, 0x98, 0x0A, 0x52, 0x1A, 0x5D, 0xF3}};
inline constexpr IID IID_IAgentProxy = {0x9C990E65, 0xF33F, 0x491F,
                                        {0x8C, 0x59, 0x5A, 0x96, 0xC5, 0xF1, 0x6B, 0x0D}};
// The service identifier passed with QueryAgentObject.
inline constexpr GUID serviceId = {0x1CB19D51, 0x376D, 0x43C8,
                                   {0xBD, 0x4B, 0x1D, 0xB8, 0x5E, 0x36, 0xEC, 0x8B}};

}  // namespace zrcom
}  // namespace zrsdk
