// bfhost: the reference agent host. Loads a plug-in module by path and
// drives it as the agent does.
#include <cstdio>
#include <cstring>
#include <exception>

#include "tools/bfhost/replayCommand.h"
#include "tools/bfhost/runCommand.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

// Subcommands by name; without one, the arguments are those of "run".
const Command kCommands[] = {
    {"run", bfhost::RunCommand},
    {"replay", bfhost::ReplayCommand},
};

int Dispatch(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "bfhost: no module given (bfhost --help shows the usage)\n");
    return bfhost::kExitUsage;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(bfhost::RunUsage(), stdout);
    std::fputs(bfhost::ReplayUsage(), stdout);
    return bfhost::kExitSuccess;
  }
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
  }
  return bfhost::RunCommand(argc - 1, argv + 1);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Dispatch(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bfhost: %s\n", e.what());
    return bfhost::kExitFailure;
  }
}
