// winsim as a process: the records it writes are the classic .evt format,
// as a third party's parser (evtexport) reads them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testFolders.h"
#include "tests/support/caseName.h"

namespace {

// Runs the winsim binary as a child process and checks its exit code, its output and the log file
// it leaves behind. The fixture makes a fresh folder for a test and exports it as WINSIM_ROOT
// before any command runs, so the commands of one test share one event log and can build on each
// other. Commands go through the shell, which sends standard error to a file or drops it. Written
// records are read back through evtexport, whose text is turned into label-to-value maps, or
// through winsim's own dump. Two parameterized suites cover help texts and rejected arguments.
struct ProcessRun {
  int exitCode;
  std::string output;
  std::string error;
};

// Single quotes make the shell pass the word on untouched, so "Logon Attempts" stays one argument
// and the backslashes in a registry key survive. The word must not hold a single quote itself,
// since that would end the quoting early.
std::string Quote(const std::string& word) { return "'" + word + "'"; }

// Standard error goes to errorFile when one is given.
ProcessRun RunCommand(const std::string& program, const std::vector<std::string>& args,
                      const std::string& errorFile = "") {
  std::string line = Quote(program);
  for (const auto& a : args) line += " " + Quote(a);
  // Without an error file the messages are dropped and the error field stays empty, so a test that
  // checks them has to go through WinsimSaying.
  line += " 2>" + (errorFile.empty() ? std::string("/dev/null") : Quote(errorFile));
  // The exit code starts at -1, a value no test expects, so a pipe that could not be opened fails
  // the caller's check.
  ProcessRun run{-1, {}, {}};
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return run;
  char chunk[4096];
  // Reads until end of file and appends by length, so output longer than one chunk or holding zero
  // bytes arrives whole.
  for (size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) run.output.append(chunk, n);
  // Waits for the child to end. The error file is read only after this, when its content is
  // complete.
  int status = pclose(pipe);
  // The status is the shell's: a program it cannot find shows up as 127. An exit code exists only
  // after a normal exit, so an end by signal is reported as -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!errorFile.empty()) {
    std::ifstream in(errorFile);
    run.error.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return run;
}

ProcessRun Winsim(const std::vector<std::string>& args) { return RunCommand(WINSIM_BINARY, args); }

// One event as evtexport prints it: "Label<tabs>: value" lines, a blank
// line between events.
using Fields = std::map<std::string, std::string>;

// Starts a new map at each "Event number" line and files the lines after it there. Anything before
// the first such line, and any line without a colon, is dropped. A label repeated within one event
// keeps its last value.
std::vector<Fields> ParseExport(const std::string& text) {
  std::vector<Fields> events;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (line.rfind("Event number", 0) == 0) events.emplace_back();
    if (events.empty() || colon == std::string::npos) continue;
    std::string label = line.substr(0, line.find_first_of("\t", 0));
    if (label.rfind("String: ", 0) == 0) label = line.substr(0, line.find('\t'));
    // The search for the separator starts at the first tab because string labels hold a colon of
    // their own: "String: 6", tabs, ": alice" must give "alice", not "6" and the rest. Only the
    // first match counts, so a later ": " stays part of the value. With no separator the value is
    // empty.
    size_t valueStart = line.find(": ", line.find('\t'));
    events.back()[label] = valueStart == std::string::npos ? "" : line.substr(valueStart + 2);
  }
  return events;
}

class WinsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::MakeTempFolder("winsim-tool-");
    // A fatal failure here leaves SetUp before the variable is set, and googletest then skips the
    // test body.
    ASSERT_FALSE(root.empty());
    // The children inherit this process's environment, which is how winsim learns the folder. The
    // variable outlives the test, so the next SetUp has to overwrite it, hence the 1.
    setenv("WINSIM_ROOT", root.c_str(), 1);
  }
  void TearDown() override { testsupport::RemoveTempFolder(root); }
  std::string LogFile() const { return root + "/eventlog/Security.evt"; }
  // winsim with its standard error kept.
  ProcessRun WinsimSaying(const std::vector<std::string>& args) const {
    // The file lies inside the root and so goes away with it. Each run truncates it, so it holds
    // the messages of the last run only.
    return RunCommand(WINSIM_BINARY, args, root + "/stderr");
  }

  std::string root;
};

TEST_F(WinsimTest, EvtexportReadsTheRecordsWinsimWrote) {
  if (std::string(EVTEXPORT_BINARY).empty()) GTEST_SKIP() << "evtexport (libevt-utils) is not installed";
  // The two time notations are mixed on purpose of coverage: 22:13:20Z is 1700000000, so three
  // failures 10 seconds apart end at 22:13:40, and 1700000100 below reads back as 22:15:00.
  ASSERT_EQ(Winsim({"logon-fail", "--ip", "203.0.113.7", "--user", "alice", "--count", "3",
                    "--interval", "10", "--time", "2023-11-14T22:13:20Z"}).exitCode, 0);
  ASSERT_EQ(Winsim({"logon", "--ip", "198.51.100.2", "--user", "bob", "--time", "1700000100",
                    "--logon-id", "0x1234"}).exitCode, 0);
  ASSERT_EQ(Winsim({"logoff", "--user", "bob", "--time", "1700000200", "--logon-id", "0x1234"})
                .exitCode, 0);

  ProcessRun exported = RunCommand(EVTEXPORT_BINARY, {LogFile()});
  ASSERT_EQ(exported.exitCode, 0);
  std::vector<Fields> events = ParseExport(exported.output);
  // Three failures, one logon and one logoff. This has to be an ASSERT, since the loop below
  // indexes the five expected entries by the number of events.
  ASSERT_EQ(events.size(), 5u);
  struct Expected {
    const char* number;
    const char* time;
    const char* id;
    const char* strings;
    std::map<std::string, std::string> values;  // by evtexport's 1-based string label
  } expected[] = {
      {"1", "Nov 14, 2023 22:13:20 UTC", "0x00001211 (4625)", "21",
       {{"String: 6", "alice"}, {"String: 20", "203.0.113.7"}}},
      {"2", "Nov 14, 2023 22:13:30 UTC", "0x00001211 (4625)", "21", {{"String: 6", "alice"}}},
      {"3", "Nov 14, 2023 22:13:40 UTC", "0x00001211 (4625)", "21", {{"String: 20", "203.0.113.7"}}},
      {"4", "Nov 14, 2023 22:15:00 UTC", "0x00001210 (4624)", "27",
       {{"String: 6", "bob"}, {"String: 8", "0x1234"}, {"String: 19", "198.51.100.2"}}},
      {"5", "Nov 14, 2023 22:16:40 UTC", "0x0000121a (4634)", "5",
       {{"String: 2", "bob"}, {"String: 4", "0x1234"}}},
  };
  for (size_t i = 0; i < events.size(); ++i) {
    Fields& e = events[i];
    // Indexing a map adds a missing label with an empty value, so a field evtexport did not print
    // fails the comparison instead of throwing. That is why the reference is not const.
    EXPECT_EQ(e["Event number"], expected[i].number);
    EXPECT_EQ(e["Creation time"], expected[i].time);
    EXPECT_EQ(e["Written time"], expected[i].time);
    EXPECT_EQ(e["Event identifier"], expected[i].id);
    EXPECT_EQ(e["Number of strings"], expected[i].strings);
    EXPECT_EQ(e["Source name"], "Microsoft-Windows-Security-Auditing");
    for (const auto& [label, value] : expected[i].values) EXPECT_EQ(e[label], value) << label;
  }
  EXPECT_EQ(events[0]["Event type"], "Failure Audit event (16)");
  EXPECT_EQ(events[3]["Event type"], "Success Audit event (8)");
}

TEST_F(WinsimTest, DumpShowsRecordsAndClearEmptiesTheLog) {
  ASSERT_EQ(Winsim({"logon-fail", "--ip", "10.1.2.3", "--user", "eve", "--time", "1700000000",
                    "--port", "4444"}).exitCode, 0);
  ProcessRun dump = Winsim({"dump"});
  ASSERT_EQ(dump.exitCode, 0);
  // Compares the whole line, so the order of all 21 strings, the defaults for options not given
  // and the trailing space in "NtLmSsp " are fixed here. The user is the sixth string, the address
  // and port the last two.
  EXPECT_EQ(dump.output,
            "1 2023-11-14T22:13:20Z 4625 Microsoft-Windows-Security-Auditing [\"S-1-0-0\", \"-\", "
            "\"-\", \"0x0\", \"S-1-0-0\", \"eve\", \".\", \"0xc000006d\", \"%%2313\", "
            "\"0xc000006a\", \"3\", \"NtLmSsp \", \"NTLM\", \"-\", \"-\", \"-\", \"0\", \"0x0\", "
            "\"-\", \"10.1.2.3\", \"4444\"]\n");
  ProcessRun cleared = Winsim({"clear", "Security"});
  ASSERT_EQ(cleared.exitCode, 0);
  EXPECT_EQ(cleared.output, "winsim: cleared the Security log (1 record removed)\n");
  EXPECT_EQ(Winsim({"dump", "Security"}).output, "");
  ASSERT_EQ(Winsim({"logoff", "--user", "eve", "--time", "1700000000"}).exitCode, 0);
  // Seven characters cover the record number and the year, so a log that went on counting would
  // give "2 2023-" and fail.
  EXPECT_EQ(Winsim({"dump"}).output.substr(0, 7), "1 2023-");  // numbering from 1 again
}

TEST_F(WinsimTest, BadArgumentsGiveUsageAndExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"no-such-command"},
      {"logon-fail"},
      {"logon-fail", "--ip", "10.0.0.1"},
      {"logon-fail", "--user", "u"},
      {"logon-fail", "--ip", "not-an-address", "--user", "u"},
      {"logon-fail", "--ip", "10.0.0.1", "--user", "u", "--count", "0"},
      {"logon-fail", "--ip", "10.0.0.1", "--user", "u", "--count", "many"},
      {"logon-fail", "--ip", "10.0.0.1", "--user", "u", "--interval"},
      {"logon-fail", "--ip", "10.0.0.1", "--user", "u", "--time", "yesterday"},
      {"logon-fail", "--ip", "10.0.0.1", "--user", "u", "--bogus", "1"},
      {"logon", "--user", "u"},
      {"logoff"},
      {"clear", "Security", "System"},
      {"dump", "--log"},
      {"dump", "Security", "--log", "System"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(Winsim(args).exitCode, 2) << shown;
  }
  // Checked once after the loop, as all the cases share one root: a single record written by any
  // of them would leave the file behind.
  EXPECT_FALSE(std::filesystem::exists(LogFile()));  // nothing was written
}

TEST_F(WinsimTest, DumpOfALogThatDoesNotExistSaysSoAndFails) {
  ProcessRun dump = WinsimSaying({"dump", "System"});
  // A missing log is a failure at run time, exit code 1, as opposed to the 2 for bad arguments.
  EXPECT_EQ(dump.exitCode, 1);
  EXPECT_EQ(dump.output, "");
  EXPECT_NE(dump.error.find("there is no System log"), std::string::npos) << dump.error;
  EXPECT_FALSE(std::filesystem::exists(root + "/eventlog/System.evt"));  // nor made one
}

TEST_F(WinsimTest, ClearOfALogThatDoesNotExistSaysThereWasNothingToClear) {
  ProcessRun cleared = Winsim({"clear", "--log", "System"});
  // Unlike dump, clearing a missing log succeeds. Its message must come on standard output,
  // because this way of running winsim drops standard error.
  EXPECT_EQ(cleared.exitCode, 0);
  EXPECT_NE(cleared.output.find("there is no System log"), std::string::npos) << cleared.output;
  EXPECT_FALSE(std::filesystem::exists(root + "/eventlog/System.evt"));
}

// The says field is a piece of text to be found somewhere in the output, not the whole of it, so
// wording around it can change freely.
struct Case {
  const char* what;
  std::vector<std::string> args;
  const char* says;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Deriving from the fixture gives every case its own root folder as well as its parameter.
class WinsimHelp : public WinsimTest, public testing::WithParamInterface<Case> {};

TEST_P(WinsimHelp, GoesToStandardOutputWithExitCodeZero) {
  ProcessRun run = WinsimSaying(GetParam().args);
  EXPECT_EQ(run.exitCode, 0) << run.error;
  EXPECT_EQ(run.error, "");
  EXPECT_NE(run.output.find(GetParam().says), std::string::npos) << run.output;
}

// Each text sought is a marker from the help asked for, such as an option or placeholder. "winsim
// 0." accepts any version that starts with 0.
INSTANTIATE_TEST_SUITE_P(
    Commands, WinsimHelp,
    testing::Values(Case{"winsim --help", {"--help"}, "WINSIM_ROOT"},
                    Case{"winsim -h", {"-h"}, "Exit codes:"},
                    Case{"winsim --version", {"--version"}, "winsim 0."},
                    Case{"winsim logon-fail --help", {"logon-fail", "--help"}, "--interval S"},
                    Case{"winsim logon --help", {"logon", "--help"}, "--logon-id ID"},
                    Case{"winsim logoff --help", {"logoff", "--help"}, "--user U"},
                    Case{"winsim clear --help", {"clear", "--help"}, "--log NAME"},
                    Case{"winsim dump --help", {"dump", "--help"}, "LOG"},
                    Case{"winsim import --help", {"import", "--help"}, "FILE"},
                    Case{"winsim auditpol --help", {"auditpol", "--help"}, "set"},
                    Case{"winsim auditpol set --help", {"auditpol", "set", "--help"}, "VALUE"},
                    Case{"winsim reg --help", {"reg", "--help"}, "get"},
                    Case{"winsim reg set --help", {"reg", "set", "--help"}, "REG_DWORD"}),
    testsupport::CaseName());

class WinsimWrongArgument : public WinsimTest, public testing::WithParamInterface<Case> {};

TEST_P(WinsimWrongArgument, IsNamedWithWhyOnStandardErrorAndExitCodeTwo) {
  ProcessRun run = WinsimSaying(GetParam().args);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "");
  EXPECT_NE(run.error.find(GetParam().says), std::string::npos) << run.error;
  // The message must be exactly one line: its first line feed is also its last character. For
  // empty output both sides become npos and compare equal, so it is the check above that catches
  // silence.
  EXPECT_EQ(run.error.find('\n'), run.error.size() - 1) << run.error;
  EXPECT_FALSE(std::filesystem::exists(LogFile()));  // nothing was written
}

// The limits are tested just past their edge: port 65536 is one too many, and two records
// 4294967295 seconds apart from time 1 put the last at 4294967296, one more than 32 bits can hold.
INSTANTIATE_TEST_SUITE_P(
    Commands, WinsimWrongArgument,
    testing::Values(
        Case{"no command", {}, "A subcommand is required"},
        Case{"an unknown command", {"frobnicate"}, "no command 'frobnicate'"},
        Case{"a count of zero",
         {"logon-fail", "--ip", "10.0.0.1", "--user", "u", "--count", "0"},
         "--count: must be a whole number from 1 to 10000000, not '0'"},
        Case{"an address that is not one",
         {"logon-fail", "--ip", "not-an-address", "--user", "u"},
         "--ip: must be an IPv4 or IPv6 address, not 'not-an-address'"},
        Case{"a time that is not one",
         {"logon-fail", "--ip", "10.0.0.1", "--user", "u", "--time", "yesterday"},
         "--time: must be seconds since 1970"},
        Case{"a port beyond 65535",
         {"logon", "--ip", "10.0.0.1", "--user", "u", "--port", "65536"},
         "--port: must be a whole number from 0 to 65535, not '65536'"},
        Case{"times beyond 2106",
         {"logon-fail", "--ip", "10.0.0.1", "--user", "u", "--count", "2", "--interval",
          "4294967295", "--time", "1"},
         "--count: with --interval and --time the last record would fall after 2106"},
        Case{"a missing user", {"logon-fail", "--ip", "10.0.0.1"}, "--user is required"},
        Case{"an address for a logoff", {"logoff", "--user", "u", "--ip", "10.0.0.1"}, "--ip"},
        Case{"an unknown subcategory", {"auditpol", "set", "Logon Attempts", "both"},
         "'Logon Attempts' is not a Logon/Logoff subcategory"},
        Case{"an unknown audit setting", {"auditpol", "set", "Logon", "sometimes"},
         "VALUE: must be none, success, failure, both or 0-3, not 'sometimes'"},
        Case{"a registry type that cannot be set",
         {"reg", "set", "HKLM\\SOFTWARE\\X", "v", "REG_MULTI_SZ", "a"},
         "TYPE: must be REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY"}),
    testsupport::CaseName());

}  // namespace
