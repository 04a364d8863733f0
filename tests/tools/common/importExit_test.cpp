// winsim import and bfhost replay on damaged files, as processes: one line
// on standard error naming the file, the cause and the record where
// reading stopped, and a failing exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/toolProcess.h"
#include "tests/tools/common/damagedFiles.h"
#include "tests/tools/common/sampleFiles.h"

namespace {

constexpr int kExitFailed = 1;

// Each test on a fresh emulated system of its own.
class DamagedTool : public testing::TestWithParam<damaged::DamageCase> {
 protected:
  tooltest::Outcome Run(const std::vector<std::string>& args) {
    const tooltest::Outcome outcome = tooltest::Run(args, scratch.Folder());
    EXPECT_TRUE(outcome.ended) << args[0] << " did not end";
    return outcome;
  }

  // The input in its own folder, beside which the tools keep their state.
  std::string Prepare(std::string* cause, size_t* stoppedAt) {
    const std::string inputs = scratch.Path("inputs");
    std::filesystem::create_directories(inputs);
    return damaged::Make(GetParam(), inputs, cause, stoppedAt);
  }

  tooltest::Scratch scratch;
};

TEST_P(DamagedTool, WinsimImportFailsWithOneLine) {
  if (GetParam().input == damaged::Input::kSample) SKIP_WITHOUT_SAMPLES();
  std::string cause;
  size_t stoppedAt = 0;
  const std::string path = Prepare(&cause, &stoppedAt);
  const tooltest::Outcome outcome = Run({WINSIM_BINARY, "import", path});
  EXPECT_EQ(outcome.exitCode, kExitFailed);
  EXPECT_EQ(outcome.out, "");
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
  const tooltest::Outcome outcome = Run({BFHOST_BINARY, "replay", path, "--module", MODULE_BINARY});
  EXPECT_NE(outcome.exitCode, 0);
  // replay takes a folder for the logs in it, whatever the folder's name.
  const std::string expected = GetParam().input == damaged::Input::kDirectory
                                   ? path + ": a folder without .evtx or .evt files"
                                   : path + ": " + cause + "; reading stopped at record " +
                                         std::to_string(stoppedAt);
  EXPECT_NE(outcome.err.find(expected), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedTool, testing::ValuesIn(damaged::Cases()),
                         [](const testing::TestParamInfo<damaged::DamageCase>& info) {
                           // gtest takes letters, digits and underscores in test names, so the
                           // case names must keep to these.
                           return std::string(info.param.name);
                         });

}  // namespace
