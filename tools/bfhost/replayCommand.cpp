#include "tools/bfhost/replayCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tools/bfhost/hostAgent.h"
#include "tools/bfhost/moduleLoader.h"
#include "tools/bfhost/policyMessage.h"
#include "tools/bfhost/runCommand.h"
#include "tools/common/evtxImport.h"

namespace bfhost {
namespace {

const char16_t* const kSecurityLog = W("Security");
constexpr char kModuleFile[] = "bruteForce.so";
constexpr char kTemporaryPrefix[] = "bfhost-replay-";

// What the plug-in's rule reads of a failed logon.
constexpr DWORD kFailedLogonEvent = 4625;
constexpr DWORD kEventIdMask = 0xFFFF;
constexpr size_t kTargetUserNameIndex = 5;
constexpr size_t kIpAddressIndex = 19;
constexpr size_t kShortestCounted = 2;  // shorter addresses and users are ignored

// The plug-in's detection line in its diagnostic log; the count is the
// last field, after the user and the address that outsiders choose.
constexpr char kDetectionLine[] = "capture brute force attack, user:[";
constexpr char kCountField[] = " atkCount:[";
constexpr char kLogFile[] = "bruteForce.log";

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kBarWidth = 30;

const char kUsage[] =
    "usage: bfhost replay FILE.evtx [options]\n"
    "  Runs the plug-in over the records of an exported Security log on an\n"
    "  emulated system of its own, and prints the alerts it raises with the\n"
    "  records that raised them.\n"
    "  --module PATH     the module to load (default: bruteForce.so beside bfhost)\n"
    "  --threshold N     failures from one address that raise an alert (default 5)\n"
    "  --json            one JSON object per alert on standard output, nothing else\n";

struct ReplayOptions {
  std::string file;
  std::string modulePath;
  int threshold = kDefaultThreshold;
  bool json = false;
};

void Report(const std::string& text) { std::fprintf(stderr, "bfhost: %s\n", text.c_str()); }

bool ParseThreshold(const char* text, int& value) {
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

bool ParseOptions(int argc, char** argv, ReplayOptions& options, std::string& error) {
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--module" || arg == "--threshold") && i + 1 >= argc) {
      error = "option " + arg + " needs a value";
      return false;
    }
    if (arg == "--module") {
      options.modulePath = argv[++i];
    } else if (arg == "--threshold") {
      if (!ParseThreshold(argv[++i], options.threshold)) {
        error = "--threshold needs an integer, not '" + std::string(argv[i]) + "'";
        return false;
      }
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + arg;
      return false;
    } else if (options.file.empty()) {
      options.file = arg;
    } else {
      error = "unexpected argument '" + arg + "'";
      return false;
    }
  }
  if (options.file.empty()) {
    error = "no .evtx file given";
    return false;
  }
  return true;
}

std::string ModuleBesideHost() {
  char path[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return kModuleFile;
  std::filesystem::path host(std::string(path, static_cast<size_t>(length)));
  return (host.parent_path() / kModuleFile).string();
}

// A fresh emulated system and agent root, removed afterwards. Both
// variables are set before the module is loaded, so it sees only these.
class TemporarySystem {
 public:
  TemporarySystem() = default;
  ~TemporarySystem() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  TemporarySystem(const TemporarySystem&) = delete;
  TemporarySystem& operator=(const TemporarySystem&) = delete;

  bool Create(std::string& error) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    std::string pattern = (folder / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      error = "cannot create a temporary folder in " + folder.string() + ": " +
              std::strerror(errno);
      return false;
    }
    root_ = name.data();
    std::filesystem::create_directories(WinsimRoot(), ec);
    if (!ec) std::filesystem::create_directories(AgentRoot() + "/log", ec);
    if (ec) {
      error = "cannot prepare " + root_ + ": " + ec.message();
      return false;
    }
    setenv("WINSIM_ROOT", WinsimRoot().c_str(), 1);
    setenv("AGENT_ROOT_DIR", AgentRoot().c_str(), 1);
    return true;
  }

  std::string LogFile() const { return AgentRoot() + "/log/" + kLogFile; }

 private:
  std::string WinsimRoot() const { return root_ + "/winsim"; }
  std::string AgentRoot() const { return root_ + "/agent"; }

  std::string root_;
};

// The plug-in's reader prints its console lines to standard output, which
// the replay keeps for its report: they are dropped while the plug-in runs.
class ConsoleAside {
 public:
  ConsoleAside() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
    if (null >= 0) close(null);
  }
  ~ConsoleAside() {
    std::fflush(stdout);
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  ConsoleAside(const ConsoleAside&) = delete;
  ConsoleAside& operator=(const ConsoleAside&) = delete;

 private:
  int saved_ = -1;
};

// One line on standard error, redrawn in place; only on a terminal.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Progress(bool shown) : shown_(shown), start_(Clock::now()) {}

  void Update(size_t imported, size_t total) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    if (imported < total && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    Draw(imported, total);
  }

  void Finish(size_t imported, size_t total) {
    if (!shown_) return;
    Draw(imported, total);
    std::fputc('\n', stderr);
  }

 private:
  void Draw(size_t imported, size_t total) {
    const size_t read = std::min<size_t>(pal::sim::ReadersPosition(kSecurityLog), imported);
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const size_t filled = total == 0 ? kBarWidth : std::min(kBarWidth, read * kBarWidth / total);
    std::string bar(filled, '#');
    bar.append(kBarWidth - filled, '-');
    // Carriage return, then erase to the end of the line.
    std::fprintf(stderr, "\r[%s] %zu/%zu records read, %zu imported, %.0f records/s\x1b[K",
                 bar.c_str(), read, total, imported, seconds > 0 ? read / seconds : 0.0);
    std::fflush(stderr);
  }

  const bool shown_;
  const Clock::time_point start_;
  Clock::time_point lastDraw_{};
};

// Where a record of the emulated log came from in the file.
struct Origin {
  DWORD logRecord;
  uint64_t eventRecordId;
  int64_t timeCreated;
};

// Keeps, while the file is imported, what the summary and the alerts need.
class ReplayImport : public evtximport::ImportObserver {
 public:
  explicit ReplayImport(Progress& progress) : progress_(progress) {}

  void BeforeAppend(size_t index, size_t count) override {
    total_ = count;
    // The service pulses the watcher's event, so a write while the watcher
    // runs a batch wakes nobody. The last record waits until the watcher
    // sleeps: its write then wakes it for everything still unread.
    if (index + 1 == count) pal::sim::WaitForLogWatcher(kSecurityLog);
  }

  void Appended(const evtximport::ExportedRecord& record, DWORD number) override {
    origins_.push_back({number, record.eventRecordId, record.timeCreated});
    CountFailedLogon(record.classic);
    progress_.Update(origins_.size(), total_);
  }

  const Origin* Find(DWORD logRecord) const {
    auto at = std::lower_bound(
        origins_.begin(), origins_.end(), logRecord,
        [](const Origin& origin, DWORD number) { return origin.logRecord < number; });
    return at != origins_.end() && at->logRecord == logRecord ? &*at : nullptr;
  }

  size_t Records() const { return origins_.size(); }
  size_t Total() const { return total_; }
  size_t FailedLogons() const { return failedLogons_; }
  size_t Counted() const { return counted_; }
  size_t Sources() const { return sources_.size(); }

 private:
  void CountFailedLogon(const pal::sim::EventRecordSpec& classic) {
    if ((classic.eventId & kEventIdMask) != kFailedLogonEvent) return;
    ++failedLogons_;
    const std::vector<std::u16string>& strings = classic.strings;
    if (strings.size() <= kIpAddressIndex ||
        strings[kIpAddressIndex].size() < kShortestCounted ||
        strings[kTargetUserNameIndex].size() < kShortestCounted) {
      return;
    }
    ++counted_;
    sources_.insert(strings[kIpAddressIndex]);
  }

  Progress& progress_;
  size_t total_ = 0;
  std::vector<Origin> origins_;  // in log order
  size_t failedLogons_ = 0;
  size_t counted_ = 0;  // with an address and a user the rule counts
  std::set<std::u16string> sources_;
};

// A message the plug-in sent, with the record its reader had read last.
struct SentAlert {
  DWORD logRecord;
  std::string data;
};

// The reference agent, noting which record each alert came with.
class ReplayAgent : public HostAgent {
 public:
  ReplayAgent() : HostAgent(nullptr) {}

  int STDMETHODCALLTYPE SendMessage(int /*subscriptionId*/, const char* /*channel*/,
                                    const char* data, int length) override {
    if (data == nullptr) return -1;
    const size_t size = length >= 0 ? static_cast<size_t>(length) : std::strlen(data);
    // Sent on the reader's thread while the record that raised it is handled.
    const DWORD record = pal::sim::LastRecordReadOnThisThread();
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({record, std::string(data, size)});
    return 0;
  }

  std::vector<SentAlert> Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<SentAlert> sent_;
};

// The count of every detection line of the plug-in's log, oldest first:
// rolled files (the highest number is the oldest), then the current one.
std::vector<int> DetectionCounts(const std::string& logFile) {
  std::vector<std::string> files{logFile};
  for (int k = 1; std::filesystem::exists(logFile + "." + std::to_string(k)); ++k) {
    files.insert(files.begin(), logFile + "." + std::to_string(k));
  }
  std::vector<int> counts;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (line.find(kDetectionLine) == std::string::npos) continue;
      const size_t at = line.rfind(kCountField);
      int count = 0;
      if (at == std::string::npos ||
          std::sscanf(line.c_str() + at + std::strlen(kCountField), "%d", &count) != 1) {
        continue;
      }
      counts.push_back(count);
    }
  }
  return counts;
}

struct Alert {
  std::optional<Origin> origin;
  std::string ip;
  std::string user;
  std::optional<int> count;
};

std::vector<Alert> AlertsOf(const std::vector<SentAlert>& sent, const ReplayImport& import,
                            const std::vector<int>& counts) {
  // Counts only when every alert has its detection line.
  const bool counted = counts.size() == sent.size();
  std::vector<Alert> alerts;
  for (size_t i = 0; i < sent.size(); ++i) {
    Alert alert;
    if (const Origin* origin = import.Find(sent[i].logRecord)) alert.origin = *origin;
    nlohmann::json document = nlohmann::json::parse(sent[i].data, nullptr, false);
    if (document.is_object()) {
      alert.ip = document.value("sip", "");
      alert.user = document.value("loginUser", "");
    }
    if (counted) alert.count = counts[i];
    alerts.push_back(alert);
  }
  return alerts;
}

void PrintJson(const std::vector<Alert>& alerts) {
  for (const Alert& alert : alerts) {
    nlohmann::ordered_json line;
    line["record"] = alert.origin ? nlohmann::ordered_json(alert.origin->eventRecordId) : nullptr;
    line["time"] = alert.origin ? nlohmann::ordered_json(alert.origin->timeCreated) : nullptr;
    line["ip"] = alert.ip;
    line["user"] = alert.user;
    if (alert.count) line["count"] = *alert.count;
    std::printf("%s\n",
                line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  }
}

// Outsiders choose user names: control characters are shown escaped.
std::string Printable(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      shown.push_back(static_cast<char>(c));
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
    shown += escaped;
  }
  return shown;
}

std::string FormatTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

void PrintSummary(const ReplayOptions& options, const ReplayImport& import,
                  const std::vector<Alert>& alerts) {
  std::printf("replay of %s at threshold %d\n", options.file.c_str(), options.threshold);
  std::printf("records:          %zu\n", import.Records());
  std::printf("failed logons:    %zu (%zu with a source address and a user)\n",
              import.FailedLogons(), import.Counted());
  std::printf("distinct sources: %zu\n", import.Sources());
  std::printf("alerts:           %zu\n", alerts.size());
  for (const Alert& alert : alerts) {
    std::string where = alert.origin ? "record " + std::to_string(alert.origin->eventRecordId) +
                                           " at " + FormatTime(alert.origin->timeCreated)
                                     : "record unknown";
    std::string count = alert.count ? " (" + std::to_string(*alert.count) + " failures)" : "";
    std::printf("  %s: %s, user %s%s\n", where.c_str(), Printable(alert.ip).c_str(),
                Printable(alert.user).c_str(), count.c_str());
  }
}

}  // namespace

const char* ReplayUsage() { return kUsage; }

int ReplayCommand(int argc, char** argv) {
  ReplayOptions options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    Report(error + " (bfhost --help shows the usage)");
    return kExitUsage;
  }
  if (options.modulePath.empty()) options.modulePath = ModuleBesideHost();
  std::string message;
  if (!WrapPolicyDocument(BuildBruteForcePolicy(true, options.threshold), message)) {
    Report("cannot build the policy message");
    return kExitFailure;
  }
  // Unloaded last, just before the process ends: the logging library's
  // idle pool threads are still on their way out after the plug-in's
  // log shut down, and must not find their code unmapped.
  LoadedModule module;
  TemporarySystem system;
  if (!system.Create(error)) {
    Report(error);
    return kExitFailure;
  }

  Progress progress(isatty(STDERR_FILENO) != 0);
  ReplayImport import(progress);
  evtximport::ImportResult imported;
  std::vector<SentAlert> sent;
  int exitCode = kExitFailure;
  {
    ConsoleAside console;
    if (!module.Load(options.modulePath, error)) {
      Report(error);
      return kExitFailure;
    }
    ReplayAgent host;
    exitCode = DrivePlugin(module, host, false, message, [&]() {
      // An empty log is read from its first record once the reader waits.
      pal::sim::WaitForLogWatcher(kSecurityLog);
      imported = evtximport::ImportExport(options.file, kSecurityLog, &import);
      pal::sim::WaitForReadersToCatchUp(kSecurityLog);
      progress.Finish(imported.imported, import.Total());
      return imported.error.empty() ? kExitSuccess : kExitFailure;
    });
    sent = host.Sent();
  }
  if (!imported.error.empty()) {
    Report("replay: " + imported.error + "; the " + std::to_string(imported.imported) +
           " records before it were replayed");
  }
  std::vector<Alert> alerts = AlertsOf(sent, import, DetectionCounts(system.LogFile()));
  if (options.json) {
    PrintJson(alerts);
  } else {
    PrintSummary(options, import, alerts);
  }
  std::fflush(stdout);
  return exitCode;
}

}  // namespace bfhost
