// bfhost: the reference agent host. Loads a plug-in module by path and
// drives it as the agent does.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tools/bfhost/replayCommand.h"
#include "tools/bfhost/runCommand.h"
#include "tools/common/toolVersion.h"

namespace {

// The value run returns becomes the exit code of the process.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);  // the arguments after the command's name
  const char* summary;
};

// Subcommands by name; without one, the arguments are those of "run".
const Command kCommands[] = {
    {"run", bfhost::RunCommand, "load a module and run its plug-in (the default)"},
    {"replay", bfhost::ReplayCommand, "run the plug-in over exported Security logs (.evtx, .evt, folders)"},
};

// Ends at the "Commands:" heading because Overview prints the rows of kCommands right after it.
const char kOverview[] =
    "bfhost: the reference agent host for the brute-force detection plug-in.\n"
    "\n"
    "Usage:\n"
    "  bfhost [run] MODULE [options]        run the plug-in of MODULE (the default command)\n"
    "  bfhost replay FILE|DIR... [options]  replay exported Security logs\n"
    "  bfhost help [COMMAND]                show the help of bfhost or of COMMAND\n"
    "  bfhost --version                     show the version\n"
    "\n"
    "Commands:\n";

// Compares the exact, case-sensitive name. Null is no error in itself: Dispatch then takes the
// word as a module path, while Help reports it.
const Command* Find(const char* name) {
  for (const Command& command : kCommands) {
    if (std::strcmp(name, command.name) == 0) return &command;
  }
  return nullptr;
}

bool IsHelp(const char* word) { return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0; }

// The command's own --help.
int CommandHelp(const Command& command) {
  // A writable array, since argv holds char* and a string literal is const. The closing null
  // follows the convention of main's own argv.
  char help[] = "--help";
  char* argv[] = {help, nullptr};
  return command.run(1, argv);
}

int Overview() {
  std::fputs(kOverview, stdout);
  for (const Command& command : kCommands) std::printf("  %-8s %s\n", command.name, command.summary);
  std::printf("\nThe options of run:\n\n");
  std::fputs(bfhost::RunUsage(), stdout);
  return bfhost::kExitSuccess;
}

int Help(int argc, char** argv) {
  // Plain "bfhost help" shows the same text as "bfhost --help"; words after the command's name are
  // ignored.
  if (argc < 1) return Overview();
  const Command* command = Find(argv[0]);
  if (command == nullptr) {
    // The names in this message are written by hand, so a new entry in kCommands has to be added
    // here too.
    std::fprintf(stderr, "bfhost: help: no command '%s' (the commands: run, replay)\n", argv[0]);
    return bfhost::kExitUsage;
  }
  return CommandHelp(*command);
}

int Dispatch(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "bfhost: no module given (bfhost --help shows the usage)\n");
    return bfhost::kExitUsage;
  }
  if (IsHelp(argv[1])) return Overview();
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", tooltext::VersionText("bfhost").c_str());
    return bfhost::kExitSuccess;
  }
  if (std::strcmp(argv[1], "help") == 0) return Help(argc - 2, argv + 2);
  if (const Command* command = Find(argv[1])) return command->run(argc - 2, argv + 2);
  return bfhost::RunCommand(argc - 1, argv + 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Catching here ensures that the stack is unwound, so destructors run before the process ends
  // with a one-line message and the failure code.
  try {
    return Dispatch(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bfhost: %s\n", e.what());
    return bfhost::kExitFailure;
  }
}
