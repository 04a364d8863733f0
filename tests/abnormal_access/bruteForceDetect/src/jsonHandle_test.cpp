// The alert document, its sending, and the cached local address.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "abnormal_access/bruteForceDetect/src/jsonHandle.h"
#include "pal/sim/sim.h"
#include "tests/abnormal_access/bruteForceDetect/src/detectionSupport.h"

namespace {

using detection_test::FakeAgent;

constexpr int kSubscriptionId = 7;

// Each test starts with the emulated network restored and a known local address. The address is
// state shared by the whole process, so without the reset one test's discovery result would show
// up in the next test's alerts.
class Alert : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because it sets the environment variables that the emulated system calls and the
    // log depend on.
    detection_test::ProcessLogFile();
    pal::sim::RestoreIpHelper();
    pal::sim::ResetFaults();
    LocalIpAddress() = "10.0.0.20";
  }
  void TearDown() override {
    pal::sim::RestoreIpHelper();
    pal::sim::ResetFaults();
  }
  void Send(const char* user, int64_t timestamp = 1700000000) {
    sink.SendBruteForceAlert(user, "10.0.0.5", "3", timestamp, "winlogin");
  }
  std::string LastDip() const {
    const std::string text = proxy.Sent().back().data;
    const size_t start = text.find("\"dip\":\"") + 7;
    return text.substr(start, text.find('"', start) - start);
  }

  FakeAgent proxy;  // outlives the sink
  // Declared after proxy because members are destroyed in reverse order, and the sink holds a
  // pointer to the proxy.
  AgentAlertSink sink{&proxy, kSubscriptionId};
};

TEST_F(Alert, PrintsSixteenMembersInKeyOrderAsCompactUtf8) {
  struct Case {
    const char* user;
    int64_t timestamp;
    const char* text;
  };
  // Members in byte order of their keys; quotation mark and reverse solidus
  // escaped, other letters as raw UTF-8; pid and timestamp bare numbers.
  const std::vector<Case> cases = {
      {"administrator", 1700000000,
       R"({"containerid":"","desc":"violence_crack detection.","dip":"10.0.0.20","filePath":"",)"
       R"("imageid":"","imagename":"","log":"","loginStatus":"3","loginUser":"administrator",)"
       R"("pid":0,"processName":"","processPath":"","serviceType":"winlogin","sip":"10.0.0.5",)"
       R"("timestamp":1700000000,"type":"violence_crack"})"},
      {"J\"o\\hn Sm\xC3\xAFth \xC3\x96l\xC3\xA7" "er \xE5\xBC\xA0\xE4\xBC\x9F", 4102444800,
       R"({"containerid":"","desc":"violence_crack detection.","dip":"10.0.0.20","filePath":"",)"
       R"("imageid":"","imagename":"","log":"","loginStatus":"3",)"
       "\"loginUser\":\"J\\\"o\\\\hn Sm\xC3\xAFth \xC3\x96l\xC3\xA7" "er \xE5\xBC\xA0\xE4\xBC\x9F\","
       R"("pid":0,"processName":"","processPath":"","serviceType":"winlogin","sip":"10.0.0.5",)"
       R"("timestamp":4102444800,"type":"violence_crack"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    Send(c.user, c.timestamp);
    ASSERT_FALSE(proxy.Sent().empty());
    // The agent keeps the messages of both cases, so the newest one belongs to this case.
    EXPECT_EQ(proxy.Sent().back().data, c.text);
  }
}

TEST_F(Alert, SendsTheTextWithItsLengthOnTheHipsChannel) {
  Send("administrator");
  ASSERT_EQ(proxy.Sent().size(), 1u);
  const detection_test::SentMessage message = proxy.Sent()[0];
  EXPECT_EQ(message.subscriptionId, kSubscriptionId);
  EXPECT_EQ(message.channel, "Transfer/Hips");
  // The length counts bytes of the text, without a terminating zero.
  EXPECT_EQ(message.length, static_cast<int>(message.data.size()));
}

TEST_F(Alert, LogsTheExactTextBeforeSendingIt) {
  detection_test::LogTail log;
  std::string logAtSend;
  // The callback runs during the send, so logAtSend holds only what had reached the file by then.
  // A line logged after the send, or still held in a buffer, would be missing from it and fail the
  // checks below.
  proxy.onSend = [&](const detection_test::SentMessage&) { logAtSend = log.Text(); };
  Send("administrator");
  ASSERT_EQ(proxy.Sent().size(), 1u);
  const std::string line = "Level: INFO File: abnormal_access/bruteForceDetect/src/jsonHandle.cpp, Line: ";
  const std::string message = ": bruteforce send json:[" + proxy.Sent()[0].data + "] ";
  EXPECT_NE(logAtSend.find(line), std::string::npos) << logAtSend;
  EXPECT_NE(logAtSend.find(message), std::string::npos) << logAtSend;
}

// Discovery runs while the address is the placeholder, even when it yields
// the placeholder itself; once found, the address is kept for the process.
TEST_F(Alert, RetriesDiscoveryUntilAnAddressIsFoundThenKeepsIt) {
  // Putting the placeholder back undoes the address from SetUp and makes the next send run
  // discovery.
  LocalIpAddress() = "127.0.0.1";
  pal::sim::RemoveBestRoute();
  Send("administrator");
  Send("administrator");
  EXPECT_EQ(LastDip(), "127.0.0.1");
  // One lookup for each of the two sends: a failed discovery is not remembered.
  EXPECT_EQ(pal::sim::CallCount("GetBestRoute"), 2u);

  pal::sim::ReplaceBestRoute(1);
  // The route now leads to interface 1, whose only address is 127.0.0.1. Discovery succeeds but
  // yields the placeholder, so the next send has to ask again.
  pal::sim::ReplaceAdapters({{1, "lo", {"127.0.0.1/8"}}, {2, "eth0", {"10.1.2.3"}}});
  Send("administrator");
  EXPECT_EQ(LastDip(), "127.0.0.1");
  EXPECT_EQ(pal::sim::CallCount("GetBestRoute"), 3u);

  pal::sim::ReplaceBestRoute(2);
  Send("administrator");
  EXPECT_EQ(LastDip(), "10.1.2.3");
  EXPECT_EQ(pal::sim::CallCount("GetBestRoute"), 4u);

  // A later plug-in object (a stop and a new start) reuses it without asking.
  pal::sim::RemoveBestRoute();
  FakeAgent laterProxy;
  AgentAlertSink later(&laterProxy, 0);
  later.SendBruteForceAlert("administrator", "10.0.0.5", "3", 1700000000, "winlogin");
  ASSERT_EQ(laterProxy.Sent().size(), 1u);
  EXPECT_NE(laterProxy.Sent()[0].data.find("\"dip\":\"10.1.2.3\""), std::string::npos);
  EXPECT_EQ(pal::sim::CallCount("GetBestRoute"), 4u);
}

}  // namespace
