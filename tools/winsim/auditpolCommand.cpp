#include <cstdio>

#include "tools/winsim/commands.h"

// Placeholder until this command lands.
int RunAuditpolCommand(int, char**) {
  std::fprintf(stderr, "winsim: auditpol is not available yet\n");
  return 1;
}
