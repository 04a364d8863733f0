// The log as a host process sees it: "zentl.ini" beside the host executable,
// the log folder without an agent root, rollover and shutdown. The host is a
// copy of a small probe program in a folder of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/zentl/logFiles.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zentl_test::readFile;
using zentl_test::splitRecords;
using zentl_test::TempDir;
using zentl_test::writeFile;

constexpr uintmax_t kLibraryMinimumSize = 204800;
const char* const kGbkName = "\xC8\xD5\xD6\xBE";  // the module name below, in code page 936
const char* const kChineseModule = "\xE6\x97\xA5\xE5\xBF\x97";  // UTF-8

class HostProcess {
 public:
  HostProcess() : exe_(dir_.path() / "agent.exe") {
    const fs::path probe = ZENTL_PROBE_PATH;
    fs::copy_file(probe, exe_);
    fs::permissions(exe_, fs::status(probe).permissions());
    fs::create_symlink(probe.parent_path() / "libwinsim.so", dir_.path() / "libwinsim.so");
  }
  const fs::path& dir() const { return dir_.path(); }

  // Runs the host with "AGENT_ROOT_DIR" set to agentRoot (nullptr: unset);
  // returns its exit status.
  int run(const std::vector<std::string>& args, const char* agentRoot) const {
    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p) {
      if (std::strncmp(*p, "AGENT_ROOT_DIR=", 15) != 0) env.push_back(*p);
    }
    if (agentRoot != nullptr) env.push_back(std::string("AGENT_ROOT_DIR=") + agentRoot);
    std::vector<std::string> argvText{exe_.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argvPtr = pointers(argvText);
    std::vector<char*> envPtr = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The library's own warnings (minimum size raised) go to a file.
    const std::string errors = (dir() / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argvPtr[0], &actions, nullptr, argvPtr.data(), envPtr.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }
  TempDir dir_;
  fs::path exe_;
};

// An agent root with its log folder.
struct AgentRoot {
  AgentRoot() { fs::create_directory(logFolder()); }
  fs::path logFolder() const { return dir.path() / "log"; }
  TempDir dir;
};

std::vector<std::string> messagesOf(const fs::path& file) {
  std::vector<std::string> messages;
  for (const std::string& record : splitRecords(readFile(file))) {
    size_t start = record.find("]", record.find("[T:")) + 1;
    messages.push_back(record.substr(start, record.size() - 2 - start));
  }
  return messages;
}

TEST(ZentlHost, SettingsComeFromBesideTheHostOnly) {
  HostProcess host;
  AgentRoot root;
  writeFile(host.dir() / "zentl.ini",
            std::string("bruteForce=level:error\n") + kGbkName + "=level:error\n");
  const std::string decoy = std::string("bruteForce=level:trace\n") + kGbkName + "=level:trace\n";
  writeFile(root.dir.path() / "zentl.ini", decoy);
  writeFile(root.logFolder() / "zentl.ini", decoy);

  ASSERT_EQ(host.run({"log", "bruteForce", "300", "info", "log", "bruteForce", "500", "error",
                      "log", "bruteForce", "700", "unknown", "log", kChineseModule, "300", "cn-info",
                      "log", kChineseModule, "500", "cn-error"},
                     root.dir.path().c_str()),
            0);
  EXPECT_EQ(messagesOf(root.logFolder() / "bruteForce.log"), std::vector<std::string>{"error"});
  EXPECT_EQ(messagesOf(root.logFolder() / (std::string(kChineseModule) + ".log")),
            std::vector<std::string>{"cn-error"});
}

TEST(ZentlHost, WithoutAgentRootTheLogLiesBesideTheHost) {
  for (const char* agentRoot : {static_cast<const char*>(nullptr), ""}) {
    HostProcess host;
    ASSERT_EQ(host.run({"log", "bruteForce", "300", "named", "log", "", "300", "unnamed"}, agentRoot), 0);
    EXPECT_EQ(messagesOf(host.dir() / "bruteForce.log"), std::vector<std::string>{"named"});
    EXPECT_EQ(messagesOf(host.dir() / "agent.log"), std::vector<std::string>{"unnamed"});
  }
}

TEST(ZentlHost, RollsOverAtTheLibraryMinimum) {
  struct Row {
    const char* ini;
    size_t backups;  // maxBackupIndex below 1 keeps one
  };
  // The largest count is clamped: its rollovers are as short as the others'
  // and keep the two backups the records fill.
  const Row rows[] = {{"roll=maxFileSize:0 maxBackupIndex:2\n", 2},
                      {"roll=maxFileSize:0 maxBackupIndex:0\n", 1},
                      {"roll=maxFileSize:0 maxBackupIndex:2147483647\n", 2}};
  constexpr int kRecords = 500;  // about 2.5 times the minimum size
  for (const Row& row : rows) {
    HostProcess host;
    AgentRoot root;
    writeFile(host.dir() / "zentl.ini", row.ini);
    ASSERT_EQ(host.run({"repeat", "roll", std::to_string(kRecords), "1000"}, root.dir.path().c_str()), 0);

    const fs::path current = root.logFolder() / "roll.log";
    std::vector<std::string> messages;
    for (size_t i = row.backups; i >= 1; --i) {
      const fs::path copy = current.string() + "." + std::to_string(i);
      ASSERT_TRUE(fs::exists(copy)) << copy;
      EXPECT_GT(fs::file_size(copy), kLibraryMinimumSize);
      EXPECT_LT(fs::file_size(copy), kLibraryMinimumSize + 1100);
      for (const std::string& m : messagesOf(copy)) messages.push_back(m);
    }
    EXPECT_FALSE(fs::exists(current.string() + "." + std::to_string(row.backups + 1)));
    for (const std::string& m : messagesOf(current)) messages.push_back(m);
    // The records left are the newest ones, in order, none lost between files.
    ASSERT_FALSE(messages.empty());
    const int first = kRecords - static_cast<int>(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      char expected[16];
      std::snprintf(expected, sizeof(expected), "n=%06d ", first + static_cast<int>(i));
      ASSERT_EQ(messages[i].rfind(expected, 0), 0u) << i;
    }
    if (row.backups == 2) {
      EXPECT_EQ(messages.size(), static_cast<size_t>(kRecords));
    }
  }
}

TEST(ZentlHost, NothingIsWrittenAfterShutdown) {
  HostProcess host;
  AgentRoot root;
  ASSERT_EQ(host.run({"log", "bruteForce", "300", "before", "shutdown", "log", "bruteForce", "500", "after"},
                     root.dir.path().c_str()),
            0);
  EXPECT_EQ(messagesOf(root.logFolder() / "bruteForce.log"), std::vector<std::string>{"before"});
}

}  // namespace
