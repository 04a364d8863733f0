/*
 * Declares the run command's options once and uses that declaration both to parse arguments and to
 * print the help. CLI11 writes parsed values straight into the caller's RunOptions through
 * references, so the struct must outlive the app, and a field keeps its default when its option is
 * absent. Only the arguments are checked here; the run command builds the policy and opens the
 * output files afterwards.
 */
#include "tools/bfhost/runOptions.h"

#include <climits>
#include <cstdlib>

#include "tools/common/cliSupport.h"

namespace bfhost {

namespace {

const char kDescription[] =
    "Loads MODULE, creates, attaches and starts its plug-in, delivers a policy, writes\n"
    "every message the plug-in sends (its alerts) to standard output or --alerts, one\n"
    "JSON line each, and stops the plug-in (audit settings put back) on SIGINT or\n"
    "SIGTERM, after --for SECONDS, or when it cannot get ready. The plug-in's console\n"
    "lines go to standard error (or --console), so standard output carries alerts only.\n";

// The numbers are typed by hand: exit codes 0, 1 and 2 restate kExitSuccess, kExitFailure and
// kExitUsage, so a change there needs one here.
const char kFooter[] =
    "Without --policy, --threshold or --off the plug-in keeps its stored policy or its\n"
    "default (threshold 5).\n"
    "\n"
    "Signals:\n"
    "  SIGINT, SIGTERM  stop the plug-in and exit (a second one exits at once)\n"
    "  SIGHUP           deliver the policy again (--policy FILE is read again)\n"
    "\n"
    "Environment:\n"
    "  AGENT_ROOT_DIR   the agent's root: the diagnostic log is\n"
    "                   AGENT_ROOT_DIR/log/bruteForce.log, the stored policy\n"
    "                   AGENT_ROOT_DIR/policy/threat/threat; unset or empty, the log\n"
    "                   goes beside bfhost\n"
    "  WINSIM_ROOT      the emulated Windows state of a Linux build (default\n"
    "                   $XDG_STATE_HOME/winsim, else ~/.local/state/winsim)\n"
    "\n"
    "Files:\n"
    "  zentl.ini        beside bfhost: level and sizes of the diagnostic log\n"
    "\n"
    "Exit codes:\n"
    "  0  the plug-in ran and stopped cleanly\n"
    "  1  a step failed: the module, the plug-in, the policy, a file, readiness\n"
    "  2  a wrong argument\n";

void Describe(CLI::App& app, RunOptions& o) {
  app.description(kDescription);
  app.add_option("MODULE", o.modulePath, "the plug-in module (bruteForce.so, bruteForce.dll)")
      ->required()
      ->type_name("");
  // The existence check runs at parse time only. The file is read later, and again on every
  // reload, so reading it can still fail then.
  CLI::Option* policy =
      app.add_option("--policy", o.policyFile, "deliver the policy document in FILE after start")
          ->check(CLI::Validator(CLI::ExistingFile).description(""))
          ->type_name("FILE");
  CLI::Option* threshold =
      app.add_option("--threshold", o.threshold,
                     "deliver a brute-force policy with threshold N (failures from one\n"
                     "address within 60 s that raise an alert)")
          ->check(tooltext::Integer32())
          ->type_name("N");
  CLI::Option* off =
      app.add_flag("--off", o.off, "deliver a brute-force policy that switches detection off");
  // CLI11 makes an exclusion hold both ways, so --policy cannot be combined with either of the
  // others. --threshold and --off may go together: with --threshold 7 --off, BuildPolicy passes
  // false and 7 to BuildBruteForcePolicy.
  policy->excludes(threshold)->excludes(off);
  app.add_option("--alerts", o.alertsPath,
                 "write the plug-in's messages to PATH (default: standard output)")
      ->type_name("PATH");
  app.add_option("--console", o.consolePath,
                 "write the plug-in's console lines to PATH (default: standard error)")
      ->type_name("PATH");
  // Left out, seconds stays at -1, which the run command turns into a deadline that never comes.
  app.add_option("--for", o.seconds, "stop after SECONDS")
      ->check(tooltext::Seconds())
      ->type_name("SECONDS");
  app.add_option("--ready-file", o.readyFile,
                 "create PATH once the plug-in watches the Security log")
      ->type_name("PATH");
  // The 30 in this text repeats kDefaultReadyTimeout and must change with it. The value matters
  // only together with --ready-file.
  app.add_option("--ready-timeout", o.readyTimeout,
                 "give up (stop, exit 1) when the plug-in does not watch within SECONDS\n"
                 "(default 30)")
      ->check(tooltext::Seconds(true))
      ->type_name("SECONDS");
  app.add_flag("--make-log-folder", o.makeLogFolder,
               "create the diagnostic log's folder when it does not exist");
  app.add_flag("--plain-create", o.plainCreate,
               "CreateInstance and AttachAgent instead of CreateInstanceWithContext");
  app.add_flag("-v,--verbose", o.verbose,
               "show the start banner (where the log, zentl.ini and the state are)\n"
               "also when standard error is not a terminal");
  app.footer(kFooter);
}

void SetUpRun(CLI::App& app, RunOptions& options) {
  tooltext::SetUp(app, "bfhost", "");
  Describe(app, options);
}

}  // namespace

int ParseRunOptions(const std::vector<std::string>& args, RunOptions& options) {
  CLI::App app{"", "bfhost [run]"};
  SetUpRun(app, options);
  const int code = tooltext::Parse(app, args, "bfhost", "bfhost run");
  if (code >= 0) return code;
  // The value cannot tell whether the option was given, since threshold starts at 0. Without this
  // flag, BuildPolicy would see --threshold 7 alone as no policy at all and deliver nothing.
  options.hasThreshold = app.count("--threshold") != 0;
  return -1;
}

std::string RunHelp() {
  // Declared before app, which keeps references to its fields until it is destroyed.
  RunOptions unused;
  CLI::App app{"", "bfhost [run]"};
  SetUpRun(app, unused);
  return app.help();
}

}  // namespace bfhost
