#include "tools/bfhost/replayWorker.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tools/bfhost/moduleLoader.h"
#include "tools/bfhost/policyMessage.h"
#include "tools/bfhost/replayAgent.h"
#include "tools/bfhost/replayProgress.h"
#include "tools/bfhost/runCommand.h"
#include "tools/common/evtxImport.h"

namespace bfhost {
namespace {

const char16_t* const kSecurityLog = W("Security");
constexpr char kResultFile[] = "result.json";

void Report(const std::string& text) { std::fprintf(stderr, "bfhost: %s\n", text.c_str()); }

// The emulated system and the agent's folders inside root. Set before the
// module is loaded, so it sees only these.
bool PrepareSystem(const std::string& root, std::string* error) {
  const std::string winsim = root + "/winsim";
  const std::string agent = root + "/agent";
  std::error_code ec;
  std::filesystem::create_directories(winsim, ec);
  if (!ec) std::filesystem::create_directories(agent + "/log", ec);
  if (ec) {
    *error = "cannot prepare " + root + ": " + ec.message();
    return false;
  }
  setenv("WINSIM_ROOT", winsim.c_str(), 1);
  setenv("AGENT_ROOT_DIR", agent.c_str(), 1);
  // The folder goes when the file is done: waiting for its writes to
  // reach the disk would only make the replay wait.
  pal::sim::SetDurableWrites(false);
  return true;
}

// Hands every appended record to the summary.
class ReplayImport : public evtximport::ImportObserver {
 public:
  ReplayImport(SummaryBuilder& summary, Progress& progress)
      : summary_(summary), progress_(progress) {}

  void BeforeAppend(size_t index, size_t count) override {
    total_ = count;
    // The service pulses the watcher's event, so a write while the watcher
    // runs a batch wakes nobody. The last record waits until the watcher
    // sleeps: its write then wakes it for everything still unread.
    if (index + 1 == count) pal::sim::WaitForLogWatcher(kSecurityLog);
  }

  void Appended(const evtximport::ExportedRecord& record, DWORD number) override {
    summary_.Add(record, number);
    progress_.Update(summary_.Records(), total_);
  }

  size_t Total() const { return total_; }

 private:
  SummaryBuilder& summary_;
  Progress& progress_;
  size_t total_ = 0;
};

FileStatus StatusOf(const evtximport::ImportResult& imported) {
  if (imported.error.empty()) return FileStatus::Replayed;
  return imported.imported == 0 ? FileStatus::Unreadable : FileStatus::Damaged;
}

// Runs the plug-in over the file; result->status is Failed when the
// plug-in or the emulated system did not work.
void Replay(const WorkerJob& job, FileResult* result) {
  std::string message;
  if (!WrapPolicyDocument(BuildBruteForcePolicy(true, job.threshold), message)) {
    result->error = "cannot build the policy message";
    return;
  }
  std::string error;
  if (!PrepareSystem(job.root, &error)) {
    result->error = error;
    return;
  }
  // Declared first, so the module is unloaded after everything it made.
  LoadedModule module;
  if (!module.Load(job.modulePath, error)) {
    result->error = error;
    return;
  }
  Progress progress(job.progress, kSecurityLog);
  SummaryBuilder summary(job.threshold);
  ReplayImport import(summary, progress);
  evtximport::ImportResult imported;
  ReplayAgent host;
  const int driven = DrivePlugin(module, host, false, message, [&]() {
    // An empty log is read from its first record once the reader waits.
    pal::sim::WaitForLogWatcher(kSecurityLog);
    imported = evtximport::ImportExport(job.file, kSecurityLog, &import);
    pal::sim::WaitForReadersToCatchUp(kSecurityLog);
    progress.Finish(summary.Records(), import.Total());
    return kExitSuccess;
  });
  result->summary = summary.Build(host.Sent());
  result->error = imported.error;
  result->status = StatusOf(imported);
  if (driven != kExitSuccess) {
    result->status = FileStatus::Failed;
    if (result->error.empty()) result->error = "the plug-in did not run cleanly";
  }
}

}  // namespace

std::string WorkerResultPath(const std::string& root) { return root + "/" + kResultFile; }

int RunWorker(const WorkerJob& job) {
  FileResult result;
  result.file = job.file;
  result.threshold = job.threshold;
  Replay(job, &result);
  const std::string path = WorkerResultPath(job.root);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ResultToJson(result);
  out.close();
  if (!out) {
    Report("replay: cannot write " + path);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace bfhost
