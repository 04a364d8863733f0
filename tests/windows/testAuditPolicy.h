// The audit policy of the Windows tests, kept in this process: the shipped
// bruteForce.dll looks the audit functions up with GetProcAddress, and its
// import of GetProcAddress is redirected (systemFakes.h) so that these
// answer for the Logon/Logoff category with the emulation's defaults. A
// test can take a function away (GetProcAddress then finds none) or make
// the next call of one fail.
#pragma once

#include "pal/win32.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace wintest {

// The eleven Logon/Logoff subcategories in the order the system lists them.
constexpr size_t kLogonSubcategories = 11;
using AuditSettings = std::vector<ULONG>;

class TestAuditPolicy {
 public:
  static TestAuditPolicy& Get();

  // The defaults (1 1 1 0 0 0 1 0 3 0 0), nothing missing, nothing counted.
  void Reset();
  void Set(const AuditSettings& settings);
  AuditSettings Settings();
  // Each AuditSetSystemPolicy call's AuditingInformation values, as passed.
  std::vector<AuditSettings> Writes();
  // GetProcAddress finds no function of this name.
  void Remove(const std::string& function);
  // The next call of the function fails (FALSE, last error `error`).
  void FailNext(const std::string& function, DWORD error);
  // Buffers handed out and not yet given back to AuditFree, and calls of
  // AuditFree with a pointer that is not one of them.
  size_t BuffersHeld();
  size_t BadFrees();

  // What the redirected GetProcAddress hands out for `name`: one of the
  // functions below, null for a removed one, or `real` for the rest.
  FARPROC Lookup(const char* name, bool* served);

  static BOOLEAN WINAPI AuditLookupCategoryGuidFromCategoryId(POLICY_AUDIT_EVENT_TYPE category,
                                                              GUID* guid);
  static BOOLEAN WINAPI AuditEnumerateSubCategories(const GUID* category, BOOLEAN all,
                                                    GUID** subcategories, PULONG count);
  static BOOLEAN WINAPI AuditQuerySystemPolicy(const GUID* subcategories, ULONG count,
                                               PAUDIT_POLICY_INFORMATION* policies);
  static BOOLEAN WINAPI AuditSetSystemPolicy(PCAUDIT_POLICY_INFORMATION policies, ULONG count);
  static VOID WINAPI AuditFree(PVOID buffer);

 private:
  TestAuditPolicy() { Reset(); }
  bool Failing(const char* function);
  void* Hand(size_t bytes);

  std::mutex mutex;
  AuditSettings settings;
  std::vector<AuditSettings> writes;
  std::set<std::string> removed;
  std::vector<std::pair<std::string, DWORD>> failures;
  std::set<void*> held;
  size_t badFrees = 0;
};

}  // namespace wintest
