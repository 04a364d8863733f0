#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string BinDir() {
  char path[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for a file the other process creates; the host's readiness is a
// file it makes once the plug-in watches the Security log.
bool WaitForFile(const std::string& path, bool nonEmpty) {
  for (int i = 0; i < 300; ++i) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && (!nonEmpty || st.st_size > 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(EndToEnd, AttackWrittenByWinsimRaisesOneAlertInTheHostsAlertFile) {
  char pattern[] = "/tmp/bf-e2e-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  setenv("WINSIM_ROOT", (dir + "/winsim").c_str(), 1);
  setenv("AGENT_ROOT_DIR", (dir + "/agent").c_str(), 1);
  mkdir((dir + "/agent").c_str(), 0755);
  mkdir((dir + "/agent/log").c_str(), 0755);
  const std::string bin = BinDir();
  const std::string alerts = dir + "/alerts", ready = dir + "/ready", out = dir + "/out";

  pid_t host = Spawn({bin + "/bfhost", bin + "/bruteForce.so", "--threshold", "4", "--alerts",
                      alerts, "--ready-file", ready, "--for", "60"},
                     out);
  ASSERT_GT(host, 0);
  ASSERT_TRUE(WaitForFile(ready, false)) << ReadAll(out);
  const std::string winsim = bin + "/winsim";
  EXPECT_EQ(Wait(Spawn({winsim, "logon-fail", "--ip", "198.51.100.3", "--user", "bob", "--count",
                        "3"}, out)), 0);
  EXPECT_EQ(Wait(Spawn({winsim, "logon", "--ip", "203.0.113.5", "--user", "alice"}, out)), 0);
  EXPECT_EQ(Wait(Spawn({winsim, "logon-fail", "--ip", "203.0.113.5", "--user", "alice",
                        "--count", "6"}, out)), 0);
  ASSERT_TRUE(WaitForFile(alerts, true)) << ReadAll(out);
  kill(host, SIGTERM);
  EXPECT_EQ(Wait(host), 0) << ReadAll(out);

  const std::string text = ReadAll(alerts);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("\"sip\":\"203.0.113.5\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"loginUser\":\"alice\""), std::string::npos) << text;
  EXPECT_NE(ReadAll(dir + "/agent/log/bruteForce.log").find("atkCount:[4] atkTimes:[4]"),
            std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
