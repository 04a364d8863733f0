// The tools (bfhost, winsim) run as processes by the tests: started with
// their output in files, waited for within a bound (a hang fails the test
// instead of hanging it), each test on a fresh emulated system.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/testFiles.h"
#include "tests/support/testFolders.h"

namespace tooltest {

using testsupport::ReadAll;

// A fresh folder with an emulated system (winsim/) and an agent root
// (agent/, with agent/log/ when withLogFolder), which WINSIM_ROOT and
// AGENT_ROOT_DIR name; removed afterwards.
class Scratch {
 public:
  explicit Scratch(bool withLogFolder = true);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& Folder() const { return folder; }
  std::string Path(const std::string& name) const { return folder + "/" + name; }
  std::string LogFile() const { return folder + "/agent/log/bruteForce.log"; }

 private:
  std::string folder;
};

struct Outcome {
  bool ended = false;  // false: still running at the bound, then killed
  int exitCode = -1;   // 128 + the signal for a process a signal ended
  std::string out;
  std::string err;
};

// One process; killed when it is still running at destruction.
class Process {
 public:
  // args[0] is the program's path. Standard input is /dev/null unless
  // inputFd is given, standard output goes to outPath or outputFd,
  // standard error to errPath.
  Process(const std::vector<std::string>& args, const std::string& outPath,
          const std::string& errPath, int inputFd = -1, int outputFd = -1);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid > 0; }
  void Signal(int signal) const;
  // Waits at most seconds for the end; false when it is still running.
  bool Wait(double seconds, int& exitCode);

 private:
  pid_t pid = -1;
  bool reaped = false;
  int lastExit = -1;
};

// Runs the program to its end, waiting at most limitSeconds.
Outcome Run(const std::vector<std::string>& args, const std::string& folder,
            double limitSeconds = 60);

// Waits at most seconds until the file exists and holds text (any content
// when text is empty).
bool WaitForFile(const std::string& path, const std::string& text, double seconds);

}  // namespace tooltest
