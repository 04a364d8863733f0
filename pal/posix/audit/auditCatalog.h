// What the emulated audit policy knows: the category list and the
// Logon/Logoff subcategories with Windows' default settings. Internal to pal/.
#pragma once

#include <array>
#include <cstddef>

#include "pal/posix/audit/audit.h"

namespace pal {
namespace audit {

constexpr size_t kSubcategoryCount = 11;
constexpr size_t kCategoryCount = 9;
constexpr DWORD kSettingMask = POLICY_AUDIT_EVENT_SUCCESS | POLICY_AUDIT_EVENT_FAILURE;

struct Subcategory {
  GUID guid;
  const char* name;  // as auditpol /get shows it; the backup CSV adds "Audit "
  DWORD defaultSetting;
};

// Indexed by POLICY_AUDIT_EVENT_TYPE.
const std::array<GUID, kCategoryCount>& CategoryGuids();
const GUID& LogonCategoryGuid();

// In the order AuditEnumerateSubCategories lists them.
const std::array<Subcategory, kSubcategoryCount>& LogonSubcategories();

// Index into LogonSubcategories(), or -1.
int FindSubcategory(const GUID& guid);

}  // namespace audit
}  // namespace pal
