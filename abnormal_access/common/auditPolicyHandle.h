// Makes the system audit every Logon/Logoff subcategory for success and
// failure while the plug-in runs, and puts the found settings back.
//
// The found settings are also kept on disk, in "bruteForce.audit" beside
// the diagnostic log, from before the first change until they are back, so
// a start after the process was killed restores the machine's own settings
// instead of the ones the dead process left. The file is UTF-8 text, one
// item a line, each line ended by LF:
//   bruteForce audit settings 1
//   {0cce9215-69ae-11d9-bed3-505054503030} 1
//   ...
// the first line names the format, each other line one subcategory: its
// GUID in braces (lower-case hex) and, after one space, the setting found
// at start as a decimal number (POLICY_AUDIT_EVENT_* bits: 0 none given,
// 1 success, 2 failure, 3 both, 4 none). A file that does not follow this
// is ignored.
#pragma once

#include <memory>

#include "abnormal_access/common/scopedHandle.h"
#include "pal/win32.h"

// Buffers of the audit interface go back through its own AuditFree, the one
// found when the buffer was obtained.
struct AuditFreeDeleter {
  using Function = decltype(&AuditFree);
  Function release = nullptr;
  void operator()(void* buffer) const {
    if (release != nullptr) release(buffer);
  }
};

class auditPolicyHandle {
 public:
  auditPolicyHandle();
  ~auditPolicyHandle();
  auditPolicyHandle(const auditPolicyHandle&) = delete;
  auditPolicyHandle& operator=(const auditPolicyHandle&) = delete;

  // True when every subcategory now audits success and failure (changed
  // now or already so); false when a step failed.
  bool EnableLogonAudit();
  // True when there was nothing to restore or the settings found by the
  // last EnableLogonAudit (or kept on disk by an earlier, killed process)
  // were written back.
  bool RestoreLogonAudit();

 private:
  template <typename T>
  using AuditBuffer = std::unique_ptr<T, AuditFreeDeleter>;

  bool ListSubCategories(const GUID& category);
  bool QuerySubCategoryPolicies();
  bool SaveOriginPolicies();
  bool WriteSubCategoryPolicies();
  bool TakeKeptSettings();
  void KeepSettings();
  void DropKeptSettings();

  bool auditChanged = false;
  AuditBuffer<GUID> subCategoryGuids;
  AuditBuffer<AUDIT_POLICY_INFORMATION> subCategoryPolicies;
  ULONG subCategoryCount = 0;
  std::unique_ptr<ULONG[]> originAuditPolicy;
  KernelHandle accessToken;
};
