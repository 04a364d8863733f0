// The options of bfhost's run command and their parsing (CLI11).
#pragma once

#include <string>
#include <vector>

namespace bfhost {

inline constexpr double kNoTimeLimit = -1;
inline constexpr double kDefaultReadyTimeout = 30;

struct RunOptions {
  std::string modulePath;
  std::string policyFile;
  bool hasThreshold = false;
  int threshold = 0;
  bool off = false;
  std::string alertsPath;    // empty: standard output
  std::string consolePath;   // empty: standard error
  double seconds = kNoTimeLimit;
  std::string readyFile;
  double readyTimeout = kDefaultReadyTimeout;
  bool makeLogFolder = false;
  bool plainCreate = false;
  bool verbose = false;
};

// Parses args (argv without the program and command names) into options.
// Returns -1 when the command is to run, else the exit code: help or
// version shown, or a wrong argument named on standard error.
int ParseRunOptions(const std::vector<std::string>& args, RunOptions& options);

// The run command's help text.
std::string RunHelp();

}  // namespace bfhost
