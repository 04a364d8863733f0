// bfhost replay where there is no emulated system to replay on (Windows
// builds, which use the real event log).
#include <cstdio>

#include "tools/bfhost/replayCommand.h"
#include "tools/bfhost/runCommand.h"

namespace bfhost {

const char* ReplayUsage() {
  return "  (bfhost replay FILE.evtx needs the emulated system of a POSIX build)\n";
}

int ReplayCommand(int /*argc*/, char** /*argv*/) {
  std::fprintf(stderr, "bfhost: replay needs the emulated system of a POSIX build\n");
  return kExitFailure;
}

}  // namespace bfhost
