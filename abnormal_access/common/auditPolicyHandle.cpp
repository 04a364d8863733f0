#include "abnormal_access/common/auditPolicyHandle.h"

#include <new>

#include "abnormal_access/common/bfLog.h"

namespace {

constexpr DWORD kTokenAccess = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
constexpr ULONG kSuccessAndFailure = POLICY_AUDIT_EVENT_SUCCESS | POLICY_AUDIT_EVENT_FAILURE;
// advapi32 is loaded for as long as this module (we import from it), and it
// brings sechost where the audit calls live on current Windows; so a
// handle without a reference of our own stays valid.
const WCHAR* const kAuditModules[] = {W("advapi32.dll"), W("sechost.dll")};

// The audit interface is looked up at run time: Wine and some editions lack
// it, and a missing function must fail only the step that needs it.
template <typename Function>
bool FindAuditFunction(const char* name, Function* function) {
  for (const WCHAR* moduleName : kAuditModules) {
    HMODULE module = GetModuleHandleW(moduleName);
    if (module == nullptr) continue;
    FARPROC proc = GetProcAddress(module, name);
    if (proc == nullptr) continue;
    // Through void(*)(): the one cast the compiler accepts as deliberate.
    *function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
    return true;
  }
  return false;
}

HANDLE OpenOwnToken() {
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), kTokenAccess, TRUE, &token)) return token;
  if (GetLastError() != ERROR_NO_TOKEN) return nullptr;
  token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), kTokenAccess, &token)) return token;
  return nullptr;
}

// Best effort: without the privilege the write fails later and says so.
void EnableSecurityPrivilege(HANDLE token) {
  if (token == nullptr) return;
  TOKEN_PRIVILEGES privileges{};
  if (!LookupPrivilegeValueW(nullptr, W("SeSecurityPrivilege"), &privileges.Privileges[0].Luid)) {
    return;
  }
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
}

bool LookupLogonCategory(GUID* category) {
  decltype(&AuditLookupCategoryGuidFromCategoryId) lookup = nullptr;
  if (!FindAuditFunction("AuditLookupCategoryGuidFromCategoryId", &lookup)) return false;
  return lookup(AuditCategoryLogon, category) != FALSE;
}

}  // namespace

auditPolicyHandle::auditPolicyHandle() : accessToken(OpenOwnToken()) {}

bool auditPolicyHandle::EnableLogonAudit() {
  EnableSecurityPrivilege(accessToken.Get());
  GUID category{};
  if (!LookupLogonCategory(&category)) {
    BF_LOG_INFO("Get AuditCategoryLogon GUID failed!");
    return false;
  }
  if (!ListSubCategories(category)) {
    BF_LOG_INFO("Get subCategory failed!");
    return false;
  }
  if (!QuerySubCategoryPolicies()) {
    BF_LOG_INFO("Get subCategory setting failed!");
    return false;
  }
  if (!SaveOriginPolicies()) {
    BF_LOG_INFO("Alloc originAuditPolicy memory failed!");
    return false;
  }
  for (ULONG i = 0; i < subCategoryCount; ++i) {
    AUDIT_POLICY_INFORMATION& entry = subCategoryPolicies.get()[i];
    originAuditPolicy[i] = entry.AuditingInformation;
    if (entry.AuditingInformation == kSuccessAndFailure) continue;
    auditChanged = true;
    entry.AuditingInformation = kSuccessAndFailure;
  }
  if (!auditChanged) {
    BF_LOG_INFO("Audit policy is already opened, no need to change.");
    return true;
  }
  if (!WriteSubCategoryPolicies()) {
    BF_LOG_INFO("Set audit policy failed!");
    return false;
  }
  return true;
}

bool auditPolicyHandle::RestoreLogonAudit() {
  if (!auditChanged) return true;
  // Both are present whenever auditChanged is, unless a later start found
  // a list of another length; then there is nothing that fits to write.
  if (!subCategoryPolicies || !originAuditPolicy) {
    BF_LOG_INFO("Restore Logon AuditPolicy failed!");
    return false;
  }
  for (ULONG i = 0; i < subCategoryCount; ++i) {
    // 0 in a write means "leave as is"; switching auditing off takes NONE.
    ULONG saved = originAuditPolicy[i];
    subCategoryPolicies.get()[i].AuditingInformation =
        saved == POLICY_AUDIT_EVENT_UNCHANGED ? POLICY_AUDIT_EVENT_NONE : saved;
  }
  if (!WriteSubCategoryPolicies()) {
    BF_LOG_INFO("Restore Logon AuditPolicy failed!");
    return false;
  }
  return true;
}

bool auditPolicyHandle::ListSubCategories(const GUID& category) {
  AuditFreeDeleter::Function release = nullptr;
  decltype(&AuditEnumerateSubCategories) enumerate = nullptr;
  if (!FindAuditFunction("AuditFree", &release)) return false;
  if (!FindAuditFunction("AuditEnumerateSubCategories", &enumerate)) return false;
  GUID* guids = nullptr;
  ULONG count = 0;
  if (!enumerate(&category, FALSE, &guids, &count)) return false;
  if (count != subCategoryCount) {
    // What an earlier start saved belongs to a list of another length.
    subCategoryPolicies.reset();
    originAuditPolicy.reset();
  }
  subCategoryGuids = AuditBuffer<GUID>(guids, AuditFreeDeleter{release});
  subCategoryCount = count;
  return true;
}

bool auditPolicyHandle::QuerySubCategoryPolicies() {
  AuditFreeDeleter::Function release = nullptr;
  decltype(&AuditQuerySystemPolicy) query = nullptr;
  if (!FindAuditFunction("AuditFree", &release)) return false;
  if (!FindAuditFunction("AuditQuerySystemPolicy", &query)) return false;
  PAUDIT_POLICY_INFORMATION policies = nullptr;
  if (!query(subCategoryGuids.get(), subCategoryCount, &policies)) return false;
  subCategoryPolicies = AuditBuffer<AUDIT_POLICY_INFORMATION>(policies, AuditFreeDeleter{release});
  return true;
}

bool auditPolicyHandle::SaveOriginPolicies() {
  std::unique_ptr<ULONG[]> saved(new (std::nothrow) ULONG[subCategoryCount]());
  if (!saved) return false;
  originAuditPolicy = std::move(saved);
  return true;
}

bool auditPolicyHandle::WriteSubCategoryPolicies() {
  decltype(&AuditSetSystemPolicy) write = nullptr;
  if (!FindAuditFunction("AuditSetSystemPolicy", &write)) return false;
  return write(subCategoryPolicies.get(), subCategoryCount) != FALSE;
}
