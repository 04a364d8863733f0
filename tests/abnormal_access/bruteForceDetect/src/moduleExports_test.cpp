// The whole detector as the agent sees it: start, failed logons written to
// the emulated Security log, the alert on Transfer/Hips, stop.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pal/sim/sim.h"
#include "tests/sdk/moduleHarness.h"
#include "tests/sdk/stepPacer.h"
#include "tools/winsim/logonEvents.h"

using namespace moduletest;

namespace {

constexpr char16_t kSecurity[] = u"Security";
constexpr auto kAlertWait = std::chrono::seconds(20);

// The fake agent, with its messages read as alerts.
class AlertAgent : public FakeAgent {
 public:
  // The alerts once there are `count` of them (fails the test on time-out).
  std::vector<nlohmann::json> WaitForAlerts(size_t count) {
    EXPECT_TRUE(WaitForSent(count, kAlertWait))
        << "only " << SentCount() << " of " << count << " alerts arrived";
    std::vector<nlohmann::json> alerts;
    for (const testsupport::SentMessage& message : Sent()) {
      alerts.push_back(nlohmann::json::parse(message.data));
    }
    return alerts;
  }
};

DWORD eventTime = 1700000000;

void WriteFailures(const std::string& ip, const std::string& user, int count) {
  for (int i = 0; i < count; ++i) {
    winsim::LogonDetails details;
    details.ip = ip;
    details.user = user;
    details.time = eventTime++;
    ASSERT_NE(pal::sim::AppendEventLogRecord(kSecurity, winsim::LogonFailureRecord(details)), 0u);
  }
}

size_t ThreadCount() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

std::vector<DWORD> AuditSettings() {
  std::vector<pal::sim::AuditSetting> settings;
  EXPECT_TRUE(pal::sim::ReadAuditPolicy(&settings));
  std::vector<DWORD> values;
  for (const auto& s : settings) values.push_back(s.setting);
  return values;
}

void StorePolicy(const std::string& number) {
  const std::string root = std::getenv("AGENT_ROOT_DIR");
  mkdir((root + "/policy").c_str(), 0755);
  mkdir((root + "/policy/threat").c_str(), 0755);
  nlohmann::json policy = {{"violence_crack", {{"is_open", true}, {"number", number}}}};
  nlohmann::json value = {{"inbreakConfs", nlohmann::json::array({{{"policy", policy.dump()}}})}};
  nlohmann::json document = {{"type", "threat"}, {"value", value.dump()}};
  std::ofstream(root + "/policy/threat/threat") << document.dump();
}

void RemoveStoredPolicy() {
  std::remove((std::string(std::getenv("AGENT_ROOT_DIR")) + "/policy/threat/threat").c_str());
}

// A started plug-in whose watcher is positioned on the Security log.
class Detector {
 public:
  explicit Detector(AlertAgent& agent) : plugin(CreatePlugin(agent)) {}
  ~Detector() {
    if (plugin != nullptr) plugin->Release();
  }
  HRESULT Start() {
    HRESULT hr = plugin->OnAfterStart();
    if (SUCCEEDED(hr)) pal::sim::WaitForLogWatcher(kSecurity);
    return hr;
  }
  IZrPlugin* plugin;
};

class RunningDetector : public ::testing::Test {
 protected:
  void SetUp() override {
    Module();  // the emulated system and agent root exist from here on
    // ThreadSanitizer's runtime starts a thread of its own with the
    // process's first one: let that happen before any count.
    std::thread([] {}).join();
    RemoveStoredPolicy();
    ASSERT_TRUE(pal::sim::SetAllAuditSettings(0));
    pal::sim::ResetFaults();
  }
};

TEST_F(RunningDetector, FailuresReachingTheThresholdRaiseOneAlertOnTransferHips) {
  AlertAgent agent;
  Detector detector(agent);
  ASSERT_EQ(detector.Start(), S_OK);
  WriteFailures("203.0.113.7", "administrator", 7);

  auto alerts = agent.WaitForAlerts(1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["sip"], "203.0.113.7");
  EXPECT_EQ(alerts[0]["loginUser"], "administrator");
  EXPECT_EQ(agent.Sent()[0].channel, "Transfer/Hips");
  EXPECT_EQ(agent.Sent()[0].subscriptionId, agent.subscriptions.back().id);
  EXPECT_EQ(detector.plugin->OnStop(), S_OK);
}

TEST_F(RunningDetector, EveryStartBeginsWithAnEmptyTableAndTheStoredThreshold) {
  StorePolicy("3");
  AlertAgent agent;
  Detector detector(agent);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(detector.Start(), S_OK);
    // Two failures carried over from the last run would make these alert early.
    WriteFailures("198.51.100.1", "root", 2);
    WriteFailures("198.51.100.2", "root", 3);  // the stored threshold is 3, not 5
    auto alerts = agent.WaitForAlerts(static_cast<size_t>(run) + 1);
    ASSERT_EQ(alerts.size(), static_cast<size_t>(run) + 1);
    EXPECT_EQ(alerts.back()["sip"], "198.51.100.2");
    ASSERT_EQ(detector.plugin->OnStop(), S_OK);
  }
}

TEST_F(RunningDetector, StopEndsTheWatcherAndPutsTheAuditSettingsBack) {
  ASSERT_TRUE(pal::sim::SetAuditSetting("Logon", 1));
  const std::vector<DWORD> before = AuditSettings();
  const size_t threadsBefore = ThreadCount();
  AlertAgent agent;
  Detector detector(agent);
  ASSERT_EQ(detector.Start(), S_OK);
  EXPECT_EQ(AuditSettings(), std::vector<DWORD>(before.size(), 3u));

  ASSERT_EQ(detector.plugin->OnStop(), S_OK);
  EXPECT_EQ(AuditSettings(), before);
  EXPECT_EQ(ThreadCount(), threadsBefore);
  WriteFailures("203.0.113.9", "guest", 6);
  pal::sim::WaitForReadersToCatchUp(kSecurity);
  EXPECT_TRUE(agent.Sent().empty());
}

TEST_F(RunningDetector, StopWithoutStartWritesNoAuditSetting) {
  AlertAgent agent;
  Detector detector(agent);
  EXPECT_EQ(detector.plugin->OnStop(), S_OK);
  EXPECT_EQ(pal::sim::CallCount("AuditSetSystemPolicy"), 0u);
  EXPECT_TRUE(agent.unsubscriptions.empty());
}

TEST_F(RunningDetector, StartWhileStartedIsRefusedAndChangesNothing) {
  AlertAgent agent;
  Detector detector(agent);
  ASSERT_EQ(detector.Start(), S_OK);
  const size_t threads = ThreadCount();
  EXPECT_EQ(detector.plugin->OnAfterStart(), E_UNEXPECTED);
  EXPECT_EQ(agent.subscriptions.size(), 1u);
  EXPECT_EQ(ThreadCount(), threads);
  WriteFailures("192.0.2.50", "admin", 5);
  EXPECT_EQ(agent.WaitForAlerts(1).size(), 1u);
  EXPECT_EQ(detector.plugin->OnStop(), S_OK);
}

// Start has succeeded although the log could not be opened: the watcher
// tries again and reads what was written meanwhile.
TEST_F(RunningDetector, ALogThatCannotBeOpenedAtStartIsWatchedOnceItCan) {
  AlertAgent agent;
  Detector detector(agent);
  pal::sim::FailNextCall("OpenEventLogW", ERROR_ACCESS_DENIED);
  ASSERT_EQ(detector.plugin->OnAfterStart(), S_OK);
  WriteFailures("192.0.2.60", "admin", 5);
  auto alerts = agent.WaitForAlerts(1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["sip"], "192.0.2.60");
  EXPECT_EQ(detector.plugin->OnStop(), S_OK);
}

TEST_F(RunningDetector, TheLastReleaseWhileStartedStopsFirst) {
  const std::vector<DWORD> before = AuditSettings();
  const size_t threadsBefore = ThreadCount();
  AlertAgent agent;
  {
    Detector detector(agent);
    ASSERT_EQ(detector.Start(), S_OK);
  }
  EXPECT_EQ(agent.unsubscriptions.size(), 1u);
  EXPECT_EQ(AuditSettings(), before);
  EXPECT_EQ(ThreadCount(), threadsBefore);
  EXPECT_EQ(agent.refs, 0);
}

// Start and stop over and over while the agent's delivery thread sends
// policies and attacks are written: no hang, no crash, no thread left.
TEST_F(RunningDetector, ManyStartStopCyclesUnderPolicyMessagesAndRecords) {
  constexpr int kCycles = 50;
  // The messages and the records go at most this far ahead of the cycles.
  StepPacer policyPace(6, kCycles);
  StepPacer writerPace(8, kCycles);
  const size_t threadsBefore = ThreadCount();
  AlertAgent agent;
  Detector detector(agent);
  auto* callback = static_cast<IAgentProxyMsgCall*>(nullptr);

  ASSERT_EQ(detector.Start(), S_OK);
  callback = agent.subscriptions.back().callback;
  std::thread policies([&] {
    const std::string good =
        R"(["{\"type\":\"threat\",\"value\":\"{\\\"inbreakConfs\\\":[{\\\"policy\\\":\\\"{\\\\\\\"violence_crack\\\\\\\":{\\\\\\\"is_open\\\\\\\":true,\\\\\\\"number\\\\\\\":\\\\\\\"2\\\\\\\"}}\\\"}]}\"}"])";
    for (size_t i = 0; policyPace.WaitForTurn(i); ++i) {
      callback->OnMessage("Plugin.Policy", (i % 3) ? good.c_str() : "not json");
    }
  });
  std::thread writer([&] {
    for (size_t i = 0; writerPace.WaitForTurn(i); ++i)
      WriteFailures("10.1.0." + std::to_string(i % 200), "user", 1);
  });
  ASSERT_EQ(detector.plugin->OnStop(), S_OK);
  for (int cycle = 1; cycle < kCycles; ++cycle) {
    ASSERT_EQ(detector.Start(), S_OK);
    ASSERT_EQ(detector.plugin->OnStop(), S_OK);
    policyPace.Step();
    writerPace.Step();
  }
  policyPace.Finish();
  writerPace.Finish();
  policies.join();
  writer.join();
  EXPECT_EQ(agent.subscriptions.size(), static_cast<size_t>(kCycles));
  EXPECT_EQ(agent.unsubscriptions.size(), static_cast<size_t>(kCycles));
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

}  // namespace
