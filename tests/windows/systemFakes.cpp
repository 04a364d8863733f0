/*
 * Makes the loaded bruteForce.dll work against the test's Security log and audit policy by
 * replacing entries in its import table. Event-log calls and the wait go straight to
 * TestSecurityLog, while run-time lookups go through a GetProcAddress of our own that asks
 * TestAuditPolicy first. The real wait and lookup functions are kept for the fakes to pass calls
 * on. InstallSystemFakes does all this once per process and must run after the DLL is loaded and
 * before the code under test starts.
 */
#include "tests/windows/systemFakes.h"

#include "tests/windows/importTable.h"
#include "tests/windows/moduleHost.h"

namespace wintest {

namespace {

constexpr char kAdvapi[] = "ADVAPI32.dll";
constexpr char kKernel[] = "KERNEL32.dll";

using GetProcAddressFn = decltype(&::GetProcAddress);
GetProcAddressFn realGetProcAddress = nullptr;

// Names only: an ordinal has its high bits clear.
FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF) {
    bool served = false;
    // The served flag, not the pointer, says whether the name belongs to the fake, so the fake can
    // also answer null and have a function look absent.
    FARPROC function = TestAuditPolicy::Get().Lookup(name, &served);
    if (served) return function;
  }
  return realGetProcAddress(module, name);
}

struct Redirection {
  const char* dll;
  const char* function;
  void* replacement;
  void** original;  // where the real function goes, if it is kept
  // When false, a module that does not import the function is accepted and the entry is skipped.
  bool required;
};

template <typename Function>
void* Address(Function function) {
  return reinterpret_cast<void*>(function);
}

// Returns an empty text on success, otherwise the reason, which the tests show by comparing it
// with "".
std::string Install() {
  HMODULE module = Module();
  if (module == nullptr) return "bruteForce.dll is not loaded";
  void* realWait = nullptr;
  void* realLookup = nullptr;
  const Redirection redirections[] = {
      {kAdvapi, "OpenEventLogW", Address(&TestSecurityLog::OpenEventLogW), nullptr, true},
      {kAdvapi, "CloseEventLog", Address(&TestSecurityLog::CloseEventLog), nullptr, true},
      {kAdvapi, "ReadEventLogW", Address(&TestSecurityLog::ReadEventLogW), nullptr, true},
      {kAdvapi, "GetNumberOfEventLogRecords", Address(&TestSecurityLog::GetNumberOfEventLogRecords),
       nullptr, true},
      {kAdvapi, "GetOldestEventLogRecord", Address(&TestSecurityLog::GetOldestEventLogRecord),
       nullptr, true},
      {kAdvapi, "NotifyChangeEventLog", Address(&TestSecurityLog::NotifyChangeEventLog), nullptr,
       true},
      {kAdvapi, "ClearEventLogW", Address(&TestSecurityLog::ClearEventLogW), nullptr, false},
      {kKernel, "WaitForMultipleObjects", Address(&TestSecurityLog::WaitForMultipleObjects),
       &realWait, true},
      {kKernel, "GetProcAddress", Address(&FakeGetProcAddress), &realLookup, true},
  };
  // Checked before anything is changed, so a module that lacks one is
  // left as it is.
  std::string missing;
  for (const Redirection& r : redirections) {
    // Gathers every absent import before giving up, so one run names them all as dll!function,
    // separated by commas.
    if (r.required && ImportSlot(module, r.dll, r.function) == nullptr) {
      missing += std::string(missing.empty() ? "" : ", ") + r.dll + "!" + r.function;
    }
  }
  if (!missing.empty()) return "bruteForce.dll does not import " + missing;
  // The real functions are known before the first call can arrive.
  TestSecurityLog::realWait = &::WaitForMultipleObjects;
  // Taken through the test program's own imports, which the redirection of the DLL does not touch.
  realGetProcAddress = &::GetProcAddress;
  for (const Redirection& r : redirections) {
    if (ImportSlot(module, r.dll, r.function) == nullptr) continue;
    void* before = RedirectImport(module, r.dll, r.function, r.replacement);
    if (before == nullptr) return std::string("cannot redirect ") + r.dll + "!" + r.function;
    if (r.original != nullptr) *r.original = before;
  }
  // From here on the fakes use the pointers the DLL itself had held. Both entries are required, so
  // both were filled in the loop.
  TestSecurityLog::realWait = reinterpret_cast<TestSecurityLog::WaitFunction>(realWait);
  realGetProcAddress = reinterpret_cast<GetProcAddressFn>(realLookup);
  return std::string();
}

}  // namespace

std::string InstallSystemFakes() {
  // The static runs Install once and keeps its answer, failures included. A second run would find
  // the fakes in the slots and keep them as the originals, and FakeGetProcAddress would then call
  // itself without end.
  static const std::string result = Install();
  return result;
}

}  // namespace wintest
