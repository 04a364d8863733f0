// Events and waits as Windows documents them.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "pal/sim/sim.h"
#include "pal/win32.h"

namespace {

// Checks the emulated events and waits against the Win32 contract. Each table row arranges a fresh
// pair of unsignalled events, waits on both at once, then probes each with a zero timeout to see
// what the first wait consumed. The other tests cover failing calls and threads already blocked in
// a wait. Those hold back the set or pulse until pal::sim::WaitForEventWaiters has seen the
// waiters, because a pulse that finds nobody waiting is lost.
constexpr DWORD kMarker = 0xdeadbeef;
constexpr DWORD kSafetyMs = 30000;  // only a broken build ever waits this long

// Both events start unsignalled. The destructor closes them, so a thread that waits on them must
// be joined before the Events leaves scope.
struct Events {
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~Events() {
    CloseHandle(manual);
    CloseHandle(automatic);
  }
};

struct WaitCase {
  const char* name;
  std::function<void(Events&)> arrange;
  bool waitAll;
  DWORD timeoutMs;
  DWORD result;
  // What a second, immediate wait on each event returns afterwards.
  DWORD manualAfter;
  // WAIT_OBJECT_0 here means the first wait left the auto-reset event set; WAIT_TIMEOUT means it
  // was consumed or not set at all.
  DWORD automaticAfter;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// Index 0 is the manual event, index 1 the automatic one. In WaitAllNeedsBoth only index 1 is set:
// the wait for all times out and must not consume it, so the later probe still gets WAIT_OBJECT_0.
// In LowestSignalledIndexWins index 0 satisfies the wait, so the automatic event stays set as
// well.
const WaitCase kWaitCases[] = {
    {"NothingSignalledTimesOut", [](Events&) {}, false, 0, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT},
    {"NothingSignalledTimesOutLater", [](Events&) {}, false, 20, WAIT_TIMEOUT, WAIT_TIMEOUT,
     WAIT_TIMEOUT},
    {"SecondSignalledGivesIndexOne", [](Events& e) { SetEvent(e.automatic); }, false, 0,
     WAIT_OBJECT_0 + 1, WAIT_TIMEOUT, WAIT_TIMEOUT},
    {"LowestSignalledIndexWins",
     [](Events& e) { SetEvent(e.manual); SetEvent(e.automatic); }, false, 0, WAIT_OBJECT_0,
     WAIT_OBJECT_0, WAIT_OBJECT_0},
    {"ResetUnsignals", [](Events& e) { SetEvent(e.manual); ResetEvent(e.manual); }, false, 0,
     WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT},
    {"PulseWithoutWaiterIsLost", [](Events& e) { PulseEvent(e.manual); }, false, 0, WAIT_TIMEOUT,
     WAIT_TIMEOUT, WAIT_TIMEOUT},
    {"WaitAllNeedsBoth", [](Events& e) { SetEvent(e.automatic); }, true, 0, WAIT_TIMEOUT,
     WAIT_TIMEOUT, WAIT_OBJECT_0},
    {"WaitAllConsumesAutoReset", [](Events& e) { SetEvent(e.manual); SetEvent(e.automatic); },
     true, 0, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_TIMEOUT},
};

class WaitCases : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitCases, MatchesDocumentedContract) {
  const WaitCase& c = GetParam();
  Events e;
  c.arrange(e);
  HANDLE both[] = {e.manual, e.automatic};
  // The marker must survive the wait: neither success nor a timeout may touch the last error.
  SetLastError(kMarker);
  EXPECT_EQ(WaitForMultipleObjects(2, both, c.waitAll, c.timeoutMs), c.result);
  EXPECT_EQ(GetLastError(), kMarker);
  EXPECT_EQ(WaitForSingleObject(e.manual, 0), c.manualAfter);
  EXPECT_EQ(WaitForSingleObject(e.automatic, 0), c.automaticAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, WaitCases, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaitTest, BadArgumentsFail) {
  Events e;
  // Created signalled, so a wait that still reached the closed event would succeed instead of
  // returning WAIT_FAILED.
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  HANDLE withClosed[] = {e.manual, closed};
  // TooMany passes a count far beyond these two elements, so it relies on the count being rejected
  // before any handle is read.
  HANDLE twice[] = {e.manual, e.manual};
  struct {
    const char* name;
    std::function<DWORD()> wait;
    DWORD error;
  } cases[] = {
      {"ClosedHandle", [&] { return WaitForMultipleObjects(2, withClosed, FALSE, 0); },
       ERROR_INVALID_HANDLE},
      {"Single", [&] { return WaitForSingleObject(closed, 0); }, ERROR_INVALID_HANDLE},
      {"NoHandles", [&] { return WaitForMultipleObjects(0, twice, FALSE, 0); },
       ERROR_INVALID_PARAMETER},
      {"TooMany", [&] { return WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, twice, FALSE, 0); },
       ERROR_INVALID_PARAMETER},
      {"SameObjectTwiceForAll", [&] { return WaitForMultipleObjects(2, twice, TRUE, 0); },
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(kMarker);
    EXPECT_EQ(c.wait(), WAIT_FAILED) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  SetLastError(kMarker);
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(closed));
}

TEST(WaitTest, SetFromAnotherThreadWakesTheWaiterWithItsIndex) {
  Events e;
  HANDLE both[] = {e.manual, e.automatic};
  DWORD woke = WAIT_FAILED;
  std::thread waiter([&] { woke = WaitForMultipleObjects(2, both, FALSE, kSafetyMs); });
  // Without this the set could come first, and the thread would find the event signalled without
  // having been woken.
  pal::sim::WaitForEventWaiters(e.automatic, 1);
  EXPECT_TRUE(SetEvent(e.automatic));
  waiter.join();
  EXPECT_EQ(woke, WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(e.automatic, 0), WAIT_TIMEOUT);  // handed to the waiter
}

TEST(WaitTest, PulseReleasesEveryWaiterOfManualResetAndOneOfAutoReset) {
  Events e;
  DWORD manualWoke[2] = {WAIT_FAILED, WAIT_FAILED};
  std::vector<std::thread> waiters;
  // The lambda's reference binds to the array element, so each thread writes its own slot even
  // after the loop variable is gone.
  for (DWORD& result : manualWoke) {
    waiters.emplace_back([&] { result = WaitForSingleObject(e.manual, kSafetyMs); });
  }
  // Both threads must be waiting already: one that came after the pulse would sit out kSafetyMs
  // and time out.
  pal::sim::WaitForEventWaiters(e.manual, 2);
  EXPECT_TRUE(PulseEvent(e.manual));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(manualWoke[0], WAIT_OBJECT_0);
  EXPECT_EQ(manualWoke[1], WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.manual, 0), WAIT_TIMEOUT);

  DWORD first = WAIT_FAILED, second = WAIT_FAILED;
  std::thread a([&] { first = WaitForSingleObject(e.automatic, kSafetyMs); });
  std::thread b([&] { second = WaitForSingleObject(e.automatic, kSafetyMs); });
  pal::sim::WaitForEventWaiters(e.automatic, 2);
  // The pulse frees one thread, either of them, and the set frees the other. Had the pulse freed
  // both, the set would find no waiter and the last probe would return WAIT_OBJECT_0 instead of
  // WAIT_TIMEOUT.
  EXPECT_TRUE(PulseEvent(e.automatic));
  EXPECT_TRUE(SetEvent(e.automatic));  // releases the other one
  a.join();
  b.join();
  EXPECT_EQ(first, WAIT_OBJECT_0);
  EXPECT_EQ(second, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.automatic, 0), WAIT_TIMEOUT);
}

}  // namespace
