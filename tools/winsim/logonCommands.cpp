// winsim logon-fail / logon / logoff: write logon records to an emulated log.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "pal/utf16.h"
#include "tools/common/cliSupport.h"
#include "tools/common/errorText.h"
#include "tools/winsim/commands.h"
#include "tools/winsim/logonEvents.h"
#include "tools/winsim/options.h"

namespace winsim {
namespace {

// Together with kMaxInterval this keeps count times interval near 4.3e16, well within the 64 bits
// WriteFailures calculates in.
constexpr uint64_t kMaxCount = 10000000;
constexpr uint64_t kMaxInterval = 0xFFFFFFFFu;
constexpr uint64_t kMaxPort = 65535;
constexpr unsigned kFirstDynamicPort = 49152;
// The range ends at 49152 + 16384 - 1 = 65535, the highest port.
constexpr unsigned kDynamicPorts = 16384;
constexpr size_t kBatchRecords = 1024;
// Shared by logon and logoff, so a pair written without --logon-id carries the same identifier.
constexpr char kDefaultLogonId[] = "0x3c569ed";

std::string HostName() {
  // The array is zeroed and the call gets one byte less, so a name cut to fit still ends in a
  // zero.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == 0) return "WINSIM";
  return name;
}

// What the three commands take; each adds the options it has.
struct LogonOptions {
  // An empty string in these fields means the option was not given; DetailsOf then puts in a
  // default or leaves the one LogonDetails has. For logoff, which has no --ip, the address stays
  // "-".
  std::string logName = kDefaultLog;
  std::string user;
  std::string ip = "-";
  std::string time;
  std::string port;
  std::string domain;
  std::string computer;
  std::string workstation;
  std::string logonId;
  uint64_t count = 1;
  uint64_t interval = 0;
  bool pace = false;
};

// The options keep references into o, which must therefore outlive the parsing. Without withIp the
// command has no --ip, --port or --workstation, and giving one is a parse error.
void AddCommon(CLI::App& command, LogonOptions& o, bool withIp) {
  if (withIp) {
    command.add_option("--ip", o.ip, "the source network address (IPv4 or IPv6)")
        ->required()
        ->check(IpAddressValue())
        ->type_name("A");
  }
  command.add_option("--user", o.user, "the account name")
      ->required()
      ->check(NonEmptyValue())
      ->type_name("U");
  command.add_option("--time", o.time,
                     "when, in seconds since 1970 or YYYY-MM-DDTHH:MM:SS[Z] (UTC);\n"
                     "default: now")
      ->check(TimeValue())
      ->type_name("T");
  command.add_option("--log", o.logName, "the log to write to (default Security)")
      ->check(NonEmptyValue())
      ->type_name("NAME");
  if (withIp) {
    command.add_option("--port", o.port, "the source port (default: a dynamic port)")
        ->check(tooltext::WholeNumber(0, kMaxPort))
        ->type_name("P");
  }
  command.add_option("--domain", o.domain, "the account's domain (default .)")->type_name("D");
  command.add_option("--computer", o.computer,
                     "the computer that writes the record (default: this host's name)")
      ->type_name("C");
  if (withIp) {
    command.add_option("--workstation", o.workstation, "the client's workstation name (default -)")
        ->type_name("W");
  }
  command.add_option("--logon-id", o.logonId, "the logon session's identifier")->type_name("ID");
}

// The details the options give, the defaults for the rest.
LogonDetails DetailsOf(const LogonOptions& o, const char* defaultLogonId) {
  LogonDetails d;
  d.user = o.user;
  d.ip = o.ip;
  // The current time is the default and is replaced when --time was given. It is taken once per
  // command, so the records of one run are spaced from a single start.
  d.time = static_cast<DWORD>(std::time(nullptr));
  if (!o.time.empty()) ParseTime(o.time, &d.time);  // checked by TimeValue
  if (!o.port.empty()) d.port = o.port;
  if (!o.domain.empty()) d.domain = o.domain;
  d.computer = o.computer.empty() ? HostName() : o.computer;
  if (!o.workstation.empty()) d.workstation = o.workstation;
  // The default differs by command: "0x0" for a failed logon, which opens no session, and
  // kDefaultLogonId for logon and logoff.
  d.logonId = o.logonId.empty() ? defaultLogonId : o.logonId;
  return d;
}

int WriteFailed(const std::u16string& log, const std::string& logName) {
  std::fprintf(stderr, "winsim: cannot write to the %s log (%s): %s\n", logName.c_str(),
               pal::sim::EventLogFilePath(log.c_str()).c_str(),
               tooltext::WindowsError(GetLastError()).c_str());
  return kExitFailed;
}

// Record number 0 stands for failure, so the number is both the result and the success flag. On
// failure the message has already been printed when this returns.
int Write(const std::u16string& log, const std::string& logName,
          const pal::sim::EventRecordSpec& record, DWORD* number) {
  *number = pal::sim::AppendEventLogRecord(log.c_str(), record);
  return *number != 0 ? kExitOk : WriteFailed(log, logName);
}

// The numbers are the first and last record written, both included: three records starting at 5
// print as (5..7).
void Report(const std::string& logName, uint64_t count, DWORD first, DWORD last) {
  std::printf("winsim: wrote %llu record%s to %s (%u..%u)\n",
              static_cast<unsigned long long>(count), count == 1 ? "" : "s", logName.c_str(),
              static_cast<unsigned>(first), static_cast<unsigned>(last));
}

// One record of a single-record command.
int WriteOne(const std::string& logName, const pal::sim::EventRecordSpec& record) {
  DWORD number = 0;
  int rc = Write(pal::Utf16Of(logName), logName, record, &number);
  if (rc == kExitOk) Report(logName, 1, number, number);
  return rc;
}

int WriteFailures(const LogonOptions& o) {
  const LogonDetails details = DetailsOf(o, "0x0");
  const uint64_t count = o.count;
  const uint64_t interval = o.interval;
  // Checked before anything is written, so a refused command leaves the log as it was. Starting at
  // 4294967000 with count 3 and interval 200, the last time would be 4294967400, above 4294967295.
  // The option's check keeps count at 1 or more, so count - 1 cannot wrap.
  if (details.time + (count - 1) * interval > 0xFFFFFFFFu) {
    throw CLI::ValidationError("--count", "with --interval and --time the last record would fall "
                                          "after 2106-02-07 (the end of 32-bit times)");
  }
  const std::string logName = o.logName;
  std::u16string log = pal::Utf16Of(logName);
  bool pace = o.pace;
  const bool portGiven = !o.port.empty();
  // Unpaced records go in batches (one lock, one write, one wake-up of a
  // watcher each); a paced one is written before its pause.
  const size_t batchRecords = pace ? 1 : kBatchRecords;
  pal::sim::EventLogBatch batch(log.c_str());
  DWORD first = 0, number = 0;
  for (uint64_t i = 0; i < count; ++i) {
    LogonDetails d = details;
    // The cast loses nothing, because the check above has shown that even the last time fits in 32
    // bits.
    d.time = static_cast<DWORD>(details.time + i * interval);
    // Without --port each record takes the next dynamic port, as separate connections would.
    // Record 0 gets 49152, record 16383 gets 65535 and record 16384 starts again at 49152.
    if (!portGiven) d.port = std::to_string(kFirstDynamicPort + i % kDynamicPorts);
    if (!batch.Add(LogonFailureRecord(d))) return WriteFailed(log, logName);
    // Goes on collecting until the batch is full or this is the last record. With count 2500 the
    // batches hold 1024, 1024 and 452.
    if (batch.Count() < batchRecords && i + 1 < count) continue;
    // Taken before Append, since the number of the last record is worked out from it.
    const size_t written = batch.Count();
    const DWORD batchFirst = batch.Append();
    if (batchFirst == 0) return WriteFailed(log, logName);
    // Set by the first batch only; 0 is never a valid record number here, so it can mark "not set
    // yet".
    if (first == 0) first = batchFirst;
    // Records of one batch are numbered in a row: a batch of 1024 that starts at 1 ends at 1024.
    number = batchFirst + static_cast<DWORD>(written - 1);
    // Real-time pacing is for demonstrations; the times are set either way.
    if (pace && i + 1 < count) std::this_thread::sleep_for(std::chrono::seconds(interval));
  }
  Report(logName, count, first, number);
  return kExitOk;
}

}  // namespace

// Each command has its own LogonOptions, which its callback keeps alive until it runs. Parsing
// fills the options, then the callback turns them into details with DetailsOf and writes the
// record; only logon-fail can write more than one.
void AddLogonCommands(CLI::App& app, int& exitCode) {
  auto failOptions = std::make_shared<LogonOptions>();
  CLI::App* fail = app.add_subcommand(
      "logon-fail", "write failed-logon records (4625), as Windows writes them for a wrong password");
  AddCommon(*fail, *failOptions, true);
  fail->add_option("--count", failOptions->count, "how many records (default 1)")
      ->check(tooltext::WholeNumber(1, kMaxCount))
      ->type_name("N");
  fail->add_option("--interval", failOptions->interval,
                   "seconds between the records' times (default 0)")
      ->check(tooltext::WholeNumber(0, kMaxInterval))
      ->type_name("S");
  fail->add_flag("--pace", failOptions->pace,
                 "also wait --interval seconds between the writes (for demonstrations)");
  fail->callback([failOptions, &exitCode] { exitCode = WriteFailures(*failOptions); });

  auto logonOptions = std::make_shared<LogonOptions>();
  CLI::App* logon = app.add_subcommand("logon", "write a logon record (4624)");
  AddCommon(*logon, *logonOptions, true);
  logon->callback([logonOptions, &exitCode] {
    exitCode = WriteOne(logonOptions->logName,
                        LogonSuccessRecord(DetailsOf(*logonOptions, kDefaultLogonId)));
  });

  auto logoffOptions = std::make_shared<LogonOptions>();
  CLI::App* logoff = app.add_subcommand("logoff", "write a logoff record (4634)");
  // A logoff takes no network options, hence the false.
  AddCommon(*logoff, *logoffOptions, false);
  logoff->callback([logoffOptions, &exitCode] {
    exitCode =
        WriteOne(logoffOptions->logName, LogoffRecord(DetailsOf(*logoffOptions, kDefaultLogonId)));
  });
}

}  // namespace winsim
