// winsim logon-fail / logon / logoff: write logon records to an emulated log.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "tools/winsim/commands.h"
#include "tools/winsim/logonEvents.h"
#include "tools/winsim/options.h"

namespace winsim {
namespace {

constexpr char kDefaultLog[] = "Security";
constexpr uint64_t kMaxCount = 10000000;
constexpr uint64_t kMaxInterval = 0xFFFFFFFFu;
constexpr unsigned kFirstDynamicPort = 49152;
constexpr unsigned kDynamicPorts = 16384;
constexpr size_t kBatchRecords = 1024;

const std::set<std::string> kCommonOptions = {"--log",    "--ip",   "--user",
                                              "--time",   "--port", "--domain",
                                              "--computer", "--workstation", "--logon-id"};

int Usage(const char* line) {
  std::fprintf(stderr, "usage: %s\n", line);
  return kExitUsage;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == 0) return "WINSIM";
  return name;
}

// Fills what every logon command shares; false on a bad value.
bool ReadDetails(const ParsedArgs& args, bool needIp, LogonDetails* d) {
  d->user = args.Get("--user");
  d->ip = args.Get("--ip", "-");
  if (d->user.empty() || (needIp && !IsIpAddress(d->ip))) return false;
  d->time = static_cast<DWORD>(std::time(nullptr));
  if (args.Has("--time") && !ParseTime(args.Get("--time"), &d->time)) return false;
  uint64_t port = 0;
  if (args.Has("--port") && !ParseNumber(args.Get("--port"), 0, 65535, &port)) return false;
  d->port = args.Get("--port", d->port);
  d->domain = args.Get("--domain", d->domain);
  d->computer = args.Get("--computer", HostName());
  d->workstation = args.Get("--workstation", d->workstation);
  d->logonId = args.Get("--logon-id", d->logonId);
  return true;
}

int WriteFailed(const std::string& logName) {
  std::fprintf(stderr, "winsim: cannot write to the %s log (error %u)\n", logName.c_str(),
               static_cast<unsigned>(GetLastError()));
  return kExitFailed;
}

int Write(const std::u16string& log, const std::string& logName,
          const pal::sim::EventRecordSpec& record, DWORD* number) {
  *number = pal::sim::AppendEventLogRecord(log.c_str(), record);
  return *number != 0 ? kExitOk : WriteFailed(logName);
}

void Report(const std::string& logName, uint64_t count, DWORD first, DWORD last) {
  std::printf("winsim: wrote %llu record%s to %s (%u..%u)\n",
              static_cast<unsigned long long>(count), count == 1 ? "" : "s", logName.c_str(),
              static_cast<unsigned>(first), static_cast<unsigned>(last));
}

// One record of a single-record command.
int WriteOne(const ParsedArgs& args, const pal::sim::EventRecordSpec& record) {
  std::string logName = args.Get("--log", kDefaultLog);
  DWORD number = 0;
  int rc = Write(ToUtf16(logName), logName, record, &number);
  if (rc == kExitOk) Report(logName, 1, number, number);
  return rc;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

int RunLogonFailCommand(int argc, char** argv) {
  const char* usage =
      "winsim logon-fail --ip A --user U [--count N] [--interval S] [--pace] [--time T] "
      "[--log NAME] [--port P] [--domain D] [--computer C] [--workstation W]";
  std::set<std::string> valued = kCommonOptions;
  valued.insert({"--count", "--interval"});
  ParsedArgs args;
  LogonDetails details;
  uint64_t count = 1, interval = 0;
  if (!ParseArgs(argc, argv, valued, {"--pace"}, &args) || !args.positional.empty() ||
      !ReadDetails(args, true, &details) ||
      (args.Has("--count") && !ParseNumber(args.Get("--count"), 1, kMaxCount, &count)) ||
      (args.Has("--interval") && !ParseNumber(args.Get("--interval"), 0, kMaxInterval, &interval)) ||
      details.time + (count - 1) * interval > 0xFFFFFFFFu) {
    return Usage(usage);
  }
  std::string logName = args.Get("--log", kDefaultLog);
  std::u16string log = ToUtf16(logName);
  bool pace = args.flags.count("--pace") != 0;
  // Unpaced records go in batches (one lock, one write, one wake-up of a
  // watcher each); a paced one is written before its pause.
  const size_t batchRecords = pace ? 1 : kBatchRecords;
  pal::sim::EventLogBatch batch(log.c_str());
  DWORD first = 0, number = 0;
  for (uint64_t i = 0; i < count; ++i) {
    LogonDetails d = details;
    d.time = static_cast<DWORD>(details.time + i * interval);
    if (!args.Has("--port")) d.port = std::to_string(kFirstDynamicPort + i % kDynamicPorts);
    if (!batch.Add(LogonFailureRecord(d))) return WriteFailed(logName);
    if (batch.Count() < batchRecords && i + 1 < count) continue;
    const size_t written = batch.Count();
    const DWORD batchFirst = batch.Append();
    if (batchFirst == 0) return WriteFailed(logName);
    if (first == 0) first = batchFirst;
    number = batchFirst + static_cast<DWORD>(written - 1);
    // Real-time pacing is for demonstrations; the times are set either way.
    if (pace && i + 1 < count) std::this_thread::sleep_for(std::chrono::seconds(interval));
  }
  Report(logName, count, first, number);
  return kExitOk;
}

int RunLogonCommand(int argc, char** argv) {
  const char* usage =
      "winsim logon --ip A --user U [--logon-id ID] [--time T] [--log NAME] [--port P] "
      "[--domain D] [--computer C] [--workstation W]";
  ParsedArgs args;
  LogonDetails details;
  details.logonId = "0x3c569ed";
  if (!ParseArgs(argc, argv, kCommonOptions, {}, &args) || !args.positional.empty() ||
      !ReadDetails(args, true, &details)) {
    return Usage(usage);
  }
  return WriteOne(args, LogonSuccessRecord(details));
}

int RunLogoffCommand(int argc, char** argv) {
  const char* usage =
      "winsim logoff --user U [--logon-id ID] [--time T] [--log NAME] [--domain D] [--computer C]";
  ParsedArgs args;
  LogonDetails details;
  details.logonId = "0x3c569ed";
  if (!ParseArgs(argc, argv, kCommonOptions, {}, &args) || !args.positional.empty() ||
      args.Has("--ip") || !ReadDetails(args, false, &details)) {
    return Usage(usage);
  }
  return WriteOne(args, LogoffRecord(details));
}
