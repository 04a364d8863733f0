// One file replayed on an emulated system of its own, in a process of its
// own: bfhost replay starts bfhost once per file with the hidden worker
// options, and reads what the worker left in its folder.
#pragma once

#include <string>

#include "tools/bfhost/replayReport.h"

namespace bfhost {

struct WorkerJob {
  std::string file;
  std::string root;        // the emulated system's folder, made by the caller
  std::string modulePath;
  int threshold = 0;
  bool progress = false;   // a progress line on standard error
};

// Where the worker leaves its result, inside root.
std::string WorkerResultPath(const std::string& root);

// Replays job.file and writes the result to WorkerResultPath(job.root).
// Returns 0 when the result was written.
int RunWorker(const WorkerJob& job);

}  // namespace bfhost
