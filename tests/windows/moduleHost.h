// The module as the agent uses it: bruteForce.dll loaded with LoadLibraryW
// from beside the test program, its exports found with GetProcAddress, and
// a fake agent that records what the plug-in asks of it.
#pragma once

#include "pal/win32.h"

#include <mutex>
#include <string>
#include <vector>

#include "sdk/agentInterfaces.h"
#include "sdk/zrClassFactory.h"
#include "sdk/zrPlugin.h"

namespace wintest {

using zrsdk::zrcom::IAgentHost;
using zrsdk::zrcom::IAgentProxy;
using zrsdk::zrcom::IAgentProxyMsgCall;
using zrsdk::zrcom::IZRClassFactory;
using zrsdk::zrcom::IZrPlugin;
using zrsdk::zrcom::IZrPluginRun;

// {C99DF22E-29FF-44C3-B6AE-9E7DE84D67C8}, as the agent knows it.
inline constexpr GUID kPluginClass = {
    0xC99DF22E, 0x29FF, 0x44C3, {0xB6, 0xAE, 0x9E, 0x7D, 0xE8, 0x4D, 0x67, 0xC8}};

// The module, loaded once per process and kept, as the agent keeps it.
HMODULE Module();
// An export of the module as a function pointer of type F, or null.
template <typename F>
F Export(const char* name) {
  FARPROC proc = GetProcAddress(Module(), name);
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

// The factory of a class through DllGetClassObject, or null.
IZRClassFactory* Factory(const GUID& classId);

struct Subscription {
  std::string topic;
  int number;
  IAgentProxyMsgCall* callback;
};

struct SentMessage {
  int subscriptionId;
  std::string channel;
  std::string data;
};

// IAgentHost and IAgentProxy in one object on the test's stack; refs counts
// the references the plug-in holds. The watcher thread may send, so the
// records are guarded.
class FakeAgent : public IAgentHost, public IAgentProxy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    return static_cast<ULONG>(InterlockedDecrement(&refs));
  }

  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAgentObject(REFIID iid, const GUID* serviceId,
                                             void** out) override;

  int STDMETHODCALLTYPE Subscribe(const char* topic, int number,
                                  IAgentProxyMsgCall* callback) override;
  int STDMETHODCALLTYPE Unsubscribe(int subscriptionId, IAgentProxyMsgCall* callback) override;
  int STDMETHODCALLTYPE SendMessage(int subscriptionId, const char* channel, const char* data,
                                    int length) override;

  IUnknown* Unknown() { return static_cast<IAgentHost*>(this); }
  std::vector<Subscription> Subscriptions();
  std::vector<int> Unsubscriptions();
  std::vector<SentMessage> Sent();

  static constexpr int kSubscriptionId = 31;
  LONG refs = 0;

 private:
  std::mutex mutex;
  std::vector<Subscription> subscriptions;
  std::vector<int> unsubscriptions;
  std::vector<SentMessage> sent;
};

// A plug-in made by the module's factory with the agent attached at
// creation, or null.
IZrPlugin* CreatePlugin(FakeAgent& agent);
IZrPluginRun* RunInterface(IZrPlugin* plugin);

// The policy message the agent sends for this switch and threshold: an
// array holding the document's text, each level a string.
std::string PolicyMessage(bool isOpen, const char* number);

}  // namespace wintest
