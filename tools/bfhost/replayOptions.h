// bfhost replay's command line: the files or folders, the options, and the
// hidden ones between bfhost and its own workers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/bfhost/policyMessage.h"

namespace bfhost {

struct ReplayOptions {
  std::vector<std::string> inputs;
  bool recursive = false;
  size_t jobs = 0;  // 0: one per processor
  std::string modulePath;
  int threshold = kDefaultThreshold;
  bool json = false;
  bool csv = false;
  // A worker's: the folder of its emulated system, and whether it draws
  // the progress line.
  std::string workerRoot;
  bool progress = false;
};

// Parses argv (without the program and command names); nullopt with the
// exit code in *exitCode when there is nothing to run (help printed, or a
// usage error told on standard error).
std::optional<ReplayOptions> ParseReplayOptions(int argc, char** argv, int* exitCode);

}  // namespace bfhost
