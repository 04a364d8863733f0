// Makes the system audit every Logon/Logoff subcategory for success and
// failure while the plug-in runs, and puts the found settings back.
#pragma once

class auditPolicyHandle {
 public:
  auditPolicyHandle();
  ~auditPolicyHandle();
  auditPolicyHandle(const auditPolicyHandle&) = delete;
  auditPolicyHandle& operator=(const auditPolicyHandle&) = delete;

  bool EnableLogonAudit();
  bool RestoreLogonAudit();
};
