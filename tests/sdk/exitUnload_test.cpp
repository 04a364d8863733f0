// The process of an agent that ends, unloads the module or starts a second
// plug-in object while the plug-in runs: each case is a child process
// (exitHost) that must end normally with exit code 0.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/sdk/moduleHarness.h"

extern char** environ;

using namespace moduletest;

namespace {

struct ChildRun {
  int status = -1;
  std::string errors;  // its standard error
};

// Runs exitHost on the module with one mode; its standard error is kept.
ChildRun RunExitHost(const std::string& mode) {
  ChildRun run;
  const std::string host =
      (std::filesystem::path(ModulePath()).parent_path() / "exitHost").string();
  const std::string module = ModulePath();
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  char* argv[] = {const_cast<char*>(host.c_str()), const_cast<char*>(module.c_str()),
                  const_cast<char*>(mode.c_str()), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, host.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
      run.errors.append(buffer, static_cast<size_t>(got));
    waitpid(child, &run.status, 0);
  } else {
    run.errors = "posix_spawn failed: " + std::to_string(spawned);
  }
  close(pipeEnds[0]);
  return run;
}

struct ExitCase {
  const char* name;
  const char* mode;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class WhileStarted : public testing::TestWithParam<ExitCase> {
 protected:
  // The emulated system and agent root of this process, which the child
  // inherits.
  void SetUp() override { Module(); }
};

TEST_P(WhileStarted, TheHostEndsNormallyWithExitCodeZero) {
  const ChildRun run = RunExitHost(GetParam().mode);
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal "
                                     << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0)
                                     << "\n" << run.errors;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.errors;
  EXPECT_EQ(run.errors.find("terminate called"), std::string::npos) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Host, WhileStarted,
    testing::Values(ExitCase{"ReturnsFromMain", "return"}, ExitCase{"CallsExit", "exit"},
                    ExitCase{"UnloadsTheModuleAndRunsOn", "unload"},
                    ExitCase{"StartsASecondPluginObject", "two"}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace
