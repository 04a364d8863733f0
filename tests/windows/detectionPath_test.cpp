// The whole detection path of the shipped bruteForce.dll under Wine, driven
// as the agent drives it (exports, factory, plug-in and agent interfaces
// only): records of the test Security log read by the DLL's own reader,
// decoded, tracked and alerted through the agent; the audit policy
// switched on at start and put back at stop. Wine's own event log and
// audit interface are stubs; systemFakes.h answers the DLL's imports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/abnormal_access/common/evtxSamples.h"
#include "tests/abnormal_access/common/recordBytes.h"
#include "tests/windows/moduleHost.h"
#include "tests/windows/systemFakes.h"
#include "tests/windows/windowsSupport.h"

namespace {

using wintest::AuditSettings;
using wintest::LogCall;
using wintest::TestAuditPolicy;
using wintest::TestSecurityLog;
using wintest::WaitReturn;

constexpr DWORD kFailedLogon = 4625;
constexpr DWORD kStartTime = 1700000000;
constexpr size_t kFailedLogonStrings = 21;
constexpr size_t kUserString = 5;
constexpr size_t kAddressString = 19;
constexpr ULONG kSuccessAndFailure = 3;

RecordBytes FailedLogon(const wchar_t* address, const wchar_t* user, DWORD time) {
  RecordFields fields;
  fields.eventId = kFailedLogon;
  fields.timeGenerated = time;
  fields.timeWritten = time;
  fields.strings.assign(kFailedLogonStrings, L"-");
  fields.strings[kUserString] = user;
  fields.strings[kAddressString] = address;
  return BuildRecord(fields);
}

// count failures from one address, one second apart from `time` on.
std::vector<RecordBytes> FailedLogons(const wchar_t* address, size_t count, DWORD time) {
  std::vector<RecordBytes> records;
  for (size_t i = 0; i < count; ++i) {
    records.push_back(FailedLogon(address, L"administrator", time + static_cast<DWORD>(i)));
  }
  return records;
}

// An alert as the agent received it, with the number of the record the
// log had served last when it arrived: the one that raised it.
struct Alert {
  DWORD servedRecord;
  std::string sip;
  std::string user;
  int count;  // from the plug-in's "capture brute force attack" line
};

class AlertAgent : public wintest::FakeAgent {
 public:
  int STDMETHODCALLTYPE SendMessage(int subscriptionId, const char* channel, const char* data,
                                    int length) override {
    const DWORD served = TestSecurityLog::Get().LastRecordServed();
    {
      std::lock_guard<std::mutex> lock(mutex);
      servedRecords.push_back(served);
    }
    return FakeAgent::SendMessage(subscriptionId, channel, data, length);
  }
  std::vector<DWORD> ServedRecords() {
    std::lock_guard<std::mutex> lock(mutex);
    return servedRecords;
  }

 private:
  std::mutex mutex;
  std::vector<DWORD> servedRecords;
};

// The counts of the detection lines, in the order they were written.
std::vector<int> CapturedCounts(const std::string& logBytes) {
  static const std::regex capture(
      R"(capture brute force attack, user:\[.*\] sip:\[.*\] atkCount:\[(\d+)\] atkTimes:\[\d+\])");
  std::vector<int> counts;
  for (const wintest::Record& record : wintest::ParseRecords(logBytes)) {
    std::smatch match;
    if (std::regex_match(record.message, match, capture)) counts.push_back(std::stoi(match[1]));
  }
  return counts;
}

class DllDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    wintest::ProcessAgentRoot();
    const std::string problem = wintest::InstallSystemFakes();
    ASSERT_EQ(problem, "") << "the DLL's imports are not those the tests answer";
    TestSecurityLog::Get().Reset();
    TestAuditPolicy::Get().Reset();
    log = std::make_unique<wintest::LogTail>();
    plugin = wintest::CreatePlugin(agent);
    ASSERT_NE(plugin, nullptr);
    run = wintest::RunInterface(plugin);
    ASSERT_NE(run, nullptr);
  }

  void TearDown() override {
    if (started) Stop();
    if (run != nullptr) run->Release();
    if (plugin != nullptr) {
      EXPECT_EQ(plugin->Release(), 0u);
    }
    EXPECT_EQ(agent.refs, 0);
    EXPECT_EQ(TestAuditPolicy::Get().BuffersHeld(), 0u);
    EXPECT_EQ(TestAuditPolicy::Get().BadFrees(), 0u);
  }

  // Started, and its reader asleep on the log's notification.
  void Start() {
    ASSERT_EQ(run->Start(), S_OK);
    started = true;
    ASSERT_TRUE(TestSecurityLog::Get().WaitForWatcher()) << "the reader never waited";
  }
  void SendThreshold(const char* number) {
    std::vector<wintest::Subscription> subscriptions = agent.subscriptions;
    ASSERT_FALSE(subscriptions.empty());
    EXPECT_EQ(subscriptions.back().callback->OnMessage(
                  "Plugin.Policy", wintest::PolicyMessage(true, number).c_str()),
              0);
  }
  void WaitUntilAllRead() {
    ASSERT_TRUE(TestSecurityLog::Get().WaitUntilAllRead()) << "the reader never caught up";
  }
  void Stop() {
    started = false;
    EXPECT_EQ(run->Stop(), S_OK);
  }

  // Every alert so far; call after stop (the watcher is joined).
  std::vector<Alert> Alerts() {
    const std::vector<wintest::SentMessage> sent = agent.Sent();
    const std::vector<DWORD> served = agent.ServedRecords();
    const std::vector<int> counts = CapturedCounts(log->Bytes());
    EXPECT_EQ(counts.size(), sent.size()) << "one detection line per alert";
    std::vector<Alert> alerts;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].channel, "Transfer/Hips");
      EXPECT_EQ(sent[i].subscriptionId, wintest::FakeAgent::kFirstSubscriptionId);
      const nlohmann::json alert = nlohmann::json::parse(sent[i].data);
      alerts.push_back(Alert{served[i], alert.at("sip").get<std::string>(),
                             alert.at("loginUser").get<std::string>(),
                             i < counts.size() ? counts[i] : -1});
    }
    return alerts;
  }
  std::vector<wintest::Record> LogRecords() { return wintest::ParseRecords(log->Bytes()); }

  AlertAgent agent;  // outlives the plug-in's references
  wintest::IZrPlugin* plugin = nullptr;
  wintest::IZrPluginRun* run = nullptr;
  std::unique_ptr<wintest::LogTail> log;
  bool started = false;
};

// ---- The shared samples at thresholds 5 and 3 ----

struct SampleCase {
  std::string name;  // file name without extension; empty: no samples here
  int threshold;
};

std::vector<SampleCase> SampleCases() {
  std::vector<SampleCase> cases;
  const std::string folder = SamplesFolder();
  std::vector<std::string> names;
  std::error_code error;
  if (!folder.empty()) {
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
      const std::string file = item.path().filename().string();
      const std::string suffix = ".expected.json";
      if (file.size() > suffix.size() && file.substr(file.size() - suffix.size()) == suffix) {
        names.push_back(file.substr(0, file.size() - suffix.size()));
      }
    }
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    for (int threshold : {5, 3}) cases.push_back(SampleCase{name, threshold});
  }
  if (cases.empty()) cases.push_back(SampleCase{"", 0});
  return cases;
}

class DllDetectsSample : public DllDetection, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(DllDetectsSample, RaisesExactlyTheExpectedAlerts) {
  const SampleCase& c = GetParam();
  if (c.name.empty()) GTEST_SKIP() << "no Security-log samples at " << BF_EVTX_SAMPLES_DIR;
  const std::string folder = SamplesFolder();
  std::vector<SampleRecord> samples;
  for (SampleRecord& sample : LoadSampleRecords(folder)) {
    if (sample.file == c.name + ".jsonl") samples.push_back(std::move(sample));
  }
  ASSERT_FALSE(samples.empty()) << c.name;
  std::ifstream expectedFile(std::filesystem::path(folder) / (c.name + ".expected.json"));
  const nlohmann::json expected =
      nlohmann::json::parse(expectedFile).at("alerts").at(std::to_string(c.threshold));

  std::vector<RecordBytes> records;
  for (const SampleRecord& sample : samples) records.push_back(ToRecordBytes(sample));
  Start();
  SendThreshold(std::to_string(c.threshold).c_str());
  const DWORD first = TestSecurityLog::Get().Append(records);
  WaitUntilAllRead();
  Stop();

  const std::vector<Alert> alerts = Alerts();
  ASSERT_EQ(alerts.size(), expected.size());
  for (size_t i = 0; i < alerts.size(); ++i) {
    SCOPED_TRACE("alert " + std::to_string(i));
    const nlohmann::json& want = expected[i];
    ASSERT_GE(alerts[i].servedRecord, first);
    const SampleRecord& raiser = samples[alerts[i].servedRecord - first];
    EXPECT_EQ(raiser.record, want.at("record").get<uint32_t>());
    EXPECT_EQ(raiser.time, want.at("time").get<uint32_t>());
    EXPECT_EQ(alerts[i].sip, want.at("ip").get<std::string>());
    EXPECT_EQ(alerts[i].user, want.at("user").get<std::string>());
    EXPECT_EQ(alerts[i].count, want.at("count").get<int>());
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, DllDetectsSample, ::testing::ValuesIn(SampleCases()),
                         [](const ::testing::TestParamInfo<SampleCase>& info) {
                           if (info.param.name.empty()) return std::string("none");
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name + "_threshold" + std::to_string(info.param.threshold);
                         });

// ---- The reader as the DLL runs it ----

TEST_F(DllDetection, RecordsPresentBeforeStartAreNeverCounted) {
  TestSecurityLog& securityLog = TestSecurityLog::Get();
  securityLog.Append(FailedLogons(L"10.0.0.9", 5, kStartTime));
  Start();
  securityLog.Append(FailedLogons(L"10.0.0.9", 4, kStartTime + 5));
  WaitUntilAllRead();
  EXPECT_TRUE(agent.Sent().empty()) << "the five written before start were counted";
  const DWORD fifth =
      securityLog.Append(FailedLogon(L"10.0.0.9", L"administrator", kStartTime + 9));
  WaitUntilAllRead();
  Stop();
  const std::vector<Alert> alerts = Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].servedRecord, fifth);
  EXPECT_EQ(alerts[0].sip, "10.0.0.9");
  EXPECT_EQ(alerts[0].count, 5);
}

TEST_F(DllDetection, AWriteWakesTheSleepingReader) {
  TestSecurityLog& securityLog = TestSecurityLog::Get();
  Start();
  SendThreshold("2");
  const size_t waitsBefore = securityLog.WaitReturns().size();
  const uint64_t writesBefore = securityLog.Writes();
  const DWORD written = securityLog.Append({FailedLogon(L"10.0.0.7", L"guest", kStartTime),
                                            FailedLogon(L"10.0.0.7", L"guest", kStartTime + 1)}) +
                        1;
  WaitUntilAllRead();
  const std::vector<WaitReturn> waits = securityLog.WaitReturns();
  ASSERT_GT(waits.size(), waitsBefore);
  EXPECT_EQ(waits[waitsBefore].result, WAIT_OBJECT_0) << "woken by the notification";
  EXPECT_GT(waits[waitsBefore].writesBefore, writesBefore);
  Stop();
  const std::vector<Alert> alerts = Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].servedRecord, written);
  EXPECT_EQ(alerts[0].user, "guest");
}

// A record written after the batch found the end and before the reader
// slept again raises no notification anybody waits for; the 5-second
// re-check reads it. This test waits those 5 seconds.
TEST_F(DllDetection, TheRecheckReadsAWriteMadeWhileABatchRan) {
  TestSecurityLog& securityLog = TestSecurityLog::Get();
  Start();
  SendThreshold("2");
  securityLog.AppendAtNextBatchEnd(FailedLogon(L"10.0.0.8", L"root", kStartTime + 1));
  const size_t waitsBefore = securityLog.WaitReturns().size();
  securityLog.Append(FailedLogon(L"10.0.0.8", L"root", kStartTime));
  WaitUntilAllRead();
  const std::vector<WaitReturn> waits = securityLog.WaitReturns();
  ASSERT_GE(waits.size(), waitsBefore + 2);
  EXPECT_EQ(waits[waitsBefore].result, WAIT_OBJECT_0);
  EXPECT_EQ(waits[waitsBefore + 1].result, static_cast<DWORD>(WAIT_TIMEOUT));
  Stop();
  const std::vector<Alert> alerts = Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].servedRecord, 2u);
  EXPECT_EQ(alerts[0].count, 2);
}

TEST_F(DllDetection, AClearedLogIsFollowedFromItsFirstRecord) {
  TestSecurityLog& securityLog = TestSecurityLog::Get();
  Start();
  SendThreshold("3");
  securityLog.Append(FailedLogons(L"10.0.0.1", 2, kStartTime));
  WaitUntilAllRead();
  securityLog.Clear();
  securityLog.Append(FailedLogons(L"10.0.0.2", 3, kStartTime + 10));
  WaitUntilAllRead();
  EXPECT_EQ(securityLog.Opens(), 2u) << "reopened after the clear";
  Stop();
  const std::vector<Alert> alerts = Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].servedRecord, 3u) << "the new log's third record";
  EXPECT_EQ(alerts[0].sip, "10.0.0.2");
  EXPECT_EQ(alerts[0].count, 3);
}

struct ReadFailureCase {
  const char* name;
  unsigned skip;           // reads that succeed before the failure
  const wchar_t* logLine;  // its line feed reaches the file in text mode
};

class DllReadFailure : public DllDetection,
                       public ::testing::WithParamInterface<ReadFailureCase> {};

// Two records, the failure, then a third record: the batch that fails ends
// after what it handed on, and the next wake reads on from there.
TEST_P(DllReadFailure, IsLoggedAndTheNextBatchReadsOn) {
  const ReadFailureCase& c = GetParam();
  TestSecurityLog& securityLog = TestSecurityLog::Get();
  Start();
  SendThreshold("3");
  securityLog.FailCall(LogCall::kRead, ERROR_IO_DEVICE, c.skip);
  securityLog.Append(FailedLogons(L"10.0.0.3", 2, kStartTime));
  // The failed batch leaves the reader asleep again, with records unread.
  ASSERT_TRUE(securityLog.WaitForSleepAfter(1));
  const DWORD third =
      securityLog.Append(FailedLogon(L"10.0.0.3", L"administrator", kStartTime + 2));
  WaitUntilAllRead();
  Stop();
  std::vector<wintest::Record> records = LogRecords();
  EXPECT_TRUE(wintest::HasMessage(records, pal::Utf8Of(c.logLine))) << log->Bytes();
  const std::vector<Alert> alerts = Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].servedRecord, third);
  EXPECT_EQ(alerts[0].count, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, DllReadFailure,
    ::testing::Values(
        // The 56-byte probe of the first record.
        ReadFailureCase{"PrimingProbe", 0, L"ReadRecord (priming read) failed.\r\n"},
        // The read of exactly the first record's size.
        ReadFailureCase{"PrimingExactRead", 1, L"ReadRecord (priming read) failed.\r\n"},
        // The probe of the second record, after the first was handed on.
        ReadFailureCase{"SequentialProbe", 2, L"ReadRecord sequential failed.\r\n"}),
    [](const ::testing::TestParamInfo<ReadFailureCase>& info) { return info.param.name; });

// ---- The audit policy ----

const AuditSettings kDefaults = {1, 1, 1, 0, 0, 0, 1, 0, 3, 0, 0};
const AuditSettings kAllOn(wintest::kLogonSubcategories, kSuccessAndFailure);
// The defaults written back: a found 0 goes back as 4, "none".
const AuditSettings kDefaultsRestored = {1, 1, 1, 4, 4, 4, 1, 4, 3, 4, 4};

TEST_F(DllDetection, AuditIsSwitchedOnAtStartAndPutBackAtStop) {
  TestAuditPolicy& audit = TestAuditPolicy::Get();
  Start();
  EXPECT_EQ(audit.Writes(), std::vector<AuditSettings>{kAllOn});
  EXPECT_EQ(audit.Settings(), kAllOn);
  Stop();
  EXPECT_EQ(audit.Writes(), (std::vector<AuditSettings>{kAllOn, kDefaultsRestored}));
  EXPECT_EQ(audit.Settings(), kDefaults);
}

TEST_F(DllDetection, AuditAlreadyOnWritesNothing) {
  TestAuditPolicy& audit = TestAuditPolicy::Get();
  audit.Set(kAllOn);
  Start();
  Stop();
  EXPECT_TRUE(audit.Writes().empty());
  EXPECT_TRUE(
      wintest::HasMessage(LogRecords(), "Audit policy is already opened, no need to change."));
}

TEST_F(DllDetection, AFailedAuditWriteAtStartIsStillUndoneAtStop) {
  TestAuditPolicy& audit = TestAuditPolicy::Get();
  audit.FailNext("AuditSetSystemPolicy", ERROR_PRIVILEGE_NOT_HELD);
  Start();
  Stop();
  EXPECT_EQ(audit.Writes(), (std::vector<AuditSettings>{kAllOn, kDefaultsRestored}));
  EXPECT_EQ(audit.Settings(), kDefaults);
  EXPECT_TRUE(wintest::HasMessage(LogRecords(), "Set audit policy failed!"));
}

struct MissingAuditCase {
  const char* function;
  const char* startLine;
  const char* stopLine;  // null: stop says nothing of the audit
};

class DllWithoutAuditFunction : public DllDetection,
                                public ::testing::WithParamInterface<MissingAuditCase> {};

// A missing function fails its step with the step's message; the policy
// is left as found and detection runs all the same.
TEST_P(DllWithoutAuditFunction, FailsOnlyItsStep) {
  const MissingAuditCase& c = GetParam();
  TestAuditPolicy& audit = TestAuditPolicy::Get();
  audit.Remove(c.function);
  Start();
  TestSecurityLog::Get().Append(FailedLogons(L"10.0.0.4", 5, kStartTime));
  WaitUntilAllRead();
  Stop();
  EXPECT_TRUE(audit.Writes().empty());
  EXPECT_EQ(audit.Settings(), kDefaults);
  std::vector<wintest::Record> records = LogRecords();
  EXPECT_TRUE(wintest::HasMessage(records, c.startLine)) << log->Bytes();
  EXPECT_EQ(wintest::HasMessage(records, "Restore Logon AuditPolicy failed!"),
            c.stopLine != nullptr);
  EXPECT_EQ(Alerts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Audit, DllWithoutAuditFunction,
    ::testing::Values(
        MissingAuditCase{"AuditLookupCategoryGuidFromCategoryId",
                         "Get AuditCategoryLogon GUID failed!", nullptr},
        MissingAuditCase{"AuditEnumerateSubCategories", "Get subCategory failed!", nullptr},
        MissingAuditCase{"AuditFree", "Get subCategory failed!", nullptr},
        MissingAuditCase{"AuditQuerySystemPolicy", "Get subCategory setting failed!", nullptr},
        MissingAuditCase{"AuditSetSystemPolicy", "Set audit policy failed!",
                         "Restore Logon AuditPolicy failed!"}),
    [](const ::testing::TestParamInfo<MissingAuditCase>& info) {
      return std::string(info.param.function);
    });

}  // namespace
