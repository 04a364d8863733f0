/*
 * Answers the audit-policy calls from a catalog of GUIDs and a stored array of settings. Each call
 * checks its arguments first, then reads or updates the store, and reports through Fail or
 * Succeed, which set the last error along with the return value. A subcategory's catalog index is
 * also its slot in the settings, so GUIDs are checked before an index is used. Arrays handed out
 * belong to the caller until AuditFree.
 */
#include "pal/posix/audit/audit.h"

#include <cstdlib>

#include "pal/posix/audit/auditCatalog.h"
#include "pal/posix/audit/auditStore.h"
#include "pal/posix/token/tokenState.h"
#include "pal/posix/base/exportGuard.h"

namespace {

// The three flags combine to 7, so a value of 8 is refused by ValidEntries, while 0 passes as
// "unchanged".
constexpr DWORD kKnownFlags =
    POLICY_AUDIT_EVENT_SUCCESS | POLICY_AUDIT_EVENT_FAILURE | POLICY_AUDIT_EVENT_NONE;

BOOLEAN Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOLEAN Succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

bool IsKnownCategory(const GUID& guid) {
  for (const GUID& known : pal::audit::CategoryGuids()) {
    if (known == guid) return true;
  }
  return false;
}

// Buffers handed out here are released by AuditFree.
template <typename T>
T* AllocateArray(size_t count) {
  // calloc matches the std::free in AuditFree; memory from new would not.
  return static_cast<T*>(std::calloc(count, sizeof(T)));
}

// Callers run this first because FindSubcategory returns a negative number for an unknown GUID,
// which would become a huge index once cast to size_t.
bool AllKnownSubcategories(const GUID* guids, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    if (pal::audit::FindSubcategory(guids[i]) < 0) return false;
  }
  return true;
}

// The whole array is checked before any setting changes, so one bad entry refuses the call with
// nothing applied.
bool ValidEntries(PCAUDIT_POLICY_INFORMATION policy, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    if (pal::audit::FindSubcategory(policy[i].AuditSubCategoryGuid) < 0) return false;
    if ((policy[i].AuditingInformation & ~kKnownFlags) != 0) return false;
  }
  return true;
}

// 0 leaves a subcategory alone; otherwise the success and failure bits are
// the new setting, so NONE (alone or with them) clears what was there.
void ApplyEntries(PCAUDIT_POLICY_INFORMATION policy, ULONG count, pal::audit::Settings& settings) {
  for (ULONG i = 0; i < count; ++i) {
    DWORD value = policy[i].AuditingInformation;
    if (value == POLICY_AUDIT_EVENT_UNCHANGED) continue;
    size_t index = static_cast<size_t>(pal::audit::FindSubcategory(policy[i].AuditSubCategoryGuid));
    // SUCCESS with NONE (5) stores 1, and NONE alone (4) stores 0. Entries replace rather than
    // merge: if a subcategory appears twice, first with 1 and then with 2, it ends at 2, not 3.
    settings[index] = value & pal::audit::kSettingMask;
  }
}

}  // namespace

PAL_API BOOLEAN AuditLookupCategoryGuidFromCategoryId(POLICY_AUDIT_EVENT_TYPE auditCategoryId,
                                                      GUID* auditCategoryGuid) {
  const char* const name = "AuditLookupCategoryGuidFromCategoryId";
  // Any 32-bit value may come in: taken as the integer it is, never loaded
  // again as the enumeration (whose range it may lie outside).
  const int64_t id = static_cast<int64_t>(auditCategoryId);
  return pal::GuardedCall(name, BOOLEAN{FALSE}, [&]() -> BOOLEAN {
    const auto& categories = pal::audit::CategoryGuids();
    // A negative id turns into a huge index here, but the id < 0 test below refuses it before the
    // index is used.
    const auto index = static_cast<size_t>(id);
    if (auditCategoryGuid == nullptr || id < 0 || index >= categories.size()) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    *auditCategoryGuid = categories[index];
    return Succeed();
  });
}

// The emulation models one category, so retrieveAll lists the same eleven.
PAL_API BOOLEAN AuditEnumerateSubCategories(const GUID* auditCategoryGuid,
                                            BOOLEAN retrieveAllSubCategories,
                                            GUID** auditSubCategoriesArray, PULONG countReturned) {
  return pal::GuardedCall("AuditEnumerateSubCategories", BOOLEAN{FALSE}, [&]() -> BOOLEAN {
    if (auditSubCategoriesArray == nullptr || countReturned == nullptr) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    // With retrieveAll set, the category pointer is never looked at, so null is accepted there.
    if (!retrieveAllSubCategories) {
      if (auditCategoryGuid == nullptr || !IsKnownCategory(*auditCategoryGuid)) {
        return Fail(ERROR_INVALID_PARAMETER);
      }
      // Comes after the IsKnownCategory test, so an unknown GUID is an invalid parameter and only
      // a known category other than logon is "not supported".
      if (*auditCategoryGuid != pal::audit::LogonCategoryGuid()) return Fail(ERROR_NOT_SUPPORTED);
    }
    const auto& table = pal::audit::LogonSubcategories();
    GUID* guids = AllocateArray<GUID>(table.size());
    // The out parameters are written only after this point, so a failed call leaves both as the
    // caller had them.
    if (guids == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    for (size_t i = 0; i < table.size(); ++i) guids[i] = table[i].guid;
    *auditSubCategoriesArray = guids;
    *countReturned = static_cast<ULONG>(table.size());
    return Succeed();
  });
}

PAL_API BOOLEAN AuditQuerySystemPolicy(const GUID* subCategoryGuids, ULONG policyCount,
                                       PAUDIT_POLICY_INFORMATION* auditPolicy) {
  return pal::GuardedCall("AuditQuerySystemPolicy", BOOLEAN{FALSE}, [&]() -> BOOLEAN {
    if (subCategoryGuids == nullptr || policyCount == 0 || auditPolicy == nullptr) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    // One unknown GUID refuses the whole query, before the store is read or anything is allocated.
    if (!AllKnownSubcategories(subCategoryGuids, policyCount)) return Fail(ERROR_INVALID_PARAMETER);
    pal::audit::Settings settings{};
    DWORD error = 0;
    if (!pal::audit::ReadSettings(&settings, &error)) return Fail(error);
    AUDIT_POLICY_INFORMATION* entries = AllocateArray<AUDIT_POLICY_INFORMATION>(policyCount);
    if (entries == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // Entry i answers GUID i, so a GUID asked for twice gets two entries with the same setting.
    for (ULONG i = 0; i < policyCount; ++i) {
      size_t index = static_cast<size_t>(pal::audit::FindSubcategory(subCategoryGuids[i]));
      entries[i].AuditSubCategoryGuid = subCategoryGuids[i];
      entries[i].AuditingInformation = settings[index];
      entries[i].AuditCategoryGuid = pal::audit::LogonCategoryGuid();
    }
    *auditPolicy = entries;
    return Succeed();
  });
}

PAL_API BOOLEAN AuditSetSystemPolicy(PCAUDIT_POLICY_INFORMATION auditPolicy, ULONG policyCount) {
  return pal::GuardedCall("AuditSetSystemPolicy", BOOLEAN{FALSE}, [&]() -> BOOLEAN {
    if (auditPolicy == nullptr || policyCount == 0) return Fail(ERROR_INVALID_PARAMETER);
    // Checked before the entries, so a caller without the privilege gets ERROR_PRIVILEGE_NOT_HELD
    // even when an entry is also invalid.
    if (!pal::ProcessPrivilegeEnabled(u"SeSecurityPrivilege")) return Fail(ERROR_PRIVILEGE_NOT_HELD);
    if (!ValidEntries(auditPolicy, policyCount)) return Fail(ERROR_INVALID_PARAMETER);
    // UpdateSettings receives the edit as a callback on the settings array, so subcategories that
    // no entry names keep their values.
    auto change = [&](pal::audit::Settings& settings) {
      ApplyEntries(auditPolicy, policyCount, settings);
    };
    DWORD error = 0;
    if (!pal::audit::UpdateSettings(change, &error)) return Fail(error);
    return Succeed();
  });
}

PAL_API void AuditFree(PVOID buffer) {
  pal::GuardedVoidCall("AuditFree", [&] { std::free(buffer); });  // counted only: cannot fail
}
