// Start and stop over and over while the agent's delivery thread floods
// policy messages, good and bad, and failed logons are written all along
// (both a fixed count per cycle, whatever the speed of the build).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pal/sim/sim.h"
#include "tests/sdk/stepPacer.h"
#include "tests/soak/soakSupport.h"

namespace soak {
namespace {

constexpr size_t kCycles = 200;
// The flood and the writer go at most this far ahead of the cycles.
constexpr size_t kMessagesPerCycle = 14;
constexpr size_t kRecordsPerCycle = 10;

std::vector<DWORD> AuditSettings() {
  std::vector<pal::sim::AuditSetting> settings;
  EXPECT_TRUE(pal::sim::ReadAuditPolicy(&settings));
  std::vector<DWORD> values;
  for (const auto& s : settings) values.push_back(s.setting);
  return values;
}

struct Message {
  const char* tag;
  std::string content;  // "<null>" stands for a null pointer
};

// Every kind of message the policy path takes or refuses.
std::vector<Message> FloodMessages() {
  return {
      {"Plugin.Policy", PolicyMessage(true, "2")},
      {"Plugin.Policy", PolicyMessage(false, "4")},
      {"Plugin.Policy", PolicyMessage(true, " 7 apples")},
      {"Plugin.Policy", "not json"},
      {"Plugin.Policy", ""},
      {"Plugin.Policy", "<null>"},
      {"Plugin.Policy", "[42]"},                                   // element 0 not text
      {"Plugin.Policy", R"(["{\"type\":\"other\",\"value\":\"x\"}"])"},  // not ours
      {"Plugin.Policy", R"(["{\"type\":\"threat\",\"value\":\"{\\\"inbreakConfs\\\":[]}\"}"])"},
      {"Plugin.Policy", PolicyMessageWith(R"({"is_open":true,"number":3})")},  // type error
      {"Plugin.Policy", PolicyMessageWith(R"({"is_open":"yes","number":"3"})")},  // type error
      {"Plugin.Policy", PolicyMessageWith("{}")},
      {"Plugin.Other", PolicyMessage(true, "1")},
      {nullptr, "x"},
  };
}

TEST(SoakCycles, StartStopCyclesUnderAPolicyFloodAndAWriterLeaveNothingBehind) {
  moduletest::Module();
  // ThreadSanitizer's runtime starts a thread of its own with the process's
  // first one: let that happen before the count.
  std::thread([] {}).join();
  ASSERT_TRUE(pal::sim::SetAuditSetting("Logon", 1));
  const std::vector<DWORD> auditBefore = AuditSettings();
  const size_t threadsBefore = ThreadCount();
  AlertAgent agent;
  Plugin detector(agent);
  ASSERT_NE(detector.plugin, nullptr);

  ASSERT_EQ(detector.Start(), S_OK);
  moduletest::IAgentProxyMsgCall* callback = agent.subscriptions.back().callback;
  moduletest::StepPacer policyPace(kMessagesPerCycle, kCycles);
  moduletest::StepPacer writerPace(kRecordsPerCycle, kCycles);
  std::atomic<size_t> delivered{0};
  std::atomic<size_t> written{0};
  std::thread policies([&] {
    const std::vector<Message> messages = FloodMessages();
    for (size_t i = 0; policyPace.WaitForTurn(i); ++i) {
      const Message& m = messages[i % messages.size()];
      callback->OnMessage(m.tag, m.content == "<null>" ? nullptr : m.content.c_str());
      ++delivered;
    }
  });
  std::thread writer([&] {
    for (size_t i = 0; writerPace.WaitForTurn(i); ++i) {
      if (WriteFailures("10.9.0." + std::to_string(i % 50), "user", 1)) ++written;
    }
  });

  size_t failedCycles = 0;
  for (size_t cycle = 0; cycle < kCycles; ++cycle) {
    if (cycle > 0 && detector.Start() != S_OK) ++failedCycles;
    if (detector.Stop() != S_OK) ++failedCycles;
    policyPace.Step();
    writerPace.Step();
  }
  policyPace.Finish();
  writerPace.Finish();
  policies.join();
  writer.join();

  EXPECT_EQ(failedCycles, 0u);
  EXPECT_EQ(delivered.load(), policyPace.Total());
  EXPECT_EQ(written.load(), writerPace.Total());
  EXPECT_EQ(agent.subscriptions.size(), kCycles);
  EXPECT_EQ(agent.unsubscriptions.size(), kCycles);
  EXPECT_EQ(AuditSettings(), auditBefore);
  EXPECT_EQ(ThreadCount(), threadsBefore);

  // Still sound afterwards: a policy takes and an attack is seen once.
  ASSERT_EQ(detector.Start(), S_OK);
  ASSERT_EQ(callback->OnMessage("Plugin.Policy", PolicyMessage(true, "3").c_str()), 0);
  ASSERT_TRUE(WriteFailures("203.0.113.200", "admin", 3));
  pal::sim::WaitForReadersToCatchUp(kSecurity);
  ASSERT_EQ(detector.Stop(), S_OK);
  EXPECT_EQ(agent.AlertsFrom("203.0.113.200"), 1u);
  for (const Alert& alert : agent.Alerts()) EXPECT_EQ(alert.channel, "Transfer/Hips");
}

}  // namespace
}  // namespace soak
