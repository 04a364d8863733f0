// A host program that leaves the plug-in started in the ways an agent may:
// it returns from main, calls exit, unloads the module, or starts a second
// plug-in object of the same module. Run by exitUnload_test.cpp as a child:
// exit code 0 means every check below held and nothing aborted.
//
// exitHost MODULE MODE, MODE one of return, exit, unload, two.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "sdk/agentInterfaces.h"
#include "sdk/zrClassFactory.h"
#include "sdk/zrPlugin.h"
#include "tests/support/fakeAgent.h"
#include "tools/winsim/logonEvents.h"

namespace {

using zrsdk::zrcom::IAgentHost;
using zrsdk::zrcom::IAgentProxy;
using zrsdk::zrcom::IAgentProxyMsgCall;
using zrsdk::zrcom::IZRClassFactory;
using zrsdk::zrcom::IZrPlugin;

constexpr char16_t kSecurity[] = u"Security";
constexpr int kThreshold = 5;
constexpr int kFailed = 1;
// Only guards against a hang: the alert wakes the wait.
constexpr auto kAlertWait = std::chrono::seconds(30);

int Fail(const char* what) {
  std::fprintf(stderr, "exitHost: %s\n", what);
  return kFailed;
}

using testsupport::FakeAgent;

// An object made once and never destroyed: a plug-in left started may
// still send to its agent while the process ends.
template <typename T>
class NeverDestroyed {
 public:
  NeverDestroyed() { ::new (static_cast<void*>(storage)) T(); }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  T& Get() { return *std::launder(reinterpret_cast<T*>(storage)); }

 private:
  alignas(T) unsigned char storage[sizeof(T)];
};

DWORD eventTime = 1700000000;

bool WriteFailures(const std::string& ip, int count) {
  for (int i = 0; i < count; ++i) {
    winsim::LogonDetails details;
    details.ip = ip;
    details.user = "administrator";
    details.time = eventTime++;
    if (pal::sim::AppendEventLogRecord(kSecurity, winsim::LogonFailureRecord(details)) == 0)
      return false;
  }
  return true;
}

using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);

// {C99DF22E-29FF-44C3-B6AE-9E7DE84D67C8} and {6966E385-DBFA-4131-A29E-D0E9464F3F53}
constexpr GUID kPluginClass = {0xC99DF22E, 0x29FF, 0x44C3,
                               {0xB6, 0xAE, 0x9E, 0x7D, 0xE8, 0x4D, 0x67, 0xC8}};

IZrPlugin* CreatePlugin(void* module, FakeAgent& agent) {
  auto getClass = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  if (getClass == nullptr) return nullptr;
  void* out = nullptr;
  if (getClass(kPluginClass, zrsdk::zrcom::IID_IZRClassFactory, &out) != S_OK) return nullptr;
  auto* factory = static_cast<IZRClassFactory*>(out);
  out = nullptr;
  const HRESULT hr = factory->CreateInstanceWithContext(static_cast<IAgentHost*>(&agent), nullptr,
                                                        zrsdk::zrcom::IID_IZrPlugin, &out);
  factory->Release();
  return hr == S_OK ? static_cast<IZrPlugin*>(out) : nullptr;
}

// Started, watching, and detecting: one alert for `ip`.
bool StartAndDetect(IZrPlugin* plugin, FakeAgent& agent, const std::string& ip) {
  if (plugin->OnAfterStart() != S_OK) return false;
  pal::sim::WaitForLogWatcher(kSecurity);
  const size_t before = agent.SentCount();
  return WriteFailures(ip, kThreshold) && agent.WaitForSent(before + 1, kAlertWait);
}

// A second object's start is refused while the first runs and changes
// nothing; the first goes on detecting; once it stopped the second starts.
int TwoObjects(void* module) {
  static NeverDestroyed<FakeAgent> firstAgent;
  static NeverDestroyed<FakeAgent> secondAgent;
  FakeAgent& first = firstAgent.Get();
  FakeAgent& second = secondAgent.Get();
  IZrPlugin* one = CreatePlugin(module, first);
  IZrPlugin* two = CreatePlugin(module, second);
  if (one == nullptr || two == nullptr) return Fail("no plug-in objects");
  if (!StartAndDetect(one, first, "203.0.113.1")) return Fail("first start");
  if (two->OnAfterStart() != E_UNEXPECTED) return Fail("second start was not refused");
  if (!second.subscriptions.empty()) return Fail("the refused start subscribed");
  if (!WriteFailures("203.0.113.2", kThreshold) || !first.WaitForSent(2, kAlertWait))
    return Fail("the first object stopped detecting");
  if (one->OnStop() != S_OK) return Fail("first stop");
  if (!StartAndDetect(two, second, "203.0.113.3"))
    return Fail("second start after the first stopped");
  if (first.SentCount() != 2) return Fail("the stopped object detected");
  if (one->OnAfterStart() != E_UNEXPECTED) return Fail("first restarted while the second runs");
  if (two->OnStop() != S_OK) return Fail("second stop");
  one->Release();
  two->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: exitHost MODULE return|exit|unload|two");
  const std::string mode = argv[2];
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return Fail(dlerror());
  if (mode == "two") return TwoObjects(module);

  static NeverDestroyed<FakeAgent> lastingAgent;
  FakeAgent& agent = lastingAgent.Get();
  IZrPlugin* plugin = CreatePlugin(module, agent);
  if (plugin == nullptr) return Fail("no plug-in object");
  if (!StartAndDetect(plugin, agent, "198.51.100.1")) return Fail("start");
  if (mode == "return") return 0;  // started, never stopped or released
  if (mode == "exit") std::exit(0);
  if (mode != "unload") return Fail("unknown mode");

  // The agent lets go of the module while the plug-in runs: the watcher
  // keeps it loaded and goes on detecting until the process ends.
  if (dlclose(module) != 0) return Fail(dlerror());
  void* stillLoaded = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
  if (stillLoaded == nullptr) return Fail("unloaded while started");
  dlclose(stillLoaded);
  if (!WriteFailures("198.51.100.2", kThreshold) || !agent.WaitForSent(2, kAlertWait))
    return Fail("no detection after the unload");
  return 0;
}
