// bfhost run as a process, beside the module it loads: its output, its
// help and errors, its stops, and modules that break the rules.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/toolProcess.h"
#include "tests/support/caseName.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramFolder;
using tooltest::Outcome;
using tooltest::Process;
using tooltest::ReadAll;

// Bounds on a process that must end by itself; a hang fails the test.
constexpr double kRunBound = 60;
// The hung watcher's run: --for 2 ends it within 3 s of its start.
constexpr double kForTwoBound = 3;
// How long a test waits for bfhost to reach a point (ready, an alert).
constexpr double kReachBound = 30;

std::string BfhostBinary() { return ProgramFolder() + "/bfhost"; }
std::string Module() { return ProgramFolder() + "/bruteForce.so"; }
std::string Winsim() { return ProgramFolder() + "/winsim"; }

// The policy document bfhost --policy takes, for a threshold.
std::string PolicyDocument(int threshold) {
  // JSON inside a string inside JSON inside a string: "value" holds a document whose "policy"
  // holds another one, so the innermost quotes are escaped twice. In the file a threshold of 7
  // reads \\\"7\\\"; the first decoding leaves \"7\", the second "7". The number is therefore a
  // string, as the plug-in's log shows it.
  return "{\"type\":\"threat\",\"value\":\"{\\\"inbreakConfs\\\":[{\\\"policy\\\":\\\"{\\\\\\\"violence_"
         "crack\\\\\\\":{\\\\\\\"is_open\\\\\\\":true,\\\\\\\"number\\\\\\\":\\\\\\\"" +
         std::to_string(threshold) + "\\\\\\\"}}\\\"}]}\"}";
}

// Google Test builds a new fixture for each test, so each one starts on its own emulated system
// and agent root. The scratch member sets the environment before the test body runs, and the
// processes started there inherit it.
class Bfhost : public testing::Test {
 protected:
  Outcome Run(std::vector<std::string> args, double bound = kRunBound) {
    args.insert(args.begin(), BfhostBinary());
    return tooltest::Run(args, scratch.Folder(), bound);
  }
  std::string AuditPolicy() {
    // Taken as text before and after a run, so a test can compare the settings without knowing
    // what they are. It writes the same run.out and run.err as Run, which does no harm because an
    // Outcome already holds its own copy.
    return tooltest::Run({Winsim(), "auditpol"}, scratch.Folder()).out;
  }
  // The log cannot be opened: its file is a folder.
  void BreakSecurityLog() { fs::create_directories(scratch.Path("winsim/eventlog/Security.evt")); }
  void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is complete on disk
    // before bfhost is started or signalled.
    std::ofstream(scratch.Path(name), std::ios::binary) << text;
  }

  tooltest::Scratch scratch;
};

// ---- Modules that do not do what a module must ----

struct BadModuleCase {
  const char* what;
  // A function instead of a path, because the table is built before any test has its scratch
  // folder.
  std::string (*path)(const tooltest::Scratch& scratch);
  // Text that must appear on standard error.
  const char* says;
};

// Google Test finds this by argument-dependent lookup, and CaseName turns its text into the test's
// name: "a missing file" becomes a_missing_file. Without it the struct's bytes would be printed,
// pointers included.
void PrintTo(const BadModuleCase& c, std::ostream* os) { *os << c.what; }

// Ordered by how far loading gets: no loadable library, no export, no class factory, no plug-in
// object. The last two modules report success and hand out null, so a host that checked just the
// HRESULT would go on to use a null pointer.
const BadModuleCase kBadModules[] = {
    {"a missing file", [](const tooltest::Scratch& s) { return s.Path("missing.so"); },
     "cannot load module"},
    {"a text file",
     [](const tooltest::Scratch& s) {
       std::ofstream(s.Path("text.so")) << "not a shared object\n";
       return s.Path("text.so");
     },
     "cannot load module"},
    {"a library without DllGetClassObject",
     [](const tooltest::Scratch&) { return ProgramFolder() + "/libwinsim.so"; },
     "has no DllGetClassObject export"},
    {"a null class factory",
     [](const tooltest::Scratch&) { return ProgramFolder() + "/broken-nullFactory.so"; },
     "DllGetClassObject succeeded but gave no class factory"},
    {"a factory handing out a null object",
     [](const tooltest::Scratch&) { return ProgramFolder() + "/broken-nullObject.so"; },
     "CreateInstanceWithContext succeeded but gave no plug-in object"},
};

class BadModule : public Bfhost, public testing::WithParamInterface<BadModuleCase> {};

TEST_P(BadModule, GivesOneLineSayingWhatIsWrongAndFails) {
  const std::string path = GetParam().path(scratch);
  Outcome outcome = Run({path, "--for", "0"});
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;  // an error, not a crash
  EXPECT_NE(outcome.err.find(GetParam().says), std::string::npos) << outcome.err;
  // The first newline is also the last character, so there is exactly one line: "x\n" has size 2
  // and its newline at 1. An empty text would pass too, since npos equals size_t 0 minus 1, but
  // the search above has already ruled that out.
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

INSTANTIATE_TEST_SUITE_P(Bfhost, BadModule, testing::ValuesIn(kBadModules),
                         testsupport::CaseName());

TEST_F(Bfhost, StartsAndStopsThePluginAfterTheGivenTime) {
  std::string alerts = scratch.Path("alerts.txt");
  Outcome outcome = Run({Module(), "--threshold", "7", "--alerts", alerts, "--for", "1"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // The alerts file must be there even though no alert was written to it.
  EXPECT_TRUE(fs::exists(alerts));
  EXPECT_EQ(ReadAll(alerts), "");  // nobody failed to log on
  std::string log = ReadAll(scratch.LogFile());
  // This record comes from the module, so it shows that the plug-in itself was started and not
  // just loaded.
  EXPECT_NE(log.find("bruteForce OnAfterStart call"), std::string::npos) << log;
}

TEST_F(Bfhost, PlainCreateAttachesTheAgentItself) {
  Outcome outcome = Run({Module(), "--plain-create", "--for", "0"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
}

TEST_F(Bfhost, StartThatNeverReturnsIsReportedAndTheHostStillExits) {
  // The default bound is far above the second asked for: the test tells a host that gives up on
  // Start from one that hangs, without setting a tight limit on how long giving up takes.
  Outcome outcome = Run({ProgramFolder() + "/broken-startBlocks.so", "--for", "1"});
  ASSERT_TRUE(outcome.ended) << "bfhost hung in the module's Start";
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.err.find("the plug-in's Start did not return"), std::string::npos)
      << outcome.err;
}

// ---- Readiness, and a watcher that cannot watch never hangs the host ----

TEST_F(Bfhost, ReadyFileIsCreatedOnceTheReaderWatches) {
  const std::string ready = scratch.Path("ready");
  Process host({BfhostBinary(), Module(), "--ready-file", ready}, scratch.Path("out"),
               scratch.Path("err"));
  // The empty text means that the file's existence is enough.
  ASSERT_TRUE(tooltest::WaitForFile(ready, "", kReachBound)) << ReadAll(scratch.Path("err"));
  // Sent only after readiness: a stop during the readiness wait gives exit code 1, as the
  // StopSignal tests expect, not the 0 checked here.
  host.Signal(SIGTERM);
  int exitCode = -1;
  ASSERT_TRUE(host.Wait(kRunBound, exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(ReadAll(scratch.Path("err")), "");
}

// ThreadSanitizer pauses a second at every exit by default: that is not
// bfhost's time.
void WithoutSanitizerExitPause() {
  const char* options = std::getenv("TSAN_OPTIONS");
  std::string text = options != nullptr ? options : "";
  // Options already set are kept and this one is appended after a colon: "halt_on_error=1" becomes
  // "halt_on_error=1:atexit_sleep_ms=0".
  setenv("TSAN_OPTIONS", (text + (text.empty() ? "" : ":") + "atexit_sleep_ms=0").c_str(), 1);
}

TEST_F(Bfhost, HungWatcherWithForTwoExitsWithinThreeSecondsWithAuditSettingsPutBack) {
  // Has to come before Run, since the child gets its environment when it is spawned; the pause
  // would use up the one second the bound leaves beyond --for 2.
  WithoutSanitizerExitPause();
  // Read before bfhost runs, as the state it must put back.
  const std::string before = AuditPolicy();
  BreakSecurityLog();
  const std::string ready = scratch.Path("ready");
  Outcome outcome = Run({Module(), "--ready-file", ready, "--for", "2"}, kForTwoBound);
  // An overrun ends in SIGKILL, after which bfhost could restore nothing, so the checks below make
  // sense only for a process that ended by itself.
  ASSERT_TRUE(outcome.ended) << "bfhost still ran 3 s after its start with --for 2";
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.err.find("before the plug-in watched the Security log"), std::string::npos)
      << outcome.err;
  // A ready file here would announce a watcher that never opened the log.
  EXPECT_FALSE(fs::exists(ready));
  EXPECT_EQ(AuditPolicy(), before);
  EXPECT_FALSE(fs::exists(scratch.Path("agent/log/bruteForce.audit")));  // restored, not pending
}

TEST_F(Bfhost, ReadinessWaitEndsAtItsTimeOutSayingWhatItWaitedFor) {
  const std::string before = AuditPolicy();
  BreakSecurityLog();
  // Without --for, the readiness time-out is what must end this run; if it did not, the default
  // bound would kill it and ended would be false.
  Outcome outcome = Run({Module(), "--ready-file", scratch.Path("ready"), "--ready-timeout", "1"});
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.err.find("did not watch the Security log within 1 s"), std::string::npos)
      << outcome.err;
  // The message also has to name the file that could not be opened, so the user knows where to
  // look.
  EXPECT_NE(outcome.err.find("eventlog/Security.evt"), std::string::npos) << outcome.err;
  EXPECT_EQ(AuditPolicy(), before);
}

struct StopSignalCase {
  const char* what;
  int signal;
};

void PrintTo(const StopSignalCase& c, std::ostream* os) { *os << c.what; }

class StopSignal : public Bfhost, public testing::WithParamInterface<StopSignalCase> {};

TEST_P(StopSignal, EndsAHungReadinessWaitWithAuditSettingsPutBack) {
  const std::string before = AuditPolicy();
  BreakSecurityLog();
  const std::string console = scratch.Path("console");
  // The console file is how the test follows the module's progress, because in this run the ready
  // file never appears.
  Process host({BfhostBinary(), Module(), "--ready-file", scratch.Path("ready"), "--console", console},
               scratch.Path("out"), scratch.Path("err"));
  ASSERT_TRUE(host.Started());
  // The watcher has failed: the readiness wait is under way.
  ASSERT_TRUE(tooltest::WaitForFile(console, "OpenEventLog failed", kReachBound));
  // Waiting for the failure message first makes sure the signal arrives during the readiness wait
  // and not while bfhost is still starting up.
  host.Signal(GetParam().signal);
  int exitCode = -1;
  ASSERT_TRUE(host.Wait(kRunBound, exitCode)) << "the signal did not end bfhost";
  EXPECT_EQ(exitCode, 1);  // it never got ready
  // A stop by signal has to restore the settings just as a stop by time does.
  EXPECT_EQ(AuditPolicy(), before);
  EXPECT_EQ(ReadAll(scratch.Path("out")), "");
}

INSTANTIATE_TEST_SUITE_P(Bfhost, StopSignal,
                         testing::Values(StopSignalCase{"SIGINT", SIGINT},
                                         StopSignalCase{"SIGTERM", SIGTERM}),
                         testsupport::CaseName());

// ---- Policies ----

struct PolicyCase {
  const char* what;
  std::string document;
  const char* says;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.what; }

class Policy : public Bfhost, public testing::WithParamInterface<PolicyCase> {};

TEST_P(Policy, ThePluginRefusingOrIgnoringItIsReported) {
  Write("policy.json", GetParam().document);
  Outcome outcome = Run({Module(), "--policy", scratch.Path("policy.json"), "--for", "0"});
  // Exit code 1, not the 2 of a wrong argument: the option and its file were fine, and it was the
  // content that could not be applied.
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.err.find(GetParam().says), std::string::npos) << outcome.err;
}

// The two cases fail at different points. Text that is not JSON is refused by the plug-in, whose
// OnMessage returns -1. The second document is valid JSON, but its type is "update" where
// PolicyDocument has "threat", and the message must quote the type that was found.
INSTANTIATE_TEST_SUITE_P(
    Bfhost, Policy,
    testing::Values(
        PolicyCase{"text that is not JSON", "threshold = 3",
                   "the plug-in refused the policy message (OnMessage returned -1)"},
        PolicyCase{"a document of another type", "{\"type\":\"update\",\"value\":\"{}\"}",
                   "cannot apply it: not a brute-force policy: its \"type\" is \"update\""}),
    testsupport::CaseName());

TEST_F(Bfhost, SighupDeliversThePolicyFileAgainAndSaysWhatItDelivered) {
  const std::string policy = scratch.Path("policy.json");
  const std::string ready = scratch.Path("ready");
  Write("policy.json", PolicyDocument(7));
  Process host({BfhostBinary(), Module(), "--policy", policy, "--ready-file", ready},
               scratch.Path("out"), scratch.Path("err"));
  ASSERT_TRUE(tooltest::WaitForFile(ready, "", kReachBound)) << ReadAll(scratch.Path("err"));
  // Replaces the whole file before the signal, so that the delivery SIGHUP causes can only find
  // threshold 3.
  Write("policy.json", PolicyDocument(3));
  host.Signal(SIGHUP);
  // The host handles SIGHUP in its own time; a SIGTERM sent straight after it could stop bfhost
  // before the policy was delivered.
  ASSERT_TRUE(tooltest::WaitForFile(scratch.Path("err"), "SIGHUP: delivered", kReachBound));
  host.Signal(SIGTERM);
  int exitCode = -1;
  ASSERT_TRUE(host.Wait(kRunBound, exitCode));
  EXPECT_EQ(exitCode, 0) << ReadAll(scratch.Path("err"));
  EXPECT_NE(ReadAll(scratch.Path("err")).find("detection on, threshold 3"), std::string::npos);
  const std::string log = ReadAll(scratch.LogFile());
  // Both thresholds must be in the module's log: 7 from the start and 3 from the signal. Together
  // they show that the plug-in received two policies, whatever bfhost says about them.
  EXPECT_NE(log.find("bruteforce policy:[{\"is_open\":true,\"number\":\"7\"}]"), std::string::npos);
  EXPECT_NE(log.find("bruteforce policy:[{\"is_open\":true,\"number\":\"3\"}]"), std::string::npos)
      << log;
}

TEST_F(Bfhost, SighupResendsTheThresholdOption) {
  const std::string ready = scratch.Path("ready");
  Process host({BfhostBinary(), Module(), "--threshold", "4", "--ready-file", ready},
               scratch.Path("out"), scratch.Path("err"));
  ASSERT_TRUE(tooltest::WaitForFile(ready, "", kReachBound)) << ReadAll(scratch.Path("err"));
  host.Signal(SIGHUP);
  // There is no file to read again here, so the option's own value is sent once more. The 4
  // appears twice in the message, first as what was given and then as what it means for detection.
  ASSERT_TRUE(tooltest::WaitForFile(scratch.Path("err"),
                                    "SIGHUP: delivered threshold 4 (--threshold): detection on, "
                                    "threshold 4",
                                    kReachBound))
      << ReadAll(scratch.Path("err"));
  host.Signal(SIGINT);
  int exitCode = -1;
  ASSERT_TRUE(host.Wait(kRunBound, exitCode));
  EXPECT_EQ(exitCode, 0);
}

// ---- What the user sees ----

TEST_F(Bfhost, VerboseBannerNamesTheLogTheSettingsFileAndHowToStop) {
  Outcome outcome = Run({Module(), "-v", "--for", "0"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  // The banner goes to standard error, which leaves standard output empty, as checked at the end.
  EXPECT_NE(outcome.err.find("diagnostic log:  " + scratch.LogFile()), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("zentl.ini:       " + ProgramFolder() + "/zentl.ini"),
            std::string::npos)
      << outcome.err;
  // The value Scratch put in the environment, shown back to the user.
  EXPECT_NE(outcome.err.find("WINSIM_ROOT:     " + scratch.Path("winsim")), std::string::npos);
  EXPECT_NE(outcome.err.find("Ctrl-C to stop"), std::string::npos);
  EXPECT_EQ(outcome.out, "");
}

TEST_F(Bfhost, MissingLogFolderIsReportedAndMadeOnRequest) {
  // Scratch makes this folder by default, so it has to be taken away first.
  fs::remove_all(scratch.Path("agent/log"));
  Outcome told = Run({Module(), "--for", "0"});
  // A missing log folder brings a message but does not fail the run.
  EXPECT_EQ(told.exitCode, 0);
  EXPECT_NE(told.err.find("the log folder " + scratch.Path("agent/log") + " does not exist"),
            std::string::npos)
      << told.err;
  // Also sets up the second run: the folder is still missing, so if it exists afterwards,
  // --make-log-folder made it.
  EXPECT_FALSE(fs::exists(scratch.Path("agent/log")));  // the module does not make it
  Outcome made = Run({Module(), "--make-log-folder", "--for", "0"});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  // The log file, and not just its folder, shows that the folder was there before the module
  // opened its log.
  EXPECT_TRUE(fs::exists(scratch.LogFile()));
}

struct HelpCase {
  const char* what;
  std::vector<std::string> args;
  // One phrase from the expected text, which leaves the rest of the wording free to change.
  const char* shows;
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.what; }

class Help : public Bfhost, public testing::WithParamInterface<HelpCase> {};

TEST_P(Help, GoesToStandardOutputWithExitCodeZero) {
  Outcome outcome = Run(GetParam().args);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  // Help that was asked for is a result, not an error, so nothing may go to standard error.
  EXPECT_EQ(outcome.err, "");
  EXPECT_NE(outcome.out.find(GetParam().shows), std::string::npos) << outcome.out;
}

// No case passes the real module, so help and version must be answered without loading one, even
// when --help follows a module's name. The cases look for different phrases and so cover several
// parts of the text between them. "bfhost 0." matches any version whose major number is 0.
INSTANTIATE_TEST_SUITE_P(
    Bfhost, Help,
    testing::Values(HelpCase{"bfhost --help", {"--help"}, "bfhost help [COMMAND]"},
                    HelpCase{"bfhost -h", {"-h"}, "Exit codes:"},
                    HelpCase{"bfhost help", {"help"}, "--ready-timeout SECONDS"},
                    HelpCase{"bfhost help run", {"help", "run"}, "AGENT_ROOT_DIR"},
                    HelpCase{"bfhost run --help", {"run", "--help"}, "SIGHUP"},
                    HelpCase{"bfhost MODULE --help", {"module.so", "--help"}, "--console PATH"},
                    HelpCase{"bfhost --version", {"--version"}, "bfhost 0."},
                    HelpCase{"bfhost run --version", {"run", "--version"}, "bfhost 0."}),
    testsupport::CaseName());

struct WrongCase {
  const char* what;
  std::vector<std::string> args;
  // What the message must name: the option, the word or the rule that was broken.
  const char* names;
};

void PrintTo(const WrongCase& c, std::ostream* os) { *os << c.what; }

class WrongArgument : public Bfhost, public testing::WithParamInterface<WrongCase> {};

TEST_P(WrongArgument, IsNamedOnStandardErrorWithExitCodeTwo) {
  Outcome outcome = Run(GetParam().args);
  // 2 stands for a command line that is wrong, while a run that fails later gives 1.
  EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find(GetParam().names), std::string::npos) << outcome.err;
  // Exactly one line, by the same test of the newline's place as in BadModule.
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

// The module names are made up, so exit code 2 instead of the 1 for a module that cannot be loaded
// shows that arguments are checked first. Zero is a valid --for, which other tests use, but not a
// valid --ready-timeout. /dev/null is a readable policy file, so the complaint there has to be
// about combining the two options. Where the expected text is just an option or a word, the rest
// of the message is left open.
INSTANTIATE_TEST_SUITE_P(
    Bfhost, WrongArgument,
    testing::Values(
        WrongCase{"no module", {}, "no module given"},
        WrongCase{"run without a module", {"run"}, "MODULE is required"},
        WrongCase{"a threshold that is not a number",
                  {"m.so", "--threshold", "many"},
                  "--threshold: must be a whole number that fits 32 bits, not 'many'"},
        WrongCase{"a negative time limit", {"m.so", "--for", "-1"},
                  "--for: must be a number of seconds, 0 or more, not '-1'"},
        WrongCase{"a zero readiness time-out", {"m.so", "--ready-timeout", "0"},
                  "--ready-timeout: must be a number of seconds above 0, not '0'"},
        WrongCase{"a policy file that is not there", {"m.so", "--policy", "/nonexistent/p"},
                  "--policy"},
        WrongCase{"a policy with a threshold", {"m.so", "--policy", "/dev/null", "--threshold", "3"},
                  "excludes"},
        WrongCase{"an unknown option", {"m.so", "--bogus"}, "--bogus"},
        WrongCase{"a second module", {"m.so", "n.so"}, "n.so"},
        WrongCase{"an option without its value", {"m.so", "--alerts"}, "--alerts"},
        WrongCase{"help for an unknown command", {"help", "frobnicate"}, "frobnicate"}),
    testsupport::CaseName());

}  // namespace
