// winsim import and bfhost replay on damaged files, as processes: one line
// on standard error naming the file, the cause and the record where
// reading stopped, and a failing exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/common/damagedFiles.h"
#include "tests/tools/common/sampleFiles.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the children the
// variables that SetUp sets.
extern char** environ;

namespace {

constexpr int kExitFailed = 1;

// exitCode stays -1 when the program could not be started; a process that ran yields 0 or more.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class DamagedTool : public testing::TestWithParam<damaged::DamageCase> {
 protected:
  // The variables are set in the test process itself and inherited by the tools Run starts. The
  // last argument, 1, overwrites the values an earlier test left, which name a folder already
  // removed.
  void SetUp() override {
    std::filesystem::create_directories(folder.path() + "/winsim");
    std::filesystem::create_directories(folder.path() + "/agent/log");
    setenv("WINSIM_ROOT", (folder.path() + "/winsim").c_str(), 1);
    setenv("AGENT_ROOT_DIR", (folder.path() + "/agent").c_str(), 1);
  }

  Outcome Run(std::vector<std::string> args) {
    const std::string outPath = folder.path() + "/stdout";
    const std::string errPath = folder.path() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files, not pipes: nobody reads while waitpid blocks, so a child filling a
    // pipe would hang the test.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // These pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome outcome;
    // posix_spawn does not search PATH, so argv[0] must be a path. It returns the error number
    // instead of setting errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << args[0];
      return outcome;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is mapped as shells do: signal 11 gives 139, which cannot pass for
    // kExitFailed.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = samples::ReadAll(outPath);
    outcome.err = samples::ReadAll(errPath);
    return outcome;
  }

  // The input in its own folder, beside which the tools keep their state.
  std::string Prepare(std::string* cause, size_t* stoppedAt) {
    const std::string inputs = folder.path() + "/inputs";
    std::filesystem::create_directories(inputs);
    return damaged::Make(GetParam(), inputs, cause, stoppedAt);
  }

  samples::TempFolder folder;
};

TEST_P(DamagedTool, WinsimImportFailsWithOneLine) {
  // Just the cases cut from a sample need the samples folder; the other inputs are tested without
  // it.
  if (GetParam().input == damaged::Input::kSample) SKIP_WITHOUT_SAMPLES();
  std::string cause;
  size_t stoppedAt = 0;
  const std::string path = Prepare(&cause, &stoppedAt);
  const Outcome outcome = Run({WINSIM_BINARY, "import", path});
  EXPECT_EQ(outcome.exitCode, kExitFailed);
  EXPECT_EQ(outcome.out, "");
  // stoppedAt counts from 1 and must not be 0, or the unsigned subtraction wraps. Stopping at
  // record 1 expects "0 records", at record 2 "1 record".
  const size_t imported = stoppedAt - 1;
  EXPECT_EQ(outcome.err, "winsim: import: " + path + ": " + cause + "; reading stopped at record " +
                             std::to_string(stoppedAt) + "; " + std::to_string(imported) +
                             " record" + (imported == 1 ? "" : "s") +
                             " imported into the Security log\n");
}

TEST_P(DamagedTool, BfhostReplayFailsNamingTheDamage) {
  if (GetParam().input == damaged::Input::kSample) SKIP_WITHOUT_SAMPLES();
  std::string cause;
  size_t stoppedAt = 0;
  const std::string path = Prepare(&cause, &stoppedAt);
  const Outcome outcome = Run({BFHOST_BINARY, "replay", path, "--module", MODULE_BINARY});
  EXPECT_NE(outcome.exitCode, 0);
  // replay takes a folder for the logs in it, whatever the folder's name.
  const std::string expected = GetParam().input == damaged::Input::kDirectory
                                   ? path + ": a folder without .evtx or .evt files"
                                   : path + ": " + cause + "; reading stopped at record " +
                                         std::to_string(stoppedAt);
  // A search, not a comparison as for import: other lines may stand beside the message on standard
  // error.
  EXPECT_NE(outcome.err.find(expected), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedTool, testing::ValuesIn(damaged::Cases()),
                         [](const testing::TestParamInfo<damaged::DamageCase>& info) {
                           // gtest takes letters, digits and underscores in test names, so the
                           // case names must keep to these.
                           return std::string(info.param.name);
                         });

}  // namespace
