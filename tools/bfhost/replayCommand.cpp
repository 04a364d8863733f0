// bfhost replay: the order of the report. Its command line is
// replayOptions', the files its arguments name replayInputs'; the replay of each file runs in a
// worker process (replayPool, replayWorker); the summary is replaySummary's.
#include "tools/bfhost/replayCommand.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/bfhost/replayInputs.h"
#include "tools/bfhost/replayOptions.h"
#include "tools/bfhost/replayPool.h"
#include "tools/bfhost/replayReport.h"
#include "tools/bfhost/replayWorker.h"

namespace bfhost {
namespace {

namespace fs = std::filesystem;

constexpr char kModuleFile[] = "bruteForce.so";
void Report(const std::string& text) { std::fprintf(stderr, "bfhost: %s\n", text.c_str()); }

std::string ModuleBesideHost() {
  char path[PATH_MAX] = {};
  // readlink adds no NUL; the length it returns delimits the path.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  // Without the host's own path the bare file name is left, and where it is found is up to the
  // loader.
  if (length <= 0) return kModuleFile;
  fs::path host(std::string(path, static_cast<size_t>(length)));
  return (host.parent_path() / kModuleFile).string();
}

// Prints the results in input order as they become available.
class OrderedReport {
 public:
  // Keeps a reference to the caller's entries, which must outlive the report and not change in
  // number.
  OrderedReport(OutputFormat format, std::vector<ReplayInput>& entries)
      : format_(format), entries_(entries) {
    PrintHeader(format_, stdout);
  }

  // Stores the result, then prints as far as there is no gap. If entry 1 finishes first, nothing
  // comes out; when entry 0 follows, both are printed and next_ becomes 2.
  void Finished(size_t index, FileResult result) {
    entries_[index].ready = std::move(result);
    while (next_ < entries_.size() && entries_[next_].ready) Print(next_++);
  }

  // After an interruption: the finished ones still waiting for those before them.
  size_t PrintRest() {
    // All entries before next_ are printed already. With next_ at 2 and only entry 3 ready beyond
    // it, this prints entry 3 and returns 3.
    size_t finished = next_;
    for (size_t i = next_; i < entries_.size(); ++i) {
      if (!entries_[i].ready) continue;
      Print(i);
      ++finished;
    }
    return finished;
  }

  int ExitCode() const { return exitCode_; }

 private:
  void Print(size_t index) {
    const FileResult& result = *entries_[index].ready;
    if (format_ == OutputFormat::Text && printed_ > 0) std::fputc('\n', stdout);
    PrintResult(format_, result, stdout);
    // Flushed before the status line, so the two streams keep their order on a shared terminal.
    std::fflush(stdout);
    Report(StatusLine(result));
    // The exit code is gathered here, so it covers printed results only.
    exitCode_ = MoreSerious(exitCode_, ExitCodeOf(result));
    ++printed_;
  }

  const OutputFormat format_;
  std::vector<ReplayInput>& entries_;
  size_t next_ = 0;
  size_t printed_ = 0;
  int exitCode_ = kReplayNothingFound;
};

int ReplayAll(const ReplayOptions& options) {
  std::vector<ReplayInput> entries = ReplayInputs(options);
  const OutputFormat format = options.json  ? OutputFormat::JsonLines
                              : options.csv ? OutputFormat::Csv
                                            : OutputFormat::Text;
  OrderedReport report(format, entries);
  PoolJobs jobs;
  // The pool numbers only the files it gets. If entry 1 of three is already answered, the pool has
  // files 0 and 1, and entryOf {0, 2} leads its file 1 back to entry 2.
  std::vector<size_t> entryOf;  // pool index to entry index
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].ready) continue;
    jobs.files.push_back(entries[i].path);
    entryOf.push_back(i);
  }
  jobs.parallel = options.jobs > 0 ? options.jobs : ProcessorCount();
  jobs.modulePath = options.modulePath.empty() ? ModuleBesideHost() : options.modulePath;
  jobs.threshold = options.threshold;
  // A progress line makes sense for a single worker on a terminal; several would overwrite one
  // another.
  jobs.progress = jobs.files.size() == 1 && isatty(STDERR_FILENO) != 0;
  // Arguments that are already answered come out in their place.
  for (size_t i = 0; i < entries.size() && entries[i].ready; ++i) {
    // The first pass prints the whole leading run of answered entries, and later passes store the
    // same result again without printing. An answered entry behind an unfinished file waits until
    // Finished reaches it.
    report.Finished(i, *entries[i].ready);
  }
  const int signal = RunPool(jobs, [&](size_t index, FileResult result) {
    report.Finished(entryOf[index], std::move(result));
  });
  if (signal == 0) return report.ExitCode();
  const size_t finished = report.PrintRest();
  Report("replay: stopped by " + std::string(strsignal(signal)) + " after " +
         std::to_string(finished) + " of " + std::to_string(entries.size()) +
         " files; the temporary folders are removed");
  // The shell's convention for a death by signal: SIGINT, number 2, gives 130.
  return 128 + signal;
}

}  // namespace

int ReplayCommand(int argc, char** argv) {
  int exitCode = kReplayUsageError;
  const std::optional<ReplayOptions> options = ParseReplayOptions(argc, argv, &exitCode);
  if (!options) return exitCode;
  // A worker root marks a process started by the pool, which replays its one file and does not
  // start a pool itself.
  if (options->workerRoot.empty()) return ReplayAll(*options);
  WorkerJob job;
  // The parser has made sure that a worker has exactly one input.
  job.file = options->inputs.front();
  job.root = options->workerRoot;
  job.modulePath = options->modulePath.empty() ? ModuleBesideHost() : options->modulePath;
  job.threshold = options->threshold;
  job.progress = options->progress;
  return RunWorker(job);
}

}  // namespace bfhost
