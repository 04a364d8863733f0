// What the sim control API tells about the readers of an emulated log:
// when a watcher waits for writes, and how far the slowest reader is.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tests/support/emulatedSystemTest.h"

namespace {

constexpr const char16_t* kLog = u"Security";
constexpr DWORD kSafetyMs = 30000;  // only a broken build ever waits this long
constexpr DWORD kForward = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;

pal::sim::EventRecordSpec FailedLogon() {
  pal::sim::EventRecordSpec record;
  record.eventId = 4625;
  record.sourceName = u"Microsoft-Windows-Security-Auditing";
  record.computerName = u"HOST";
  record.strings = {u"a", u"b"};
  return record;
}

class LogWatcherTest : public testsupport::EmulatedSystemTest {};

TEST_F(LogWatcherTest, WaitForLogWatcherReturnsOnlyOnceTheWatcherWaits) {
  std::promise<void> registered;
  std::promise<void> go;
  DWORD woke = WAIT_FAILED;
  std::thread watcher([&] {
    HANDLE log = OpenEventLogW(nullptr, kLog);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    NotifyChangeEventLog(log, event);
    registered.set_value();
    go.get_future().wait();
    woke = WaitForSingleObject(event, kSafetyMs);
    CloseEventLog(log);
    CloseHandle(event);
  });
  std::atomic<bool> returned{false};
  std::thread observer([&] {
    pal::sim::WaitForLogWatcher(kLog);
    returned = true;
  });
  registered.get_future().wait();
  // Registered but not waiting yet: a write now would wake nobody.
  EXPECT_FALSE(returned.load());
  go.set_value();
  observer.join();
  // Returned: the write is sure to wake the watcher.
  ASSERT_NE(pal::sim::AppendEventLogRecord(kLog, FailedLogon()), 0u);
  watcher.join();
  EXPECT_EQ(woke, WAIT_OBJECT_0);
}

TEST_F(LogWatcherTest, ReadersPositionFollowsTheSlowestReader) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(pal::sim::AppendEventLogRecord(kLog, FailedLogon()), 0u);
  EXPECT_EQ(pal::sim::ReadersPosition(kLog), 0u);  // nobody reads
  HANDLE fast = OpenEventLogW(nullptr, kLog);
  HANDLE slow = OpenEventLogW(nullptr, kLog);
  EXPECT_EQ(pal::sim::ReadersPosition(kLog), 0u);  // open, but nothing read yet
  BYTE buffer[64 * 1024];
  DWORD read = 0;
  DWORD needed = 0;
  ASSERT_TRUE(ReadEventLogW(fast, kForward, 0, buffer, sizeof(buffer), &read, &needed));
  EXPECT_EQ(pal::sim::ReadersPosition(kLog), 3u);  // one read took all three
  // The header's size first, as the plug-in's reader does: exactly one record.
  ASSERT_FALSE(ReadEventLogW(slow, kForward, 0, buffer, sizeof(EVENTLOGRECORD), &read, &needed));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(ReadEventLogW(slow, kForward, 0, buffer, needed, &read, &needed));
  EXPECT_EQ(pal::sim::ReadersPosition(kLog), 1u);
  EXPECT_EQ(pal::sim::ReadersPosition(u"Application"), 0u);  // another log
  CloseEventLog(slow);
  EXPECT_EQ(pal::sim::ReadersPosition(kLog), 3u);
  CloseEventLog(fast);
}

}  // namespace
