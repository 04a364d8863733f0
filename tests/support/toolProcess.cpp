/*
 * Starts a program with posix_spawn, waits for its end within a bound and collects its exit code
 * and output. Scratch has to be built first, because a child gets the environment as it stands
 * when it is spawned. Process owns the child: Wait reaps it, and the destructor kills and reaps
 * one that was not. Run ties these together for a program that ends by itself, and WaitForFile
 * lets a test follow one that keeps running.
 */
#include "tests/support/toolProcess.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/testFolders.h"

extern char** environ;

namespace tooltest {

namespace {

constexpr auto kFilePollInterval = std::chrono::milliseconds(20);

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a process killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace


Scratch::Scratch(bool withLogFolder) {
  folder = testsupport::MakeTempFolder("tool-test-");
  if (folder.empty()) return;
  std::filesystem::create_directories(folder + "/winsim");
  std::filesystem::create_directories(folder + (withLogFolder ? "/agent/log" : "/agent"));
  setenv("WINSIM_ROOT", (folder + "/winsim").c_str(), 1);
  setenv("AGENT_ROOT_DIR", (folder + "/agent").c_str(), 1);
}

Scratch::~Scratch() { testsupport::RemoveTempFolder(folder); }

Process::Process(const std::vector<std::string>& args, const std::string& outPath,
                 const std::string& errPath, int inputFd, int outputFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  // posix_spawn wants char* but does not change the strings; args owns them and outlives the call.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // A pid of -1 marks a failed start: Started() is false, Wait fails and no signal is sent.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (pid <= 0 || reaped) return;
  kill(pid, SIGKILL);
  int status = 0;
  // Reaping after the kill leaves no zombie behind.
  waitpid(pid, &status, 0);
}

void Process::Signal(int signal) const {
  if (pid > 0 && !reaped) kill(pid, signal);
}

// The kernel tells through a pidfd when the process ends: no polling.
bool Process::Wait(double seconds, int& exitCode) {
  if (pid <= 0) return false;
  if (!reaped) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
      pollfd end{pidfd, POLLIN, 0};
      // poll counts in milliseconds, so 0.5 s becomes 500; 0 means the time ran out.
      const int ready = poll(&end, 1, static_cast<int>(seconds * 1000));
      close(pidfd);
      if (ready <= 0) return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A status can be collected only once, so it is kept and a later Wait gives the same code.
    reaped = true;
    exitCode = ExitCodeOf(status);
    lastExit = exitCode;
  }
  exitCode = lastExit;
  return true;
}

Outcome Run(const std::vector<std::string>& args, const std::string& folder,
            double limitSeconds) {
  const std::string outPath = folder + "/run.out";
  const std::string errPath = folder + "/run.err";
  Outcome outcome;
  {
    Process process(args, outPath, errPath);
    outcome.ended = process.Wait(limitSeconds, outcome.exitCode);
  }
  // The process is gone by now, killed by its destructor if it overran, so the files no longer
  // grow.
  outcome.out = ReadAll(outPath);
  outcome.err = ReadAll(errPath);
  return outcome;
}

bool WaitForFile(const std::string& path, const std::string& text, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) {
      if (text.empty() || ReadAll(path).find(text) != std::string::npos) return true;
    }
    // The time is checked after the file, so even a bound of 0 looks once.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kFilePollInterval);
  }
}

}  // namespace tooltest
