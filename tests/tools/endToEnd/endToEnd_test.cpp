// The detector end to end as processes: bfhost runs the module, winsim
// writes the attack from another process, the alert comes out of bfhost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/toolProcess.h"

namespace {

using testsupport::ProgramFolder;
using tooltest::Process;
using tooltest::ReadAll;

// kReachBound limits the wait for a file the running programs write, kRunBound the wait for a
// process to end.
constexpr double kReachBound = 30;
constexpr double kRunBound = 60;

std::string Bfhost() { return ProgramFolder() + "/bfhost"; }
std::string Module() { return ProgramFolder() + "/bruteForce.so"; }

// Puts the program's path in front, so callers pass the command and its options. The result is
// winsim's exit code, which WriteAttack expects to be 0.
int Winsim(const tooltest::Scratch& scratch, std::vector<std::string> args) {
  args.insert(args.begin(), ProgramFolder() + "/winsim");
  return tooltest::Run(args, scratch.Folder()).exitCode;
}

// An attack amid normal traffic: one alert, for 203.0.113.5 (threshold 4).
void WriteAttack(const tooltest::Scratch& scratch) {
  // Three failures stay below the threshold of 4, so this address must raise no alert.
  EXPECT_EQ(Winsim(scratch, {"logon-fail", "--ip", "198.51.100.3", "--user", "bob", "--count", "3"}), 0);
  EXPECT_EQ(Winsim(scratch, {"logon", "--ip", "203.0.113.5", "--user", "alice"}), 0);
  // Six failures pass the threshold of 4 by two. The tests still expect a single alert, so the
  // fifth and sixth must not raise another.
  EXPECT_EQ(Winsim(scratch, {"logon-fail", "--ip", "203.0.113.5", "--user", "alice", "--count", "6"}),
            0);
}

// Counts line ends, so a last line without one is not counted.
size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// gtest builds a new fixture for each test, so no test sees the scratch files of another.
class EndToEnd : public testing::Test {
 protected:
  tooltest::Scratch scratch;
};

TEST_F(EndToEnd, AttackWrittenByWinsimRaisesOneAlertInTheHostsAlertFile) {
  const std::string alerts = scratch.Path("alerts"), ready = scratch.Path("ready");
  Process host({Bfhost(), Module(), "--threshold", "4", "--alerts", alerts, "--ready-file", ready,
                "--for", "60"},
               scratch.Path("out"), scratch.Path("err"));
  // The attack is held back until the host has written its ready file; otherwise winsim could
  // write events before the module is running.
  ASSERT_TRUE(tooltest::WaitForFile(ready, "", kReachBound)) << ReadAll(scratch.Path("err"));
  WriteAttack(scratch);
  // Waits for a line end, not just for the file, so that a half-written alert does not count as
  // arrived.
  ASSERT_TRUE(tooltest::WaitForFile(alerts, "\n", kReachBound)) << ReadAll(scratch.Path("err"));
  host.Signal(SIGTERM);
  int exitCode = -1;
  ASSERT_TRUE(host.Wait(kRunBound, exitCode));
  // The files are examined after the host has ended, when nothing more can be added: a late second
  // alert would show in the line count.
  EXPECT_EQ(exitCode, 0) << ReadAll(scratch.Path("err"));

  const std::string text = ReadAll(alerts);
  EXPECT_EQ(LineCount(text), 1u) << text;
  EXPECT_NE(text.find("\"sip\":\"203.0.113.5\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"loginUser\":\"alice\""), std::string::npos) << text;
  EXPECT_NE(ReadAll(scratch.LogFile()).find("atkCount:[4] atkTimes:[4]"), std::string::npos);
  EXPECT_EQ(ReadAll(scratch.Path("out")), "");  // the console lines went to standard error
  EXPECT_NE(ReadAll(scratch.Path("err")).find("recv event!"), std::string::npos);
}

// Standard output carries the alerts only: the plug-in's console lines
// ("recv event!") would break a JSON reader after the first record.
TEST_F(EndToEnd, AlertsOnStandardOutputPipeIntoJq) {
  if (std::string(JQ_BINARY).empty()) GTEST_SKIP() << "jq is not installed";
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);  // each child keeps only its own end
  const std::string ready = scratch.Path("ready"), shown = scratch.Path("jq.out");
  // Without --alerts the alerts go to standard output, here the write end of the pipe.
  Process host({Bfhost(), Module(), "--threshold", "4", "--ready-file", ready},
               "", scratch.Path("err"), -1, pipeEnds[1]);
  // jq normally holds back output that goes to a file. With --unbuffered each record is flushed,
  // so the wait below can see it while jq still runs.
  Process jq({JQ_BINARY, "--unbuffered", "-c", "."}, shown, scratch.Path("jq.err"), pipeEnds[0]);
  // The test must give up its own copies of both ends. While it held the write end open, jq would
  // never reach the end of its input and the wait for it would run out.
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  ASSERT_TRUE(tooltest::WaitForFile(ready, "", kReachBound)) << ReadAll(scratch.Path("err"));
  WriteAttack(scratch);
  ASSERT_TRUE(tooltest::WaitForFile(shown, "\n", kReachBound)) << ReadAll(scratch.Path("jq.err"));
  // Ending the host closes the last write end, and that lets jq finish; so the host is waited for
  // first.
  host.Signal(SIGINT);
  int hostExit = -1, jqExit = -1;
  ASSERT_TRUE(host.Wait(kRunBound, hostExit));
  ASSERT_TRUE(jq.Wait(kRunBound, jqExit));
  EXPECT_EQ(hostExit, 0) << ReadAll(scratch.Path("err"));
  EXPECT_EQ(jqExit, 0) << ReadAll(scratch.Path("jq.err"));
  const std::string text = ReadAll(shown);
  EXPECT_EQ(LineCount(text), 1u) << text;
  // rfind with position 0 matches at the very start only: the first character must open a JSON
  // object.
  EXPECT_EQ(text.rfind("{", 0), 0u) << text;
  EXPECT_NE(text.find("\"sip\":\"203.0.113.5\""), std::string::npos) << text;
}

// The reader of the alerts went away (a pipe into a program that ended):
// bfhost says so and stops the plug-in instead of dropping alerts.
TEST_F(EndToEnd, AlertsThatCannotBeWrittenStopTheHostWithAnError) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  // With the read end closed before the host starts, the pipe has no reader and a write to it
  // fails.
  close(pipeEnds[0]);
  const std::string ready = scratch.Path("ready");
  Process host({Bfhost(), Module(), "--threshold", "4", "--ready-file", ready},
               "", scratch.Path("err"), -1, pipeEnds[1]);
  close(pipeEnds[1]);
  ASSERT_TRUE(tooltest::WaitForFile(ready, "", kReachBound)) << ReadAll(scratch.Path("err"));
  WriteAttack(scratch);
  // No signal is sent here: the host has to end by itself once the alert cannot be written.
  int exitCode = -1;
  ASSERT_TRUE(host.Wait(kRunBound, exitCode)) << ReadAll(scratch.Path("err"));
  EXPECT_EQ(exitCode, 1);
  EXPECT_NE(ReadAll(scratch.Path("err")).find("cannot write the alerts to standard output"),
            std::string::npos)
      << ReadAll(scratch.Path("err"));
}

TEST_F(EndToEnd, ConsoleLinesGoToTheConsoleFileWhenOneIsNamed) {
  const std::string alerts = scratch.Path("alerts"), ready = scratch.Path("ready");
  const std::string console = scratch.Path("console");
  Process host({Bfhost(), Module(), "--threshold", "4", "--alerts", alerts, "--console", console,
                "--ready-file", ready},
               scratch.Path("out"), scratch.Path("err"));
  ASSERT_TRUE(tooltest::WaitForFile(ready, "", kReachBound)) << ReadAll(scratch.Path("err"));
  WriteAttack(scratch);
  ASSERT_TRUE(tooltest::WaitForFile(alerts, "\n", kReachBound));
  host.Signal(SIGTERM);
  int exitCode = -1;
  ASSERT_TRUE(host.Wait(kRunBound, exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_NE(ReadAll(console).find("recv event!"), std::string::npos);
  // The counterpart of the first test, where no console file is named and the same line must
  // appear on standard error.
  EXPECT_EQ(ReadAll(scratch.Path("err")).find("recv event!"), std::string::npos);
  EXPECT_EQ(ReadAll(scratch.Path("out")), "");
}

}  // namespace
