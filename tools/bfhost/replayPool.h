// Replays many files at once, each in a bfhost worker process of its own on
// an emulated system in a temporary folder of its own. The folders belong
// to this process: it removes each when its worker ends, and all of them
// when SIGINT or SIGTERM stops the run.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/bfhost/replayReport.h"

namespace bfhost {

struct PoolJobs {
  std::vector<std::string> files;
  size_t parallel = 1;  // workers at a time
  std::string modulePath;
  int threshold = 0;
  bool progress = false;  // the workers draw a progress line
};

// Called in this process as each file's worker ends, in the order they end.
using ResultHandler = std::function<void(size_t index, FileResult result)>;

// Runs every job; returns 0, or the signal (SIGINT, SIGTERM) that stopped
// the run: the workers still running were killed and their files have no
// result.
int RunPool(const PoolJobs& jobs, const ResultHandler& finished);

// The number of processors this process may run on.
size_t ProcessorCount();

}  // namespace bfhost
