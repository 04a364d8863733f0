// bfhost run as a process, beside the module it loads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return ".";
  return std::filesystem::path(std::string(path, static_cast<size_t>(length)))
      .parent_path()
      .string();
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

// A fresh emulated system, agent root and output files for each test.
class Bfhost : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/bfhostXXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    folder = buffer.data();
    std::filesystem::create_directories(folder + "/winsim");
    std::filesystem::create_directories(folder + "/agent/log");
    setenv("WINSIM_ROOT", (folder + "/winsim").c_str(), 1);
    setenv("AGENT_ROOT_DIR", (folder + "/agent").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  Outcome Run(std::vector<std::string> args) {
    std::string program = ProgramFolder() + "/bfhost";
    std::string outPath = folder + "/stdout";
    std::string errPath = folder + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome{-1, "", ""};
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      return outcome;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = ReadAll(outPath);
    outcome.err = ReadAll(errPath);
    return outcome;
  }

  std::string folder;
};

struct BadModuleCase {
  const char* name;
  std::string (*path)(const std::string& folder);
};

const BadModuleCase kBadModules[] = {
    {"Missing", [](const std::string& folder) { return folder + "/missing.so"; }},
    {"NotAModule",
     [](const std::string& folder) {
       std::ofstream(folder + "/text.so") << "not a shared object\n";
       return folder + "/text.so";
     }},
    {"LacksDllGetClassObject", [](const std::string&) { return ProgramFolder() + "/libwinsim.so"; }},
};

class BadModule : public Bfhost, public testing::WithParamInterface<BadModuleCase> {};
void PrintTo(const BadModuleCase& c, std::ostream* os) { *os << c.name; }

TEST_P(BadModule, GivesOneLineNamingThePathAndFails) {
  std::string path = GetParam().path(folder);
  Outcome outcome = Run({path, "--for", "0"});
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_LT(outcome.exitCode, 128);  // an error, not a crash
  EXPECT_NE(outcome.err.find(path), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Bfhost, BadModule, testing::ValuesIn(kBadModules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bfhost, StartsAndStopsThePluginAfterTheGivenTime) {
  std::string alerts = folder + "/alerts.txt";
  Outcome outcome = Run({ProgramFolder() + "/bruteForce.so", "--threshold", "7", "--alerts",
                         alerts, "--for", "1"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(std::filesystem::exists(alerts));
  EXPECT_EQ(ReadAll(alerts), "");  // nobody failed to log on
  std::string log = ReadAll(folder + "/agent/log/bruteForce.log");
  EXPECT_NE(log.find("bruteForce OnAfterStart call"), std::string::npos) << log;
}

TEST_F(Bfhost, PlainCreateAttachesTheAgentItself) {
  Outcome outcome = Run({ProgramFolder() + "/bruteForce.so", "--plain-create", "--for", "0"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
}

}  // namespace
