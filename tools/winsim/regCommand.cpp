#include <cstdio>

#include "tools/winsim/commands.h"

// Placeholder until this command lands.
int RunRegCommand(int, char**) {
  std::fprintf(stderr, "winsim: reg is not available yet\n");
  return 1;
}
