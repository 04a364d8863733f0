// Makes the system audit every Logon/Logoff subcategory for success and
// failure while the plug-in runs, and puts the found settings back.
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
  ~auditPolicyHandle() = default;
  auditPolicyHandle(const auditPolicyHandle&) = delete;
  auditPolicyHandle& operator=(const auditPolicyHandle&) = delete;

  // True when every subcategory now audits success and failure (changed
  // now or already so); false when a step failed.
  bool EnableLogonAudit();
  // True when there was nothing to restore or the settings found by the
  // last EnableLogonAudit were written back.
  bool RestoreLogonAudit();

 private:
  template <typename T>
  using AuditBuffer = std::unique_ptr<T, AuditFreeDeleter>;

  bool ListSubCategories(const GUID& category);
  bool QuerySubCategoryPolicies();
  bool SaveOriginPolicies();
  bool WriteSubCategoryPolicies();

  bool auditChanged = false;
  AuditBuffer<GUID> subCategoryGuids;
  AuditBuffer<AUDIT_POLICY_INFORMATION> subCategoryPolicies;
  ULONG subCategoryCount = 0;
  std::unique_ptr<ULONG[]> originAuditPolicy;
  KernelHandle accessToken;
};
