#include "abnormal_access/common/auditPolicyHandle.h"

// Placeholder until the audit guard lands.
auditPolicyHandle::auditPolicyHandle() = default;
auditPolicyHandle::~auditPolicyHandle() = default;
bool auditPolicyHandle::EnableLogonAudit() { return true; }
bool auditPolicyHandle::RestoreLogonAudit() { return true; }
