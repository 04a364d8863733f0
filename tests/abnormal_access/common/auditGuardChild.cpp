// A process that starts the audit guard, says so on standard output and
// then waits to be killed: the agent's process dying while started.
#include <cstdio>

#include "abnormal_access/common/auditPolicyHandle.h"

int main() {
  auditPolicyHandle guard;
  const bool enabled = guard.EnableLogonAudit();
  std::printf("%s\n", enabled ? "enabled" : "failed");
  std::fflush(stdout);
  // Blocks until the test kills the process (or closes the pipe).
  while (std::getchar() != EOF) {
  }
  return 0;
}
