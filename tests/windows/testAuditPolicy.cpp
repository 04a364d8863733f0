/*
 * Answers the audit-policy calls from a list of settings in memory, one for each Logon/Logoff
 * subcategory. Lookup hands out the static functions, which reach the one shared object through
 * Get and take its mutex; apart from AuditFree, they also let an armed failure answer first. The
 * GUIDs lead from one call to the next: the category id gives the category's GUID, that gives the
 * list of subcategories, and those are used to query or set. The list and the query results are
 * heap buffers that have to come back through AuditFree. The other methods let a test prepare the
 * state before a call and read it afterwards.
 */
#include "tests/windows/testAuditPolicy.h"

#include <cstring>

namespace wintest {

namespace {

// {69979849-797A-11D9-BED3-505054503030}
constexpr GUID kLogonCategory = {
    0x69979849, 0x797A, 0x11D9, {0xBE, 0xD3, 0x50, 0x50, 0x54, 0x50, 0x30, 0x30}};
// {0CCE92xx-69AE-11D9-BED3-505054503030}, in the order the system lists them.
constexpr DWORD kSubcategoryFirstFields[kLogonSubcategories] = {
    0x0CCE9215, 0x0CCE9216, 0x0CCE9217, 0x0CCE9218, 0x0CCE9219, 0x0CCE921A,
    0x0CCE921B, 0x0CCE921C, 0x0CCE9243, 0x0CCE9247, 0x0CCE9249};
// Logon, Logoff, Account Lockout, IPsec Main/Quick/Extended Mode, Special
// Logon, Other Logon/Logoff Events, Network Policy Server, User / Device
// Claims, Group Membership, as the emulation sets them by default.
const AuditSettings kDefaults = {1, 1, 1, 0, 0, 0, 1, 0, 3, 0, 0};
// POLICY_AUDIT_EVENT_NONE is 4, above success (1), failure (2) and both together (3), so 0 to 4
// pass the range check and 5 is refused.
constexpr ULONG kLargestSetting = POLICY_AUDIT_EVENT_NONE;

// Only the first field differs between the subcategories: index 3 gives
// 0CCE9218-69AE-11D9-BED3-505054503030. The index is not checked and must be below
// kLogonSubcategories.
GUID Subcategory(size_t index) {
  return GUID{kSubcategoryFirstFields[index],
              0x69AE,
              0x11D9,
              {0xBE, 0xD3, 0x50, 0x50, 0x54, 0x50, 0x30, 0x30}};
}

// The index of the subcategory, or kLogonSubcategories for another GUID.
size_t IndexOf(const GUID& subcategory) {
  for (size_t i = 0; i < kLogonSubcategories; ++i) {
    if (Subcategory(i) == subcategory) return i;
  }
  return kLogonSubcategories;
}

BOOLEAN Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The step through void (*)() keeps compilers that warn about casts between unlike function types
// quiet. The result must be cast back to the true signature before it is called.
template <typename Function>
FARPROC AsProc(Function function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

// The first call creates the object with the defaults, through the constructor's Reset; the
// language makes sure that concurrent first calls still create only one.
TestAuditPolicy& TestAuditPolicy::Get() {
  // Never destroyed: the module may still call in at exit.
  static TestAuditPolicy* policy = new TestAuditPolicy;
  return *policy;
}

// Buffers still held survive a reset: BuffersHeld goes on counting them, and a later AuditFree of
// one is a proper free, not a bad one.
void TestAuditPolicy::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  settings = kDefaults;
  writes.clear();
  removed.clear();
  failures.clear();
  badFrees = 0;
}

// The length is not checked. Queries index the list by subcategory, so it needs
// kLogonSubcategories entries in the order of kSubcategoryFirstFields. Values are stored raw, so a
// 4 is reported as 4 here, while AuditSetSystemPolicy would turn it into 0.
void TestAuditPolicy::Set(const AuditSettings& values) {
  std::lock_guard<std::mutex> lock(mutex);
  settings = values;
}

AuditSettings TestAuditPolicy::Settings() {
  std::lock_guard<std::mutex> lock(mutex);
  return settings;
}

std::vector<AuditSettings> TestAuditPolicy::Writes() {
  std::lock_guard<std::mutex> lock(mutex);
  return writes;
}

// Works on later lookups only: a pointer handed out before stays usable. The name stays removed
// until Reset.
void TestAuditPolicy::Remove(const std::string& function) {
  std::lock_guard<std::mutex> lock(mutex);
  removed.insert(function);
}

// Failures of one function queue up: armed with error 5 and then 8, its next call fails with 5 and
// the one after with 8.
void TestAuditPolicy::FailNext(const std::string& function, DWORD error) {
  std::lock_guard<std::mutex> lock(mutex);
  failures.emplace_back(function, error);
}

size_t TestAuditPolicy::BuffersHeld() {
  std::lock_guard<std::mutex> lock(mutex);
  return held.size();
}

size_t TestAuditPolicy::BadFrees() {
  std::lock_guard<std::mutex> lock(mutex);
  return badFrees;
}

// A name outside the table leaves *served false, so the caller can tell it from a removed
// function, which also gives null but with *served true. The name must be a real string: strcmp
// would follow an ordinal, which GetProcAddress also accepts, as a pointer.
FARPROC TestAuditPolicy::Lookup(const char* name, bool* served) {
  struct Entry {
    const char* name;
    FARPROC function;
  };
  const Entry entries[] = {
      {"AuditLookupCategoryGuidFromCategoryId", AsProc(&AuditLookupCategoryGuidFromCategoryId)},
      {"AuditEnumerateSubCategories", AsProc(&AuditEnumerateSubCategories)},
      {"AuditQuerySystemPolicy", AsProc(&AuditQuerySystemPolicy)},
      {"AuditSetSystemPolicy", AsProc(&AuditSetSystemPolicy)},
      {"AuditFree", AsProc(&AuditFree)},
  };
  *served = false;
  for (const Entry& entry : entries) {
    if (std::strcmp(entry.name, name) != 0) continue;
    *served = true;
    std::lock_guard<std::mutex> lock(mutex);
    if (removed.count(name) != 0) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return entry.function;
  }
  return nullptr;
}

// With the lock held.
bool TestAuditPolicy::Failing(const char* function) {
  // The oldest entry for the function is used up, so one armed failure spoils one call; entries
  // for other functions keep their place.
  for (auto failure = failures.begin(); failure != failures.end(); ++failure) {
    if (failure->first != function) continue;
    // Copied before the erase, which ends the life of the entry and makes the iterator invalid.
    const DWORD error = failure->second;
    failures.erase(failure);
    SetLastError(error);
    return true;
  }
  return false;
}

// With the lock held: a buffer only AuditFree may give back.
void* TestAuditPolicy::Hand(size_t bytes) {
  // The recorded address is what lets AuditFree tell its own buffers from others. A failed
  // allocation records nothing and gives null, which the callers report as
  // ERROR_NOT_ENOUGH_MEMORY.
  void* buffer = HeapAlloc(GetProcessHeap(), 0, bytes);
  if (buffer != nullptr) held.insert(buffer);
  return buffer;
}

BOOLEAN WINAPI TestAuditPolicy::AuditLookupCategoryGuidFromCategoryId(
    POLICY_AUDIT_EVENT_TYPE category, GUID* guid) {
  TestAuditPolicy& self = Get();
  std::lock_guard<std::mutex> lock(self.mutex);
  // __func__ is the bare name without the class, so it matches the name a test passes to FailNext.
  if (self.Failing(__func__)) return FALSE;
  if (guid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Only the category the plug-in asks for is known here.
  if (category != AuditCategoryLogon) return Fail(ERROR_INVALID_PARAMETER);
  *guid = kLogonCategory;
  return TRUE;
}

BOOLEAN WINAPI TestAuditPolicy::AuditEnumerateSubCategories(const GUID* category, BOOLEAN all,
                                                            GUID** subcategories, PULONG count) {
  TestAuditPolicy& self = Get();
  std::lock_guard<std::mutex> lock(self.mutex);
  if (self.Failing(__func__)) return FALSE;
  if (subcategories == nullptr || count == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (all || category == nullptr || *category != kLogonCategory) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  auto* list = static_cast<GUID*>(self.Hand(sizeof(GUID) * kLogonSubcategories));
  if (list == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  for (size_t i = 0; i < kLogonSubcategories; ++i) list[i] = Subcategory(i);
  *subcategories = list;
  *count = kLogonSubcategories;
  return TRUE;
}

BOOLEAN WINAPI TestAuditPolicy::AuditQuerySystemPolicy(const GUID* subcategories, ULONG count,
                                                       PAUDIT_POLICY_INFORMATION* policies) {
  TestAuditPolicy& self = Get();
  std::lock_guard<std::mutex> lock(self.mutex);
  if (self.Failing(__func__)) return FALSE;
  if (subcategories == nullptr || policies == nullptr || count == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Every GUID is checked before a buffer is made, so a refused query leaves nothing held and
  // *policies untouched.
  for (ULONG i = 0; i < count; ++i) {
    if (IndexOf(subcategories[i]) == kLogonSubcategories) return Fail(ERROR_INVALID_PARAMETER);
  }
  auto* answer =
      static_cast<AUDIT_POLICY_INFORMATION*>(self.Hand(sizeof(AUDIT_POLICY_INFORMATION) * count));
  if (answer == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // The answers keep the order of the request, repeats included.
  for (ULONG i = 0; i < count; ++i) {
    answer[i].AuditSubCategoryGuid = subcategories[i];
    answer[i].AuditingInformation = self.settings[IndexOf(subcategories[i])];
    answer[i].AuditCategoryGuid = kLogonCategory;
  }
  *policies = answer;
  return TRUE;
}

// All entries or none; 0 leaves a subcategory as it is and 4 switches it
// off, which later queries report as 0. The privilege the system demands
// is not checked here: Wine's token says nothing useful about it.
BOOLEAN WINAPI TestAuditPolicy::AuditSetSystemPolicy(PCAUDIT_POLICY_INFORMATION policies,
                                                     ULONG count) {
  TestAuditPolicy& self = Get();
  std::lock_guard<std::mutex> lock(self.mutex);
  if (policies == nullptr || count == 0) return Fail(ERROR_INVALID_PARAMETER);
  // Recorded before the armed failure and the checks below, so Writes also shows calls that were
  // refused, with a 4 still as 4.
  AuditSettings passed;
  for (ULONG i = 0; i < count; ++i) passed.push_back(policies[i].AuditingInformation);
  self.writes.push_back(passed);
  if (self.Failing(__func__)) return FALSE;
  // The whole list is checked before anything is stored: a valid first entry followed by a value
  // of 5 changes neither.
  for (ULONG i = 0; i < count; ++i) {
    if (IndexOf(policies[i].AuditSubCategoryGuid) == kLogonSubcategories ||
        policies[i].AuditingInformation > kLargestSetting) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
  }
  // Applied in order, so for a repeated subcategory the last value other than 0 counts: 3 then 0
  // leaves 3, 3 then 4 leaves 0.
  for (ULONG i = 0; i < count; ++i) {
    const ULONG value = policies[i].AuditingInformation;
    if (value == POLICY_AUDIT_EVENT_UNCHANGED) continue;
    self.settings[IndexOf(policies[i].AuditSubCategoryGuid)] =
        value == POLICY_AUDIT_EVENT_NONE ? 0 : value;
  }
  return TRUE;
}

VOID WINAPI TestAuditPolicy::AuditFree(PVOID buffer) {
  TestAuditPolicy& self = Get();
  std::lock_guard<std::mutex> lock(self.mutex);
  if (buffer == nullptr) return;
  // The erase tests and forgets the pointer in one step, so a second free of the same buffer is
  // counted instead of reaching HeapFree.
  if (self.held.erase(buffer) == 0) {
    ++self.badFrees;
    return;
  }
  HeapFree(GetProcessHeap(), 0, buffer);
}

}  // namespace wintest
