/*
 * Holds the fixed tables behind the emulated audit policy and finds a subcategory's place in them
 * from its GUID. The GUIDs are put together at compile time from Data1 and a Data2 chosen by kind.
 * Both tables are function-local statics, built on first use and handed out by const reference. A
 * row's position serves as the subcategory's index in the CSV code's settings too, so both sides
 * depend on the same order.
 */
#include "pal/posix/audit/auditCatalog.h"

namespace pal {
namespace audit {
namespace {

// Every category and Logon/Logoff subcategory GUID ends the same way.
constexpr uint8_t kCategoryTail[8] = {0xBE, 0xD3, 0x50, 0x50, 0x54, 0x50, 0x30, 0x30};

// The GUIDs of the categories and of the subcategories differ in Data2 only.
constexpr GUID AuditGuid(uint32_t data1, uint16_t data2) {
  // For example, 0x0CCE9215 with 0x69AE gives 0cce9215-69ae-11d9-bed3-505054503030.
  return GUID{data1,
              data2,
              0x11D9,
              {kCategoryTail[0], kCategoryTail[1], kCategoryTail[2], kCategoryTail[3],
               kCategoryTail[4], kCategoryTail[5], kCategoryTail[6], kCategoryTail[7]}};
}

constexpr GUID CategoryGuid(uint32_t data1) { return AuditGuid(data1, 0x797A); }
constexpr GUID SubcategoryGuid(uint32_t data1) { return AuditGuid(data1, 0x69AE); }

constexpr DWORD kNone = 0;
constexpr DWORD kSuccess = POLICY_AUDIT_EVENT_SUCCESS;
constexpr DWORD kBoth = POLICY_AUDIT_EVENT_SUCCESS | POLICY_AUDIT_EVENT_FAILURE;

}  // namespace

const std::array<GUID, kCategoryCount>& CategoryGuids() {
  static const std::array<GUID, kCategoryCount> guids = {
      CategoryGuid(0x69979848), CategoryGuid(0x69979849), CategoryGuid(0x6997984A),
      CategoryGuid(0x6997984B), CategoryGuid(0x6997984C), CategoryGuid(0x6997984D),
      CategoryGuid(0x6997984E), CategoryGuid(0x6997984F), CategoryGuid(0x69979850)};
  return guids;
}

const GUID& LogonCategoryGuid() { return CategoryGuids()[AuditCategoryLogon]; }

// The Data1 values jump from 0x0CCE921C to 0x0CCE9243, so an index cannot be computed from a GUID
// and has to be searched for.
const std::array<Subcategory, kSubcategoryCount>& LogonSubcategories() {
  static const std::array<Subcategory, kSubcategoryCount> table = {{
      {SubcategoryGuid(0x0CCE9215), "Logon", kSuccess},
      {SubcategoryGuid(0x0CCE9216), "Logoff", kSuccess},
      {SubcategoryGuid(0x0CCE9217), "Account Lockout", kSuccess},
      {SubcategoryGuid(0x0CCE9218), "IPsec Main Mode", kNone},
      {SubcategoryGuid(0x0CCE9219), "IPsec Quick Mode", kNone},
      {SubcategoryGuid(0x0CCE921A), "IPsec Extended Mode", kNone},
      {SubcategoryGuid(0x0CCE921B), "Special Logon", kSuccess},
      {SubcategoryGuid(0x0CCE921C), "Other Logon/Logoff Events", kNone},
      {SubcategoryGuid(0x0CCE9243), "Network Policy Server", kBoth},
      {SubcategoryGuid(0x0CCE9247), "User / Device Claims", kNone},
      {SubcategoryGuid(0x0CCE9249), "Group Membership", kNone},
  }};
  return table;
}

// Compares whole GUIDs, so a category's GUID gives -1 as well. Callers must test for -1 before
// using the result as an array index.
int FindSubcategory(const GUID& guid) {
  const auto& table = LogonSubcategories();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].guid == guid) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace audit
}  // namespace pal
