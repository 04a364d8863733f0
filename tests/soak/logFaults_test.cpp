// The Security log misbehaving under the running plug-in: cleared in the
// middle of an attack, a writer killed in the middle of an append, the file
// damaged on disk while it is watched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tests/soak/soakSupport.h"

namespace soak {
namespace {

constexpr int kThreshold = 5;  // no policy in these tests: the default
constexpr size_t kEndOffsetAt = 20;  // ELF_LOGFILE_HEADER.EndOffset
constexpr char16_t kScratch[] = u"SoakScratch";

// Empties the Security log, as an administrator (or an intruder) does.
void ClearSecurityLog() {
  HANDLE log = OpenEventLogW(nullptr, kSecurity);
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(ClearEventLogW(log, nullptr));
  CloseEventLog(log);
}

DWORD RecordsInSecurityLog() {
  HANDLE log = OpenEventLogW(nullptr, kSecurity);
  DWORD count = 0;
  EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
  CloseEventLog(log);
  return count;
}

bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class SoakLogFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    moduletest::Module();
    pal::sim::ResetFaults();
    ClearSecurityLog();
  }
};

// ---- Cleared in the middle of an attack ----

TEST_F(SoakLogFaults, CountingGoesOnAcrossClearsAndEveryNewLogIsWatched) {
  constexpr int kClears = 3;
  const std::string attacker = "203.0.113.21";
  AlertAgent agent;
  Plugin detector(agent);
  ASSERT_EQ(detector.Start(), S_OK);
  for (int clear = 0; clear < kClears; ++clear) {
    ASSERT_TRUE(WriteFailures(attacker, "administrator", 1));
    pal::sim::WaitForReadersToCatchUp(kSecurity);
    const uint64_t changes = pal::sim::FailedReads(kSecurity, ERROR_EVENTLOG_FILE_CHANGED);
    ClearSecurityLog();
    // The reader learns of the clear from a read of its old handle, and is
    // back in its wait once it watches the new log and has read it.
    pal::sim::WaitForFailedReads(kSecurity, ERROR_EVENTLOG_FILE_CHANGED, changes);
    pal::sim::WaitForLogWatcher(kSecurity);
  }
  ASSERT_TRUE(WriteFailures(attacker, "administrator", kThreshold - kClears - 1));
  pal::sim::WaitForReadersToCatchUp(kSecurity);
  EXPECT_EQ(agent.AlertsFrom(attacker), 0u) << "one failure short of the threshold";
  ASSERT_TRUE(WriteFailures(attacker, "administrator", 1));
  EXPECT_EQ(agent.WaitForAlerts(1).size(), 1u);

  ASSERT_TRUE(WriteFailures("203.0.113.22", "root", kThreshold));  // a new attack, new log
  const std::vector<Alert> alerts = agent.WaitForAlerts(2);
  ASSERT_EQ(detector.Stop(), S_OK);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].sip, attacker);
  EXPECT_EQ(alerts[1].sip, "203.0.113.22");
}

// ---- A writer killed in the middle of an append ----

struct TornAppend {
  const char* name;
  pal::sim::AppendStop where;
  int recordKept;  // 1 when the killed writer's record survives
};

void PrintTo(const TornAppend& c, std::ostream* os) { *os << c.name; }

class KilledWriter : public SoakLogFaults, public ::testing::WithParamInterface<TornAppend> {};

constexpr int kWholeAppends = 2;

// Kills and reaps the child if the test ends before it did.
struct ChildGuard {
  ~ChildGuard() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
};

// A child that appends failures from `ip` in a loop once told to go, and
// stops itself in its third append.
pid_t ForkWriter(const std::string& ip, pal::sim::AppendStop where, int* go) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child != 0) {
    close(fds[0]);
    *go = fds[1];
    return child;
  }
  close(fds[1]);
  char byte = 0;
  if (read(fds[0], &byte, 1) != 1) _exit(1);
  pal::sim::StopInAppend(where, kWholeAppends);
  for (;;) {
    if (!WriteFailures(ip, "victim", 1)) _exit(1);
  }
}

TEST_P(KilledWriter, NoRecordIsHalfReadAndTheNextWholeRecordIs) {
  const TornAppend& c = GetParam();
  const std::string attacker = "198.51.100.77";
  int go = -1;
  const pid_t writer = ForkWriter(attacker, c.where, &go);
  ASSERT_GT(writer, 0);
  ChildGuard guard;
  guard.pid = writer;
  moduletest::LogTail tail;
  AlertAgent agent;
  Plugin detector(agent);
  ASSERT_EQ(detector.Start(), S_OK);

  ASSERT_EQ(write(go, "g", 1), 1);
  close(go);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, WUNTRACED), writer);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the writer ended before its torn append";
  ASSERT_EQ(kill(writer, SIGKILL), 0);  // with the log's lock held, mid-append
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  guard.pid = -1;
  ASSERT_TRUE(WIFSIGNALED(status));

  const int whole = kWholeAppends + c.recordKept;
  nextEventTime += kWholeAppends + 1;  // the child's failures took these times
  ASSERT_TRUE(WriteFailures(attacker, "victim", kThreshold - whole - 1))
      << "the log takes no record after the torn append";
  pal::sim::WaitForReadersToCatchUp(kSecurity);
  EXPECT_EQ(agent.AlertsFrom(attacker), 0u) << "one failure short of the threshold";
  EXPECT_EQ(RecordsInSecurityLog(), static_cast<DWORD>(kThreshold - 1));
  ASSERT_TRUE(WriteFailures(attacker, "victim", 1));
  EXPECT_EQ(agent.WaitForAlerts(1).size(), 1u);
  ASSERT_EQ(detector.Stop(), S_OK);
  EXPECT_EQ(agent.AlertsFrom(attacker), 1u);
  EXPECT_FALSE(Mentions(tail.RawLines(), "ParseEventLog exception"));
}

INSTANTIATE_TEST_SUITE_P(Soak, KilledWriter,
                         ::testing::Values(
                             TornAppend{"HalfOfTheRecordWritten", pal::sim::AppendStop::InRecord, 0},
                             TornAppend{"RecordWrittenHeaderNot",
                                        pal::sim::AppendStop::BeforeHeader, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The file damaged on disk while watched ----

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void PutDword(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof(value));
}

uint32_t GetDword(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof(value));
  return value;
}

// Rewrites the Security log's file where it is (same inode, so the reader's
// handle stays on it), under the writers' lock so no read sees half of the
// change, and wakes its watcher as the service's writes do.
void RewriteInPlace(const std::vector<uint8_t>& bytes) {
  const std::string path = pal::sim::EventLogFilePath(kSecurity);
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  flock(fd, LOCK_UN);
  close(fd);
  pal::sim::NotifyEventLogWritten(kSecurity);
}

// `record` is the offset of the newest record, the one not read yet.
using Damage = std::function<void(std::vector<uint8_t>& bytes, size_t record)>;

struct DamageCase {
  const char* name;
  Damage damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

const DamageCase kDamages[] = {
    {"HeaderSignature", [](std::vector<uint8_t>& b, size_t) { PutDword(b, 4, 0); }},
    {"RecordSignature", [](std::vector<uint8_t>& b, size_t r) { PutDword(b, r + 4, 0x21212121); }},
    {"RecordLengthsDiffer",
     [](std::vector<uint8_t>& b, size_t r) { PutDword(b, r + GetDword(b, r) - 4, 12); }},
    {"RecordLengthPastTheEnd", [](std::vector<uint8_t>& b, size_t r) { PutDword(b, r, 1u << 24); }},
    {"CutInsideTheRecord", [](std::vector<uint8_t>& b, size_t r) { b.resize(r + 20); }},
};

class DamagedLog : public SoakLogFaults, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedLog, TheReaderReportsItAndGoesOnOnceTheFileIsSoundAgain) {
  const std::string attacker = "192.0.2.99";
  const std::string security = pal::sim::EventLogFilePath(kSecurity);
  AlertAgent agent;
  Plugin detector(agent);
  ASSERT_EQ(detector.Start(), S_OK);
  ASSERT_TRUE(WriteFailures(attacker, "administrator", kThreshold - 1));
  pal::sim::WaitForReadersToCatchUp(kSecurity);

  // The log one failure on, made beside it, so the reader sees it only now.
  const std::vector<uint8_t> before = FileBytes(security);
  const std::string scratch = pal::sim::EventLogFilePath(kScratch);
  std::ofstream(scratch, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(before.data()),
             static_cast<std::streamsize>(before.size()));
  ASSERT_TRUE(WriteFailures(kScratch, attacker, "administrator", 1));
  const std::vector<uint8_t> sound = FileBytes(scratch);
  std::vector<uint8_t> damaged = sound;
  GetParam().damage(damaged, GetDword(before, kEndOffsetAt));

  moduletest::LogTail tail;
  const uint64_t failures = pal::sim::FailedReads(kSecurity, ERROR_EVENTLOG_FILE_CORRUPT);
  RewriteInPlace(damaged);
  pal::sim::WaitForFailedReads(kSecurity, ERROR_EVENTLOG_FILE_CORRUPT, failures);
  pal::sim::WaitForLogWatcher(kSecurity);  // back in its wait: the repair wakes it
  EXPECT_TRUE(Mentions(tail.RawLines(), "ReadRecord")) << "the failed read is logged";
  EXPECT_EQ(agent.AlertsFrom(attacker), 0u);

  RewriteInPlace(sound);
  EXPECT_EQ(agent.WaitForAlerts(1).size(), 1u);
  ASSERT_EQ(detector.Stop(), S_OK);
  EXPECT_EQ(agent.AlertsFrom(attacker), 1u);
}

INSTANTIATE_TEST_SUITE_P(Soak, DamagedLog, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace soak
