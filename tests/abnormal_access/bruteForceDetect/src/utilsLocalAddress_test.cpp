// Local address discovery over replaced routes and adapter lists, and on
// this machine's own network.
#include <net/if.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abnormal_access/bruteForceDetect/src/utils.h"
#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tests/abnormal_access/bruteForceDetect/src/detectionSupport.h"

namespace {

using pal::sim::SimAdapter;

// Most tests pass this text in and expect it back when discovery finds nothing, which shows that a
// failure does not overwrite the caller's string.
constexpr char kPlaceholder[] = "127.0.0.1";
// The record is checked in two pieces, before and after the line number, so that moving code in
// utils.cpp does not break the test.
constexpr char kAllocationFailedLine[] =
    "Level: INFO File: abnormal_access/bruteForceDetect/src/utils.cpp, Line: ";
constexpr char kAllocationFailedText[] = "Memory allocation failed for IP_ADAPTER_ADDRESSES struct\n";

// The simulated routes, adapters and faults belong to the process, not to the fixture object. They
// are reset before a test against leftovers from earlier ones, and after it so that nothing leaks
// into the next.
class LocalAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    detection_test::ProcessLogFile();
    pal::sim::RestoreIpHelper();
    pal::sim::ResetFaults();
  }
  void TearDown() override {
    pal::sim::RestoreIpHelper();
    pal::sim::ResetFaults();
  }
};

// Enough adapters that the list needs more than the first 15,000 bytes.
std::vector<SimAdapter> ManyAdapters(int count, DWORD firstIndex) {
  std::vector<SimAdapter> adapters;
  for (int i = 0; i < count; ++i) {
    const DWORD index = firstIndex + static_cast<DWORD>(i);
    adapters.push_back({index, "veth" + std::to_string(i),
                        {"172.16." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1)}});
  }
  return adapters;
}

// The function changes its argument in place, so a row holds the text before and after the call
// besides the returned value.
struct DiscoveryCase {
  const char* name;
  DWORD routeIfIndex;
  std::vector<SimAdapter> adapters;
  std::string before;
  bool result;
  std::string after;
};

// In these rows the result is true exactly when the text ends up non-empty. That is why an
// interface without an IPv4 address still succeeds on the placeholder, while no match on an empty
// text fails. The two records with index 5 show that the walk goes on past a matching record that
// has no address.
TEST_F(LocalAddress, WalksTheAdapterListAsTheRouteDecides) {
  const std::vector<DiscoveryCase> cases = {
      {"route's interface wins over the others", 3,
       {{1, "lo", {"127.0.0.1/8"}}, {2, "eth0", {"10.0.0.9"}}, {3, "eth1", {"192.168.1.20"}},
        {4, "eth2", {"10.9.9.9"}}},
       kPlaceholder, true, "192.168.1.20"},
      {"first of several addresses", 2,
       {{2, "eth0", {"192.168.1.20", "192.168.1.21", "10.0.0.1"}}}, kPlaceholder, true,
       "192.168.1.20"},
      {"a record without addresses is passed over", 5,
       {{5, "tun0", {}}, {5, "tun0-v4", {"10.8.0.2"}}}, kPlaceholder, true, "10.8.0.2"},
      {"route's interface without IPv4 keeps the text", 6,
       {{6, "wg0", {"fe80::1"}}, {7, "eth1", {"10.0.0.7"}}}, kPlaceholder, true, kPlaceholder},
      {"no match and an empty text is a failure", 9, {{7, "eth1", {"10.0.0.7"}}}, "", false, ""},
  };
  for (const DiscoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    pal::sim::ReplaceBestRoute(c.routeIfIndex);
    pal::sim::ReplaceAdapters(c.adapters);
    std::string out = c.before;
    EXPECT_EQ(GetLocalIpAddress(out), c.result);
    EXPECT_EQ(out, c.after);
  }
}

// The expected counts of two spell out the path: the first buffer is too short and is freed, then
// a second one of the reported size is filled, read and freed.
TEST_F(LocalAddress, FetchesAListLargerThanTheFirstBufferWithTheReportedSize) {
  std::vector<SimAdapter> adapters = ManyAdapters(60, 100);
  adapters.push_back({42, "eth9", {"192.168.7.7"}});
  pal::sim::ReplaceAdapters(adapters);
  pal::sim::ReplaceBestRoute(42);

  ULONG size = 15000;
  // Proves the premise first. If 60 adapters fitted into 15,000 bytes, a single query would do and
  // the retry would go untested.
  ASSERT_EQ(GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr, nullptr, &size),
            static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  ASSERT_GT(size, 15000u);
  // Starts the call counts afresh, since the sizing query above would otherwise be counted along
  // with the two expected below. The replaced adapters and route stay in force.
  pal::sim::ResetFaults();

  std::string out = kPlaceholder;
  EXPECT_TRUE(GetLocalIpAddress(out));
  EXPECT_EQ(out, "192.168.7.7");
  EXPECT_EQ(pal::sim::CallCount("GetAdaptersAddresses"), 2u);
  EXPECT_EQ(pal::sim::CallCount("HeapAlloc"), 2u);
  EXPECT_EQ(pal::sim::CallCount("HeapFree"), 2u);
}

TEST_F(LocalAddress, GivesUpAfterThreeOverflowsInARow) {
  pal::sim::ReplaceAdapters(ManyAdapters(60, 100));
  // The list is longer again at each query, so a buffer of the size just reported is already too
  // short for the next one.
  pal::sim::GrowAdaptersEachCall(20);
  pal::sim::ReplaceBestRoute(100);

  std::string out = kPlaceholder;
  EXPECT_FALSE(GetLocalIpAddress(out));
  EXPECT_EQ(out, kPlaceholder);
  EXPECT_EQ(pal::sim::CallCount("GetAdaptersAddresses"), 3u);
  // Compared with each other instead of with a fixed number: what matters is that every buffer is
  // given back on the way out, however many were taken.
  EXPECT_EQ(pal::sim::CallCount("HeapFree"), pal::sim::CallCount("HeapAlloc"));
}

// The route is asked for first. Without one there is no interface to look for, so neither a buffer
// nor the adapter list is requested.
TEST_F(LocalAddress, WithoutARouteLogsNothingAndKeepsThePlaceholder) {
  pal::sim::ReplaceAdapters({{2, "eth0", {"10.0.0.9"}}});
  pal::sim::RemoveBestRoute();
  detection_test::LogTail log;

  std::string out = kPlaceholder;
  EXPECT_FALSE(GetLocalIpAddress(out));
  EXPECT_EQ(out, kPlaceholder);
  EXPECT_EQ(pal::sim::CallCount("GetAdaptersAddresses"), 0u);
  EXPECT_EQ(pal::sim::CallCount("HeapAlloc"), 0u);
  EXPECT_EQ(log.Text(), "");
}

TEST_F(LocalAddress, AFailingAdapterQueryIsAFailure) {
  pal::sim::ReplaceAdapters({{2, "eth0", {"10.0.0.9"}}});
  pal::sim::ReplaceBestRoute(2);
  // This error is not an overflow, so a larger buffer would not help. The buffer taken for the
  // query still has to be freed, hence the single HeapFree.
  pal::sim::FailNextCall("GetAdaptersAddresses", ERROR_NOT_ENOUGH_MEMORY);

  std::string out = kPlaceholder;
  EXPECT_FALSE(GetLocalIpAddress(out));
  EXPECT_EQ(out, kPlaceholder);
  EXPECT_EQ(pal::sim::CallCount("HeapFree"), 1u);
}

// Without a buffer there must be no query and nothing to free, and the one trace left is the log
// record.
TEST_F(LocalAddress, ARefusedBufferIsLoggedAndFails) {
  pal::sim::ReplaceAdapters({{2, "eth0", {"10.0.0.9"}}});
  pal::sim::ReplaceBestRoute(2);
  pal::sim::RefuseHeapAlloc();
  detection_test::LogTail log;

  std::string out = kPlaceholder;
  EXPECT_FALSE(GetLocalIpAddress(out));
  EXPECT_EQ(out, kPlaceholder);
  EXPECT_EQ(pal::sim::CallCount("GetAdaptersAddresses"), 0u);
  EXPECT_EQ(pal::sim::CallCount("HeapFree"), 0u);
  const std::string text = log.Text();
  EXPECT_NE(text.find(kAllocationFailedLine), std::string::npos) << text;
  EXPECT_NE(text.find(kAllocationFailedText), std::string::npos) << text;
}

// `ip route get` asks the kernel the same question; its "dev" and "src"
// are what discovery must find.
TEST_F(LocalAddress, FindsTheAddressOfTheDefaultRoutesInterfaceOnThisMachine) {
  std::istringstream route(detection_test::CommandOutput("ip -4 route get 8.8.8.8 2>/dev/null"));
  std::string word, device, source;
  while (route >> word) {
    if (word == "dev") route >> device;
    if (word == "src") route >> source;
  }
  if (device.empty() || source.empty()) GTEST_SKIP() << "this machine has no route toward 8.8.8.8";

  MIB_IPFORWARDROW row{};
  // GetBestRoute expects the address in network byte order, which is what inet_addr returns.
  ASSERT_EQ(GetBestRoute(inet_addr("8.8.8.8"), 0, &row), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(row.dwForwardIfIndex, if_nametoindex(device.c_str()));

  std::string out = kPlaceholder;
  EXPECT_TRUE(GetLocalIpAddress(out));
  EXPECT_EQ(out, source);
}

// ---- The IP helper's own contract ----

TEST_F(LocalAddress, GetAdaptersAddressesReportsTheSizeItNeeds) {
  pal::sim::ReplaceAdapters({{2, "eth0", {"10.0.0.9/16", "10.0.0.10"}}, {3, "eth1", {}}});
  struct Case {
    const char* name;
    ULONG family;
    bool withBuffer;
    bool withSize;
    ULONG size;
    ULONG status;
  };
  const std::vector<Case> cases = {
      {"no size pointer", AF_INET, true, false, 0, ERROR_INVALID_PARAMETER},
      {"unknown family", 99, true, true, 0, ERROR_INVALID_PARAMETER},
      {"no buffer", AF_INET, false, true, 0, ERROR_BUFFER_OVERFLOW},
      {"short buffer", AF_INET, true, true, 64, ERROR_BUFFER_OVERFLOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill byte makes a write into the buffer visible: a refused call must leave it as it was,
    // also when the buffer is there but too short.
    std::vector<BYTE> buffer(4096, 0xAB);
    ULONG size = c.size;
    // The function reports through its return value. This marker shows that the thread's last
    // error is not touched as well.
    SetLastError(0xdeadbeef);
    ULONG status = GetAdaptersAddresses(
        c.family, GAA_FLAG_INCLUDE_PREFIX, nullptr,
        c.withBuffer ? reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()) : nullptr,
        c.withSize ? &size : nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    EXPECT_EQ(buffer[0], 0xAB);  // untouched
    if (c.status == ERROR_BUFFER_OVERFLOW) {
      // Two adapters need more than two bare records, because names and addresses lie behind them.
      // The upper bound catches a size far too large for so short a list.
      EXPECT_GT(size, 2 * sizeof(IP_ADAPTER_ADDRESSES));
      EXPECT_LT(size, buffer.size());
    }
  }
}

TEST_F(LocalAddress, GetAdaptersAddressesLinksRecordsInTheCallersBuffer) {
  pal::sim::ReplaceAdapters({{2, "eth0", {"10.0.0.9/16", "10.0.0.10"}}, {3, "eth1", {}}});
  ULONG size = 0;
  ASSERT_EQ(GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr, nullptr, &size),
            static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  // ULONGLONG elements align the storage for the records placed in it, which plain bytes would not
  // promise. The + 1 rounds up: a size of 100 gives 13 elements, or 104 bytes.
  std::vector<ULONGLONG> storage(size / sizeof(ULONGLONG) + 1);
  auto* first = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(storage.data());
  const BYTE* begin = reinterpret_cast<const BYTE*>(storage.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr, first, &size),
            static_cast<ULONG>(NO_ERROR));

  // The list has to live wholly in the caller's buffer, since the caller frees that one block and
  // nothing else. The end is exclusive: begin + size is already outside.
  auto inside = [&](const void* p) {
    const BYTE* b = static_cast<const BYTE*>(p);
    return b >= begin && b < begin + size;
  };
  EXPECT_EQ(first->Length, sizeof(IP_ADAPTER_ADDRESSES));
  EXPECT_EQ(first->IfIndex, 2u);
  EXPECT_STREQ(first->AdapterName, "eth0");
  ASSERT_NE(first->FirstUnicastAddress, nullptr);
  ASSERT_TRUE(inside(first->FirstUnicastAddress));
  const IP_ADAPTER_UNICAST_ADDRESS* unicast = first->FirstUnicastAddress;
  ASSERT_TRUE(inside(unicast->Address.lpSockaddr));
  EXPECT_EQ(unicast->Address.iSockaddrLength, static_cast<INT>(sizeof(SOCKADDR_IN)));
  EXPECT_EQ(unicast->Address.lpSockaddr->sa_family, AF_INET);
  // inet_ntoa returns a static buffer that the next call overwrites, so each result is compared
  // before another address is converted.
  EXPECT_STREQ(inet_ntoa(reinterpret_cast<SOCKADDR_IN*>(unicast->Address.lpSockaddr)->sin_addr),
               "10.0.0.9");
  EXPECT_EQ(unicast->OnLinkPrefixLength, 16);
  ASSERT_NE(unicast->Next, nullptr);
  EXPECT_STREQ(inet_ntoa(reinterpret_cast<SOCKADDR_IN*>(unicast->Next->Address.lpSockaddr)->sin_addr),
               "10.0.0.10");
  EXPECT_EQ(unicast->Next->Next, nullptr);
  ASSERT_NE(first->FirstPrefix, nullptr);
  EXPECT_STREQ(inet_ntoa(reinterpret_cast<SOCKADDR_IN*>(first->FirstPrefix->Address.lpSockaddr)->sin_addr),
               "10.0.0.0");
  EXPECT_EQ(first->FirstPrefix->PrefixLength, 16u);

  const IP_ADAPTER_ADDRESSES* second = first->Next;
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(inside(second));
  EXPECT_EQ(second->IfIndex, 3u);
  // An adapter without addresses still has its record in the list, with a null address list that a
  // walker has to expect.
  EXPECT_EQ(second->FirstUnicastAddress, nullptr);
  EXPECT_EQ(second->Next, nullptr);
}

TEST_F(LocalAddress, GetBestRouteContract) {
  MIB_IPFORWARDROW row{};
  // A marker that differs from the index 5 set later, so an unwanted write on the failing call
  // would show.
  row.dwForwardIfIndex = 77;
  EXPECT_EQ(GetBestRoute(inet_addr("8.8.8.8"), 0, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  pal::sim::RemoveBestRoute(ERROR_NETWORK_UNREACHABLE);
  EXPECT_EQ(GetBestRoute(inet_addr("8.8.8.8"), 0, &row), static_cast<DWORD>(ERROR_NETWORK_UNREACHABLE));
  EXPECT_EQ(row.dwForwardIfIndex, 77u);  // left alone on failure

  pal::sim::ReplaceBestRoute(5);
  EXPECT_EQ(GetBestRoute(inet_addr("8.8.8.8"), 0, &row), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(row.dwForwardIfIndex, 5u);

  // The kernel's own answer for the loopback address: the loopback interface.
  pal::sim::RestoreIpHelper();
  ASSERT_EQ(GetBestRoute(inet_addr("127.0.0.1"), 0, &row), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(row.dwForwardIfIndex, if_nametoindex("lo"));
}

TEST_F(LocalAddress, ProcessHeapContract) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(GetProcessHeap(), heap);

  // The marker has to survive the allocation, both frees and the refused allocation further down.
  SetLastError(0xdeadbeef);
  auto* zeroed = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 64));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0);
  EXPECT_TRUE(HeapFree(heap, 0, zeroed));
  // Freeing null on a valid heap succeeds. The last check of this test relies on it: the same null
  // block fails there, so the handle alone is the cause.
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  EXPECT_EQ(GetLastError(), 0xdeadbeefu);

  pal::sim::RefuseHeapAlloc();
  EXPECT_EQ(HeapAlloc(heap, 0, 16), nullptr);
  EXPECT_EQ(GetLastError(), 0xdeadbeefu);  // HeapAlloc sets no last error

  int notAHeap = 0;
  EXPECT_FALSE(HeapFree(&notAHeap, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
