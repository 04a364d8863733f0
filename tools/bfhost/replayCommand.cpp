// bfhost replay: its options, the files its arguments name, and the order
// of the report. The replay of each file runs in a worker process
// (replayPool, replayWorker); the summary is replaySummary's.
#include "tools/bfhost/replayCommand.h"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/bfhost/replayPool.h"
#include "tools/bfhost/replayReport.h"
#include "tools/bfhost/replayWorker.h"
#include "tools/bfhost/policyMessage.h"
#include "tools/common/cliSupport.h"

namespace bfhost {
namespace {

namespace fs = std::filesystem;

constexpr char kModuleFile[] = "bruteForce.so";
// What a folder argument contributes: exported (.evtx) and classic (.evt) logs.
const char* const kLogExtensions[] = {".evtx", ".evt"};

const char kDescription[] =
    "Runs the plug-in over the records of exported Security logs, each file on an\n"
    "emulated system of its own in a process of its own, and reports the alerts it\n"
    "raises with the records that raised them, in the order the files were given.";

const char kFooter[] =
    "A FOLDER stands for its .evtx and .evt files (with -r also those below it).\n"
    "Standard error gets one status line per file.\n"
    "--json prints one JSON object a line: {\"type\":\"alert\",...} for each alert\n"
    "(file, computer, record, time, ip, user, count, successfulLogon), then\n"
    "{\"type\":\"file\",...} with the file's status and counts. --csv prints the same\n"
    "rows as CSV under one header row.\n"
    "Exit status (over several files the most serious wins):\n"
    "  0  nothing found\n"
    "  1  alerts found\n"
    "  2  usage error\n"
    "  3  a file could not be read, or only part of it\n"
    "  4  the replay itself failed (module, plug-in, emulated system)\n"
    "  128+N  stopped by signal N (SIGINT, SIGTERM); what was finished is printed\n";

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

void Report(const std::string& text) { std::fprintf(stderr, "bfhost: %s\n", text.c_str()); }

void Describe(CLI::App& app, ReplayOptions& options) {
  app.description(kDescription);
  app.footer(kFooter);
  app.add_option("inputs", options.inputs, "exported logs, or folders of them")
      ->type_name("FILE|FOLDER");
  app.add_flag("-r,--recursive", options.recursive, "also the files in folders below a FOLDER");
  app.add_option("-j,--jobs", options.jobs, "files replayed at a time (default: one per processor)")
      ->check(CLI::PositiveNumber);
  app.add_option("--threshold", options.threshold,
                 "failures from one address that raise an alert (default 5)");
  app.add_option("--module", options.modulePath,
                 "the module to load (default: bruteForce.so beside bfhost)");
  CLI::Option* json = app.add_flag("--json", options.json, "JSON Lines on standard output");
  CLI::Option* csv = app.add_flag("--csv", options.csv, "CSV on standard output");
  json->excludes(csv);
  // Between bfhost and its own workers only.
  app.add_option("--worker", options.workerRoot)->group("");
  app.add_flag("--progress", options.progress)->group("");
}

std::string ModuleBesideHost() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return kModuleFile;
  fs::path host(std::string(path, static_cast<size_t>(length)));
  return (host.parent_path() / kModuleFile).string();
}

bool IsLogFile(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec)) return false;
  std::string extension = entry.path().extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(std::begin(kLogExtensions), std::end(kLogExtensions),
                     [&](const char* known) { return extension == known; });
}

// One thing to report: a file to replay, or what went wrong with an argument.
struct Entry {
  std::string path;
  std::optional<FileResult> ready;
};

Entry Unreadable(const std::string& path, int threshold, const std::string& error) {
  FileResult result;
  result.file = path;
  result.threshold = threshold;
  result.status = FileStatus::Unreadable;
  result.error = path + ": " + error;
  return {path, result};
}

template <typename Iterator>
std::vector<std::string> LogFilesIn(Iterator entries, std::error_code& ec) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : entries) {
    if (IsLogFile(entry)) files.push_back(entry.path().string());
  }
  if (!ec) std::sort(files.begin(), files.end());
  return files;
}

void AddFolder(const std::string& folder, const ReplayOptions& options, std::vector<Entry>* entries) {
  std::error_code ec;
  const auto skip = fs::directory_options::skip_permission_denied;
  const std::vector<std::string> files =
      options.recursive ? LogFilesIn(fs::recursive_directory_iterator(folder, skip, ec), ec)
                        : LogFilesIn(fs::directory_iterator(folder, skip, ec), ec);
  if (ec) {
    entries->push_back(Unreadable(folder, options.threshold, "cannot list it (" + ec.message() + ")"));
    return;
  }
  if (files.empty()) {
    entries->push_back(Unreadable(folder, options.threshold, "a folder without .evtx or .evt files"));
    return;
  }
  for (const std::string& file : files) entries->push_back({file, std::nullopt});
}

std::vector<Entry> EntriesOf(const ReplayOptions& options) {
  std::vector<Entry> entries;
  for (const std::string& input : options.inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      AddFolder(input, options, &entries);
    } else {
      entries.push_back({input, std::nullopt});  // the worker says what is wrong with it
    }
  }
  return entries;
}

// Prints the results in input order as they become available.
class OrderedReport {
 public:
  OrderedReport(OutputFormat format, std::vector<Entry>& entries)
      : format_(format), entries_(entries) {
    PrintHeader(format_, stdout);
  }

  void Finished(size_t index, FileResult result) {
    entries_[index].ready = std::move(result);
    while (next_ < entries_.size() && entries_[next_].ready) Print(next_++);
  }

  // After an interruption: the finished ones still waiting for those before them.
  size_t PrintRest() {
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
    std::fflush(stdout);
    Report(StatusLine(result));
    exitCode_ = MoreSerious(exitCode_, ExitCodeOf(result));
    ++printed_;
  }

  const OutputFormat format_;
  std::vector<Entry>& entries_;
  size_t next_ = 0;
  size_t printed_ = 0;
  int exitCode_ = kReplayNothingFound;
};

int ReplayAll(const ReplayOptions& options) {
  std::vector<Entry> entries = EntriesOf(options);
  const OutputFormat format = options.json  ? OutputFormat::JsonLines
                              : options.csv ? OutputFormat::Csv
                                            : OutputFormat::Text;
  OrderedReport report(format, entries);
  PoolJobs jobs;
  std::vector<size_t> entryOf;  // pool index to entry index
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].ready) continue;
    jobs.files.push_back(entries[i].path);
    entryOf.push_back(i);
  }
  jobs.parallel = options.jobs > 0 ? options.jobs : ProcessorCount();
  jobs.modulePath = options.modulePath.empty() ? ModuleBesideHost() : options.modulePath;
  jobs.threshold = options.threshold;
  jobs.progress = jobs.files.size() == 1 && isatty(STDERR_FILENO) != 0;
  // Arguments that are already answered come out in their place.
  for (size_t i = 0; i < entries.size() && entries[i].ready; ++i) {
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
  return 128 + signal;
}

// Parses argv (without the program and command names); nullopt with the
// exit code in *exitCode when there is nothing to run.
std::optional<ReplayOptions> Parse(int argc, char** argv, int* exitCode) {
  ReplayOptions options;
  CLI::App app;
  app.name("bfhost replay");
  Describe(app, options);
  const int parsed =
      tooltext::Parse(app, tooltext::Arguments(argc, argv, 0), "bfhost: replay", "bfhost replay");
  if (parsed >= 0) {
    *exitCode = parsed;
    return std::nullopt;
  }
  if (options.inputs.empty()) {
    Report("replay: no .evtx file or folder given (bfhost replay --help shows the usage)");
    *exitCode = kReplayUsageError;
    return std::nullopt;
  }
  if (!options.workerRoot.empty() && options.inputs.size() != 1) {
    Report("replay: a worker replays one file (bfhost replay --help shows the usage)");
    *exitCode = kReplayUsageError;
    return std::nullopt;
  }
  return options;
}

}  // namespace

const char* ReplayUsage() {
  static const std::string usage = [] {
    ReplayOptions options;
    CLI::App app;
    app.name("bfhost replay");
    Describe(app, options);
    return app.help();
  }();
  return usage.c_str();
}

int ReplayCommand(int argc, char** argv) {
  int exitCode = kReplayUsageError;
  const std::optional<ReplayOptions> options = Parse(argc, argv, &exitCode);
  if (!options) return exitCode;
  if (options->workerRoot.empty()) return ReplayAll(*options);
  WorkerJob job;
  job.file = options->inputs.front();
  job.root = options->workerRoot;
  job.modulePath = options->modulePath.empty() ? ModuleBesideHost() : options->modulePath;
  job.threshold = options->threshold;
  job.progress = options->progress;
  return RunWorker(job);
}

}  // namespace bfhost
