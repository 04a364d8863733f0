// An agent's process that ends, unloads the module or starts a second
// plug-in object while the plug-in runs. Each case runs this program again
// as a child ("--host MODE") that loads bruteForce.dll as the agent does;
// the child must end with exit code 0 (an abort ends it with 3).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "pal/win32.h"
#include "tests/windows/moduleHost.h"
#include "tests/windows/windowsSupport.h"

namespace {

using wintest::FakeAgent;
using wintest::IZRClassFactory;
using wintest::IZrPlugin;

constexpr int kHostFailed = 1;
constexpr wchar_t kModuleFile[] = L"\\bruteForce.dll";

int Fail(const char* what) {
  std::fprintf(stderr, "exit host: %s (last error %lu)\n", what, GetLastError());
  return kHostFailed;
}

// The module's factory and a plug-in from it, through the module's own
// handle (not the harness's, which would keep the module loaded).
IZrPlugin* CreatePlugin(HMODULE module, FakeAgent& agent) {
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  FARPROC proc = GetProcAddress(module, "DllGetClassObject");
  if (proc == nullptr) return nullptr;
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void (*)()>(proc));
  void* out = nullptr;
  if (FAILED(getClassObject(wintest::kPluginClass, zrsdk::zrcom::IID_IZRClassFactory, &out)))
    return nullptr;
  auto* factory = static_cast<IZRClassFactory*>(out);
  out = nullptr;
  const HRESULT hr = factory->CreateInstanceWithContext(agent.Unknown(), nullptr,
                                                        zrsdk::zrcom::IID_IZrPlugin, &out);
  factory->Release();
  return SUCCEEDED(hr) ? static_cast<IZrPlugin*>(out) : nullptr;
}

// A second object's start is refused while the first runs and changes
// nothing; once the first stopped the second starts.
int TwoObjects(HMODULE module) {
  static FakeAgent first;
  static FakeAgent second;
  IZrPlugin* one = CreatePlugin(module, first);
  IZrPlugin* two = CreatePlugin(module, second);
  if (one == nullptr || two == nullptr) return Fail("no plug-in objects");
  if (one->OnAfterStart() != S_OK) return Fail("first start");
  if (two->OnAfterStart() != E_UNEXPECTED) return Fail("second start was not refused");
  if (!second.subscriptions.empty()) return Fail("the refused start subscribed");
  if (one->OnStop() != S_OK) return Fail("first stop");
  if (two->OnAfterStart() != S_OK) return Fail("second start after the first stopped");
  if (one->OnAfterStart() != E_UNEXPECTED) return Fail("first restarted while the second runs");
  if (two->OnStop() != S_OK) return Fail("second stop");
  one->Release();
  two->Release();
  return 0;
}

// The agent's side of each case; never returns for "ExitProcess".
int RunHost(const std::string& mode) {
  wintest::ProcessAgentRoot();  // before the module's first log call
  const std::wstring path = wintest::ProgramFolder() + kModuleFile;
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) return Fail("LoadLibraryW");
  if (mode == "two") return TwoObjects(module);

  // Never destroyed: the plug-in left started holds it to the end.
  static FakeAgent agent;
  IZrPlugin* plugin = CreatePlugin(module, agent);
  if (plugin == nullptr) return Fail("no plug-in object");
  if (plugin->OnAfterStart() != S_OK) return Fail("start");
  if (mode == "return") return 0;  // started, never stopped or released
  if (mode == "exit") std::exit(0);
  if (mode == "ExitProcess") ExitProcess(0);
  if (mode != "unload") return Fail("unknown mode");

  // The agent lets go of the module while the plug-in runs: the watcher's
  // own reference keeps it loaded, and the process goes on and ends.
  if (!FreeLibrary(module)) return Fail("FreeLibrary");
  if (GetModuleHandleW(path.c_str()) == nullptr) return Fail("unloaded while started");
  return 0;
}

std::wstring ThisProgram() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

struct ExitCase {
  const char* name;
  const wchar_t* mode;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class WhileStarted : public testing::TestWithParam<ExitCase> {};

// Under Wine a process that calls exit() while the watcher runs now and
// then never finishes its teardown (about one run in fifteen here; it does
// so with the watcher detached instead of joined as well). What this test
// guards is that the host never aborts and ends with 0, so an attempt that
// hangs is ended, reported and tried again; an abort fails at once.
constexpr DWORD kAttemptTimeoutMs = 10000;
constexpr int kAttempts = 3;

TEST_P(WhileStarted, TheHostEndsWithExitCodeZero) {
  int code = wintest::kTimedOut;
  for (int attempt = 1; attempt <= kAttempts && code == wintest::kTimedOut; ++attempt) {
    code = wintest::RunProgram(ThisProgram(), std::wstring(L"--host ") + GetParam().mode,
                               kAttemptTimeoutMs);
    if (code == wintest::kTimedOut) {
      std::fprintf(stderr, "attempt %d of %d did not end within %lu ms\n", attempt, kAttempts,
                   static_cast<unsigned long>(kAttemptTimeoutMs));
    }
  }
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Host, WhileStarted,
    testing::Values(ExitCase{"ReturnsFromMain", L"return"}, ExitCase{"CallsExit", L"exit"},
                    ExitCase{"CallsExitProcess", L"ExitProcess"},
                    ExitCase{"UnloadsTheModuleAndRunsOn", L"unload"},
                    ExitCase{"StartsASecondPluginObject", L"two"}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--host") == 0) return RunHost(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
