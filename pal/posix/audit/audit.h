// The system audit-policy API (advapi32), declared from the public Win32
// documentation. The emulation keeps the policy in $WINSIM_ROOT/auditpol.csv
// and models the Logon/Logoff category with its eleven subcategories.
#pragma once

#include "pal/posix/base/base.h"

typedef BYTE BOOLEAN;
typedef ULONG* PULONG;
typedef void* PVOID;

// AuditingInformation flags. UNCHANGED (0) on a write leaves the
// subcategory as it is; NONE (4) switches its auditing off, after which a
// query reports 0.
#define POLICY_AUDIT_EVENT_UNCHANGED 0x00000000u
#define POLICY_AUDIT_EVENT_SUCCESS 0x00000001u
#define POLICY_AUDIT_EVENT_FAILURE 0x00000002u
#define POLICY_AUDIT_EVENT_NONE 0x00000004u

// Category identifiers, in the order of the system's audit category list.
enum POLICY_AUDIT_EVENT_TYPE {
  AuditCategorySystem = 0,
  AuditCategoryLogon = 1,
  AuditCategoryObjectAccess = 2,
  AuditCategoryPrivilegeUse = 3,
  AuditCategoryDetailedTracking = 4,
  AuditCategoryPolicyChange = 5,
  AuditCategoryAccountManagement = 6,
  AuditCategoryDirectoryServiceAccess = 7,
  AuditCategoryAccountLogon = 8
};
typedef POLICY_AUDIT_EVENT_TYPE* PPOLICY_AUDIT_EVENT_TYPE;

// One subcategory's setting: 36 bytes, entries contiguous in an array.
struct AUDIT_POLICY_INFORMATION {
  GUID AuditSubCategoryGuid;
  ULONG AuditingInformation;
  GUID AuditCategoryGuid;
};
typedef AUDIT_POLICY_INFORMATION* PAUDIT_POLICY_INFORMATION;
typedef const AUDIT_POLICY_INFORMATION* PCAUDIT_POLICY_INFORMATION;
static_assert(sizeof(AUDIT_POLICY_INFORMATION) == 36, "Windows layout");

// Every call below returns TRUE on success, FALSE on failure with the
// reason in GetLastError.

// The GUID of a category given its identifier. ERROR_INVALID_PARAMETER for
// an identifier outside the list or a null out pointer.
PAL_API BOOLEAN AuditLookupCategoryGuidFromCategoryId(POLICY_AUDIT_EVENT_TYPE auditCategoryId,
                                                      GUID* auditCategoryGuid);

// The subcategories of one category (or, with retrieveAll, of every
// category the system knows), as one array released with AuditFree.
// ERROR_INVALID_PARAMETER for null out pointers or an unknown category
// (retrieveAll FALSE); ERROR_NOT_SUPPORTED for a known category that the
// emulation does not model.
PAL_API BOOLEAN AuditEnumerateSubCategories(const GUID* auditCategoryGuid,
                                            BOOLEAN retrieveAllSubCategories,
                                            GUID** auditSubCategoriesArray, PULONG countReturned);

// The system settings of the given subcategories, in the same order, as one
// array released with AuditFree (*auditPolicy is left alone on failure).
// ERROR_INVALID_PARAMETER for null pointers, a count of 0 or an unknown
// subcategory.
PAL_API BOOLEAN AuditQuerySystemPolicy(const GUID* subCategoryGuids, ULONG policyCount,
                                       PAUDIT_POLICY_INFORMATION* auditPolicy);

// Applies every entry or none; AuditCategoryGuid is ignored. Needs
// SeSecurityPrivilege enabled on the process token, else
// ERROR_PRIVILEGE_NOT_HELD. ERROR_INVALID_PARAMETER for a null array, a
// count of 0, an unknown subcategory or flags other than the four above;
// ERROR_ACCESS_DENIED (or another file error) when auditpol.csv cannot be
// written, which then keeps the earlier policy whole.
PAL_API BOOLEAN AuditSetSystemPolicy(PCAUDIT_POLICY_INFORMATION auditPolicy, ULONG policyCount);

// Releases a buffer returned by the calls above; null is ignored.
PAL_API void AuditFree(PVOID buffer);
