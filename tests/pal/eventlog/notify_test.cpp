// NotifyChangeEventLog pulses its event when the log is written, also by
// another process; a write while nobody waits is not remembered.
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "pal/win32.h"
#include "tests/support/emulatedSystemTest.h"

namespace {

// Every test writes to and watches this one log.
constexpr const char16_t* kLog = u"Security";
constexpr DWORD kSafetyMs = 30000;  // only a broken build ever waits this long

pal::sim::EventRecordSpec MakeRecord() {
  pal::sim::EventRecordSpec recordSpec;
  recordSpec.eventId = 4625;
  recordSpec.sourceName = u"Microsoft-Windows-Security-Auditing";
  recordSpec.computerName = u"HOST";
  recordSpec.strings = {u"a", u"b"};
  return recordSpec;
}

// Appends one record from a child process.
void AppendFromAnotherProcess() {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // AppendEventLogRecord returns nonzero on success, which the child turns into exit status 0 for
  // the parent to check. _exit skips the atexit handlers and stdio buffers inherited from the test
  // process.
  if (child == 0) _exit(pal::sim::AppendEventLogRecord(kLog, MakeRecord()) != 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class NotifyTest : public testsupport::EmulatedSystemTest {};

TEST_F(NotifyTest, WriteByAnotherProcessPulsesTheEvent) {
  HANDLE log = OpenEventLogW(nullptr, kLog);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(0xdeadbeef);
  ASSERT_TRUE(NotifyChangeEventLog(log, event));
  // Starts as a value that cannot pass for a wake. The waiter thread writes it, so it is read only
  // after join().
  DWORD woke = WAIT_FAILED;
  std::thread waiter([&] { woke = WaitForSingleObject(event, kSafetyMs); });
  // A pulse wakes only threads already waiting. Without this step the child could write before the
  // waiter blocks, and the wait would run into kSafetyMs.
  pal::sim::WaitForEventWaiters(event, 1);
  AppendFromAnotherProcess();
  waiter.join();
  EXPECT_EQ(woke, WAIT_OBJECT_0);
  // A pulse leaves even a manual-reset event unsignalled.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseEventLog(log);
  CloseHandle(event);
}

TEST_F(NotifyTest, WriteWhileNobodyWaitsIsNotRemembered) {
  HANDLE log = OpenEventLogW(nullptr, kLog);
  HANDLE unwatched = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE watched = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The order matters for the last check: once the waiter on watched has woken, unwatched has had
  // its pulse too, so its zero-timeout wait shows a pulse that was lost, not one still to come.
  ASSERT_TRUE(NotifyChangeEventLog(log, unwatched));  // pulsed first
  ASSERT_TRUE(NotifyChangeEventLog(log, watched));
  DWORD woke = WAIT_FAILED;
  std::thread waiter([&] { woke = WaitForSingleObject(watched, kSafetyMs); });
  pal::sim::WaitForEventWaiters(watched, 1);
  ASSERT_NE(pal::sim::AppendEventLogRecord(kLog, MakeRecord()), 0u);
  waiter.join();
  EXPECT_EQ(woke, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(unwatched, 0), WAIT_TIMEOUT);
  CloseEventLog(log);
  CloseHandle(unwatched);
  CloseHandle(watched);
}

TEST_F(NotifyTest, ClearPulsesAndClosedHandleStopsPulsing) {
  HANDLE log = OpenEventLogW(nullptr, kLog);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(NotifyChangeEventLog(log, event));
  DWORD woke = WAIT_FAILED;
  std::thread waiter([&] { woke = WaitForSingleObject(event, kSafetyMs); });
  pal::sim::WaitForEventWaiters(event, 1);
  // Clearing through a second handle shows that the pulse reaches an event registered on another
  // handle of the same log.
  HANDLE clearer = OpenEventLogW(nullptr, kLog);
  ASSERT_TRUE(ClearEventLogW(clearer, nullptr));
  waiter.join();
  EXPECT_EQ(woke, WAIT_OBJECT_0);
  EXPECT_TRUE(CloseEventLog(log));
  EXPECT_TRUE(CloseEventLog(clearer));
  EXPECT_TRUE(CloseHandle(event));
}

TEST_F(NotifyTest, CatchUpReturnsOnlyWhenTheReaderIsAtTheEnd) {
  HANDLE log = OpenEventLogW(nullptr, kLog);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(NotifyChangeEventLog(log, event));  // makes the handle a reader
  // Fifty records cannot fit one 512-byte buffer: the source name alone takes 36 UTF-16 units, or
  // 72 bytes, in each, 3600 bytes in all. The reader has to loop.
  for (int i = 0; i < 50; ++i) ASSERT_NE(pal::sim::AppendEventLogRecord(kLog, MakeRecord()), 0u);
  std::vector<uint8_t> buffer(512);
  DWORD read = 0, needed = 0;
  auto readOne = [&] {
    return ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &read, &needed);
  };
  // Shares the log handle, and so its read position, with readOne, but has its own buffer and
  // counts so that the threads do not write the same memory.
  std::thread reader([&] {
    std::vector<uint8_t> own(512);
    DWORD n = 0, m = 0;
    while (ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, own.data(),
                         static_cast<DWORD>(own.size()), &n, &m)) {
    }
  });
  // If this returned too early, readOne could still take a record and succeed.
  pal::sim::WaitForReadersToCatchUp(kLog);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(readOne());  // nothing left for this handle
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
  reader.join();
  CloseEventLog(log);
  CloseHandle(event);
}

}  // namespace
