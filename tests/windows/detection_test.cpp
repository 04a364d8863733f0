// Detection over the real system: the local address from the real IP
// Helper, and failed logons tracked into one alert sent to the agent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "abnormal_access/bruteForceDetect/src/jsonHandle.h"
#include "abnormal_access/bruteForceDetect/src/utils.h"
#include "abnormal_access/bruteForceDetect/src/winLogHandle.h"
#include "tests/abnormal_access/common/decodedEntry.h"
#include "tests/support/fakeAgent.h"
#include "tests/windows/windowsSupport.h"

namespace {

constexpr int32_t kFailedLogon = 4625;

// The unicast IPv4 addresses of the interface the route toward addressText
// leaves by, asked of the IP Helper here; none when there is no route.
std::vector<std::string> RouteInterfaceAddresses(const char* addressText) {
  MIB_IPFORWARDROW route{};
  if (GetBestRoute(inet_addr(addressText), 0, &route) != NO_ERROR) return {};
  ULONG size = 0;
  GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size);
  std::vector<unsigned char> buffer(size);
  auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  if (GetAdaptersAddresses(AF_INET, 0, nullptr, adapters, &size) != NO_ERROR) return {};
  std::vector<std::string> addresses;
  for (IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr; adapter = adapter->Next) {
    if (adapter->IfIndex != route.dwForwardIfIndex) continue;
    for (IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      auto* address = reinterpret_cast<sockaddr_in*>(unicast->Address.lpSockaddr);
      addresses.push_back(inet_ntoa(address->sin_addr));
    }
  }
  return addresses;
}

TEST(LocalAddress, IsAnAddressOfTheDefaultRoutesInterface) {
  wintest::ProcessAgentRoot();
  const std::vector<std::string> expected = RouteInterfaceAddresses("8.8.8.8");
  std::string address = "unchanged";
  if (expected.empty()) {
    EXPECT_FALSE(GetLocalIpAddress(address));
    EXPECT_EQ(address, "unchanged");
    return;
  }
  ASSERT_TRUE(GetLocalIpAddress(address));
  EXPECT_NE(inet_addr(address.c_str()), INADDR_NONE) << address;
  EXPECT_EQ(address, expected.front());
}


EventLogEntry FailedLogon(int64_t time, const wchar_t* address, const wchar_t* user) {
  return MakeEntry(kFailedLogon, time, address, user);
}

class Tracker : public ::testing::Test {
 protected:
  void SetUp() override {
    wintest::ProcessAgentRoot();
    plugin.SetPolicy(true, 3);
  }

  testsupport::FakeAgent proxy;  // outlives the sink
  PluginRegister plugin;
  AgentAlertSink sink{&proxy, 11};
  AttackTable table;
};

TEST_F(Tracker, RaisesOneAlertWhenASourceReachesTheThresholdInTheWindow) {
  constexpr int64_t kStart = 1700000000;
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const std::vector<int64_t> times = {kStart, kStart + 20, kStart + 40, kStart + 45, kStart + 59};
  for (int64_t time : times) {
    TrackFailedLogon(plugin, table, FailedLogon(time, L"10.0.0.5", L"administrator"), sink);
    TrackFailedLogon(plugin, table, FailedLogon(time, L"10.0.0.6", L"guest"), sink);
    if (time == kStart) {
      // Another event from the same source counts for nothing.
      EventLogEntry other = FailedLogon(time, L"10.0.0.6", L"guest");
      other.eventId = 4624;
      TrackFailedLogon(plugin, table, other, sink);
    }
  }
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  ASSERT_EQ(proxy.Sent().size(), 2u);
  const testsupport::SentMessage message = proxy.Sent()[0];
  EXPECT_EQ(message.subscriptionId, 11);
  EXPECT_EQ(message.channel, "Transfer/Hips");

  nlohmann::json alert = nlohmann::json::parse(message.data);
  EXPECT_EQ(alert.size(), 16u);
  EXPECT_EQ(alert["type"], "violence_crack");
  EXPECT_EQ(alert["sip"], "10.0.0.5");
  EXPECT_EQ(alert["loginUser"], "administrator");
  // Stamped with the wall clock at the failure that opened the window.
  EXPECT_GE(alert["timestamp"].get<int64_t>(), before);
  EXPECT_LE(alert["timestamp"].get<int64_t>(), after);
  // The address discovery ran on the real IP Helper for the first alert.
  std::string local = kUnknownLocalIpAddress;
  GetLocalIpAddress(local);
  EXPECT_EQ(alert["dip"], local);
  EXPECT_EQ(nlohmann::json::parse(proxy.Sent()[1].data)["loginUser"], "guest");
}

}  // namespace
