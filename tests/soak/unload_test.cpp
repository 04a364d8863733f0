// The module loaded, run and unloaded over and over in one process, as an
// agent that updates or restarts its plug-ins does: load, start, an alert,
// stop, Uninitialize, Release, unload. Its own program, so no other test
// keeps the module loaded.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "pal/sim/sim.h"
#include "tests/sdk/moduleHarness.h"
#include "tests/soak/soakSupport.h"
#include "tests/support/testFolders.h"

namespace soak {
namespace {

constexpr size_t kLoads = 50;
constexpr DWORD kRouteInterface = 7;
constexpr auto kThreadEndLimit = std::chrono::seconds(10);

class PrivateFolders {
 public:
  PrivateFolders() {
    root = testsupport::MakeTempFolder("bf-soak-unload-");
    if (root.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(root / "agent" / "log", ignored);
    setenv("WINSIM_ROOT", (root / "winsim").c_str(), 1);
    setenv("AGENT_ROOT_DIR", (root / "agent").c_str(), 1);
  }
  // Records of the module's log file that contain `text`.
  size_t LogRecordsWith(const std::string& text) const {
    std::ifstream log(root / "agent" / "log" / "bruteForce.log");
    size_t count = 0;
    for (std::string line; std::getline(log, line);) count += line.find(text) != std::string::npos;
    return count;
  }
  ~PrivateFolders() {
    testsupport::RemoveTempFolder(root);
  }

 private:
  std::filesystem::path root;
};

using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNow = HRESULT (*)();

// One load of the module, run as an agent runs it. Reports what failed.
std::string RunOneLoad(const std::string& path, AlertAgent& agent, const std::string& attacker,
                       size_t alertsBefore) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return std::string("dlopen: ") + dlerror();
  auto getClass = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<CanUnloadNow>(dlsym(module, "DllCanUnloadNow"));
  if (getClass == nullptr || canUnload == nullptr) return "exports missing";

  void* out = nullptr;
  if (getClass(moduletest::kPluginClass, moduletest::kIZRClassFactory, &out) != S_OK)
    return "DllGetClassObject";
  auto* factory = static_cast<moduletest::IZRClassFactory*>(out);
  out = nullptr;
  const HRESULT created =
      factory->CreateInstanceWithContext(agent.Unknown(), nullptr, moduletest::kIZrPlugin, &out);
  factory->Release();
  if (created != S_OK) return "CreateInstanceWithContext";
  auto* plugin = static_cast<moduletest::IZrPlugin*>(out);

  std::string failure;
  if (plugin->Initialize() != S_OK) failure = "Initialize";
  if (failure.empty() && plugin->OnAfterStart() != S_OK) failure = "OnAfterStart";
  if (failure.empty()) {
    pal::sim::WaitForLogWatcher(kSecurity);
    if (!WriteFailures(attacker, "administrator", 5)) failure = "write";
    if (agent.WaitForAlerts(alertsBefore + 1).size() != alertsBefore + 1) failure = "alert";
    if (plugin->OnStop() != S_OK) failure = "OnStop";
  }
  if (plugin->Uninitialize() != S_OK && failure.empty()) failure = "Uninitialize";
  plugin->Release();
  if (canUnload() != S_OK && failure.empty()) failure = "DllCanUnloadNow";
  if (dlclose(module) != 0) return std::string("dlclose: ") + dlerror();
  if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) return "still loaded after dlclose";
  return failure;
}

TEST(SoakUnload, LoadRunAndUnloadCyclesLeaveNoThreadAndNoReference) {
  PrivateFolders folders;
  // No route asked of the kernel: the first alert of every load looks up
  // the local address.
  pal::sim::ReplaceBestRoute(kRouteInterface);
  pal::sim::ReplaceAdapters({{kRouteInterface, "eth0", {"10.0.0.5/24"}}});
  const std::string path = moduletest::ModulePath();
  // A sanitizer's runtime starts a thread of its own with the process's
  // first thread (ThreadSanitizer's background thread): let it start now.
  std::thread([] {}).join();
  const size_t threadsBefore = ThreadCount();
  AlertAgent agent;
  const size_t loads = kLoads;
  for (size_t load = 0; load < loads; ++load) {
    const std::string attacker = "203.0.113." + std::to_string(load % 250);
    const std::set<pid_t> before = ThreadIds();
    const std::string failure = RunOneLoad(path, agent, attacker, load);
    ASSERT_EQ(failure, "") << "load " << load;
    // The logging library's pool workers end on their own once shut down
    // (they detach themselves): each must end, none may keep running.
    ASSERT_TRUE(WaitForThreadsToEnd(NewThreads(before), kThreadEndLimit))
        << "a thread still runs after load " << load;
    ASSERT_EQ(ThreadCount(), threadsBefore) << "threads left after load " << load;
    ASSERT_EQ(agent.refs, 0) << "agent references left after load " << load;
  }
  EXPECT_EQ(agent.Alerts().size(), loads);
  // Every load logs again after the last one shut the log down.
  EXPECT_EQ(folders.LogRecordsWith("bruteForce OnAfterStart call"), loads);
  EXPECT_EQ(folders.LogRecordsWith("capture brute force attack"), loads);
  pal::sim::RestoreIpHelper();
}

}  // namespace
}  // namespace soak
