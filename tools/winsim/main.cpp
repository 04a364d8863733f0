// winsim: works on the emulated Windows state under $WINSIM_ROOT.
#include <exception>
#include <cstdio>

#include "tools/common/cliSupport.h"
#include "tools/winsim/commands.h"
#include "tools/winsim/options.h"

namespace {

const char kDescription[] =
    "Works on the emulated Windows state of a Linux build, which the plug-in and\n"
    "bfhost read and change: the event logs, the audit policy, the registry.\n";

// The exit codes listed here are kExitOk, kExitFailed and kExitUsage in options.h; change both
// together.
const char kFooter[] =
    "Each command has its own --help (winsim logon-fail --help).\n"
    "\n"
    "Environment:\n"
    "  WINSIM_ROOT  the folder of the emulated state (default\n"
    "               $XDG_STATE_HOME/winsim, else ~/.local/state/winsim)\n"
    "\n"
    "Files under WINSIM_ROOT:\n"
    "  eventlog/NAME.evt  event log NAME, the classic event-log file format\n"
    "  auditpol.csv       the audit policy, as auditpol /backup writes it (missing:\n"
    "                     Windows' defaults)\n"
    "  registry.reg       the registry, the .reg export text\n"
    "  privileges         the privileges the token holds, one a line (missing:\n"
    "                     SeSecurityPrivilege)\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  it could not be done (a file, a log, a value that is not there)\n"
    "  2  a wrong argument\n";

int Run(int argc, char** argv) {
  CLI::App app{kDescription, "winsim"};
  tooltext::SetUp(app, "winsim", kFooter);
  app.require_subcommand(1);
  // Handed to the Add functions by reference. The callbacks of reg keep that reference and write
  // to it during parsing, so it must live until Parse has returned.
  int exitCode = winsim::kExitOk;
  winsim::AddLogonCommands(app, exitCode);
  winsim::AddLogCommands(app, exitCode);
  winsim::AddImportCommand(app, exitCode);
  winsim::AddAuditpolCommand(app, exitCode);
  winsim::AddRegCommand(app, exitCode);
  std::vector<std::string> args = tooltext::Arguments(argc, argv, 1);
  // The help to point at: the command's own when one was named.
  std::string helpCommand = "winsim";
  // A first word that names a command moves the help pointer to it: "reg get" gives "winsim reg".
  // An unknown word ends here with exit code 2. The lookup finds only commands already added, so
  // it has to follow the Add calls.
  if (!args.empty()) {
    try {
      helpCommand += " " + app.get_subcommand(args[0])->get_name();
    } catch (const CLI::OptionNotFound&) {
      // Tests for a dash at position 0 only: an option such as --help is no command name either,
      // but is left to Parse.
      if (args[0].rfind("-", 0) != 0) {
        std::fprintf(stderr, "winsim: no command '%s' (winsim --help lists them)\n",
                     args[0].c_str());
        return winsim::kExitUsage;
      }
    }
  }
  // A negative code means Parse has no exit code of its own to give, so the one the command stored
  // counts.
  const int code = tooltext::Parse(app, args, "winsim", helpCommand);
  return code >= 0 ? code : exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // An exception leaving Run becomes one line on stderr and exit code 1 instead of ending in
  // std::terminate.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "winsim: %s\n", e.what());
    return winsim::kExitFailed;
  }
}
