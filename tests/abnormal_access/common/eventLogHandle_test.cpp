// The reader against the emulated event-log service: what it hands on, in
// which batches, with which reads, and how it starts, fails and stops.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "abnormal_access/common/eventLogHandle.h"
#include "abnormal_access/common/scopedHandle.h"
#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tests/abnormal_access/common/logCapture.h"
#include "tests/support/emulatedSystemTest.h"

namespace {

namespace fs = std::filesystem;

// The readers under test open this log and Write defaults to it. Padded records are measured in a
// separate scratch log, so the numbers here depend only on what a test itself writes: the first
// write into the empty log is record 1.
constexpr char16_t kLog[] = u"Security";
// Only guards against a hang; every wait below ends on an event.
constexpr auto kHangGuard = std::chrono::seconds(30);

using pal::sim::EventRecordSpec;

// The decoder takes the user name from string 5, which is how tests recognise their records. Times
// and the other strings are fixed, so two records differ in length only through `user` and `data`;
// FailedLogonOfLength relies on that.
EventRecordSpec FailedLogon(const std::u16string& user, std::vector<uint8_t> data = {}) {
  EventRecordSpec recordSpec;
  recordSpec.eventId = 4625;
  recordSpec.eventType = EVENTLOG_AUDIT_FAILURE;
  recordSpec.sourceName = u"Microsoft-Windows-Security-Auditing";
  recordSpec.computerName = u"DC-01";
  recordSpec.strings.assign(21, u"-");
  recordSpec.strings[5] = user;
  recordSpec.strings[19] = u"10.1.2.3";
  recordSpec.timeGenerated = recordSpec.timeWritten = 1700000000;
  recordSpec.data = std::move(data);
  return recordSpec;
}

// A record that the reader reads but does not hand on. It keeps only five strings, so the user and
// address slots that FailedLogon filled (5 and 19) are gone.
EventRecordSpec SpecialLogon() {
  EventRecordSpec recordSpec = FailedLogon(u"-");
  recordSpec.eventId = 4672;
  recordSpec.eventType = EVENTLOG_AUDIT_SUCCESS;
  recordSpec.strings.resize(5);
  return recordSpec;
}

// Returns the number the service gave the record, which tests later compare with what the handler
// received. It is also called from inside a handler and from a forked child.
DWORD Write(const EventRecordSpec& recordSpec, const char16_t* log = kLog) {
  return pal::sim::AppendEventLogRecord(log, recordSpec);
}

// Pulses come from the service's own thread and may land after a batch
// has read the write already; the extra wake is an empty batch. These
// helpers keep assertions about what was read, not about how often the
// reader woke.
std::string WithoutWakeLines(const std::string& console, int* wakes = nullptr) {
  static const std::string wake = "recv event!\n";
  std::string rest;
  int count = 0;
  for (size_t at = 0; at < console.size();) {
    size_t end = console.find('\n', at);
    // The newline stays part of the line, and a last line without one runs to the end of the text.
    // An unfinished "recv event!" therefore does not match and stays in the result.
    end = end == std::string::npos ? console.size() : end + 1;
    const std::string line = console.substr(at, end - at);
    if (line == wake) {
      ++count;
    } else {
      rest += line;
    }
    at = end;
  }
  if (wakes != nullptr) *wakes = count;
  return rest;
}

// The reads offered start with `expected`; any further ones are 56-byte
// priming reads of empty batches.
void ExpectReadsThenOnlyEmptyBatches(const std::vector<DWORD>& offered,
                                     const std::vector<DWORD>& expected) {
  // Stops this helper before the iterator arithmetic below could run past the end of a shorter
  // list. The calling test still goes on.
  ASSERT_GE(offered.size(), expected.size()) << ::testing::PrintToString(offered);
  EXPECT_EQ(std::vector<DWORD>(offered.begin(), offered.begin() + expected.size()), expected);
  for (size_t i = expected.size(); i < offered.size(); ++i)
    EXPECT_EQ(offered[i], 56u) << ::testing::PrintToString(offered);
}

// The size the service reports for one record, asked through a handle of
// our own.
DWORD RecordLength(const char16_t* log, DWORD recordNumber) {
  // A separate handle leaves the reader's own position alone. Callers either reset the recorded
  // read sizes after this call or copy them before it, which keeps this probe out of the reads
  // they compare.
  HANDLE handle = OpenEventLogW(nullptr, log);
  BYTE probe[56];
  DWORD read = 0;
  DWORD needed = 0;
  // The result is not checked because the call is expected to fail: the buffer is too small for
  // the record, and the service then puts the full size in `needed`.
  ReadEventLogW(handle, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, recordNumber, probe,
                sizeof(probe), &read, &needed);
  CloseEventLog(handle);
  return needed;
}

// A failed logon whose record is exactly `length` bytes: data pads a
// record measured in a scratch log (records are DWORD-aligned).
EventRecordSpec FailedLogonOfLength(const std::u16string& user, DWORD length) {
  // The same user name is measured, since its length counts towards the record. For a length of
  // 2000 and a bare record of B bytes, the data gets 2000 - B bytes. `length` must be a multiple
  // of four and at least B: the subtraction is unsigned and would wrap to a huge size.
  const DWORD number = Write(FailedLogon(user), u"Scratch");
  const DWORD bare = RecordLength(u"Scratch", number);
  return FailedLogon(user, std::vector<uint8_t>(length - bare, 0xAB));
}

// Blocks Enter() on the reader's thread until the test opens it.
class Gate {
 public:
  // Holding the handler here freezes the reader in the middle of a batch, so whatever the test
  // writes meanwhile is there for that batch's next read. There is no time limit; only Open()
  // releases it. The gate works once: after Open(), later calls pass straight through.
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  // False when nothing entered within the hang guard. The flag, not the notification, is what
  // counts, so an Enter() that came before this call is seen too.
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kHangGuard, [this] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};

// What the handler saw, copied out on the reader's thread so that the test can look at it after
// the handler has returned.
struct Received {
  DWORD recordNumber = 0;
  int32_t eventId = 0;
  std::u16string userName;
  DWORD lastRecordRead = 0;  // by the reader's thread when the handler ran
};

// Runs the reader on a second thread and collects what its handler gets. The usual order is Start,
// Write, WaitForEntries, WaitUntilWaiting, Stop, then the checks: an entry can be noted while its
// batch still runs, so the read sizes and the console text are complete only after the later
// steps. The stop flag and stop event are shared with the reader, and `entries` is shared under
// `mutex`.
class EventLogReaderTest : public testsupport::EmulatedSystemTest {
 protected:
  EventLogReaderTest() : EmulatedSystemTest("bf-reader-") {}
  void SetUp() override {
    // Must come before anything that could log, because the logger fixes its file at its first
    // call in the process.
    UseProcessLogFolder();
    EmulatedSystemTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
    // checked for here.
    if (HasFatalFailure()) return;
    // Manual reset matters: the event stays set after it has woken the reader, so the second wait
    // on it at the end of Start's thread returns as well. An auto-reset event would be used up by
    // the first wait and leave Join hanging.
    stopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(stopEvent);
  }

  void TearDown() override {
    // An ASSERT that fails in mid-test leaves the reader running. It has to end before the
    // emulated system is taken down, and destroying a thread that is still joinable would
    // terminate the process.
    if (watcher.joinable()) Stop();
    EmulatedSystemTest::TearDown();
  }

  // Runs the reader on its own thread; true once it waits for news, false
  // when it ended at start.
  bool Start() {
    // Flag, event and entries are all put back, so one test can start several runs in turn and
    // WaitForEntries counts from the latest Start.
    stopFlag = false;
    ended = false;
    ResetEvent(stopEvent.Get());
    {
      std::lock_guard<std::mutex> lock(mutex);
      entries.clear();
    }
    // Capturing begins before the thread exists so that the reader's first start-up message is
    // included. Join ends the capture, so each Start needs one Stop or Join before the next.
    testing::internal::CaptureStdout();
    watcher = std::thread([this] {
      eventLogHandle reader(kLog);
      reader.WatchEventLog([this](EventLogEntry& entry) { OnEntry(entry); }, stopFlag,
                           stopEvent.Get());
      // Waiting on the stop event here too lets Start see an early end.
      ended = true;
      WaitForSingleObject(stopEvent.Get(), INFINITE);
    });
    // Returns for either waiter on the stop event: the reader itself, or the thread's own wait
    // after the reader ended. In the second case `ended` was stored before the wait began, so the
    // result is right. A reader waiting to retry a failed start also counts, so true does not
    // prove that the log is being watched yet.
    WaitUntilWaiting();
    return !ended;
  }

  // Stops the reader; returns what it printed since Start.
  std::string Stop() {
    // The flag goes first, so a reader woken by the event already finds it set.
    stopFlag = true;
    SetEvent(stopEvent.Get());
    return Join();
  }

  // The stop event must already be set, or the join never returns. Joining before the capture is
  // taken includes the reader's last output.
  std::string Join() {
    watcher.join();
    return testing::internal::GetCapturedStdout();
  }

  // Valid once the reader has left its previous wait (it handed something
  // on): returns when it waits again, its batch over.
  void WaitUntilWaiting() { pal::sim::WaitForEventWaiters(stopEvent.Get(), 1); }

  // Waits for at least `count` entries since Start and returns at once if they are there; false
  // after the hang guard. Surplus entries do not fail here, which is why tests compare the whole
  // list afterwards.
  bool WaitForEntries(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, kHangGuard, [&] { return entries.size() >= count; });
  }

  // Hands out a copy made under the lock, so it may be called while the reader is still adding
  // entries.
  std::vector<Received> Entries() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }

  std::vector<DWORD> RecordNumbers() {
    std::vector<DWORD> numbers;
    for (const Received& entry : Entries()) numbers.push_back(entry.recordNumber);
    return numbers;
  }

  // Runs WatchEventLog on this thread; returns what it printed.
  std::string WatchHere(bool stopAtOnce) {
    // With `stopAtOnce` the reader goes through its whole start-up and leaves at its first wait.
    // Without it nothing in this method ends the watch, and the call blocks the test's own thread.
    stopFlag = stopAtOnce;
    if (stopAtOnce) SetEvent(stopEvent.Get());
    testing::internal::CaptureStdout();
    eventLogHandle reader(kLog);
    reader.WatchEventLog([this](EventLogEntry& entry) { OnEntry(entry); }, stopFlag,
                         stopEvent.Get());
    return testing::internal::GetCapturedStdout();
  }

  // Runs on the reader's thread, inside the handler, before the entry is noted.
  std::function<void(const EventLogEntry&)> duringHandler;

  void OnEntry(const EventLogEntry& entry) {
    // Called without the lock, so a handler held at a Gate does not block Entries(), and the entry
    // counts as arrived only when the hook has returned. Set the hook before Start: it is read on
    // the reader's thread without a lock.
    if (duringHandler) duringHandler(entry);
    std::lock_guard<std::mutex> lock(mutex);
    // The last record read is kept per thread, so it has to be asked for here and not in the test
    // body.
    entries.push_back({entry.recordNumber, entry.eventId, entry.userName,
                       pal::sim::LastRecordReadOnThisThread()});
    arrived.notify_all();
  }

  // Open to the tests because one of them sets the event alone, without the flag.
  KernelHandle stopEvent;

 private:
  std::atomic<bool> stopFlag{false};
  std::atomic<bool> ended{false};
  std::thread watcher;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Received> entries;
};

TEST_F(EventLogReaderTest, RecordsPresentAtStartAreNeverHandedOn) {
  Write(FailedLogon(u"old1"));
  Write(FailedLogon(u"old2"));
  // The extra 300 bytes make the newest record longer than the two before it, so the size in the
  // second read shows which record the seek landed on.
  const DWORD newest = Write(FailedLogon(u"old3", std::vector<uint8_t>(300, 1)));
  const DWORD newestLength = RecordLength(kLog, newest);
  pal::sim::ResetReadSizesOffered();
  ASSERT_TRUE(Start());
  const std::vector<DWORD> seekReads = pal::sim::ReadSizesOffered();
  const DWORD fresh = Write(FailedLogon(u"new"));

  ASSERT_TRUE(WaitForEntries(1));
  WaitUntilWaiting();
  Stop();

  // The seek reads the newest record (probe, exact size) and drops it.
  EXPECT_EQ(seekReads, (std::vector<DWORD>{56, newestLength}));
  EXPECT_EQ(RecordNumbers(), std::vector<DWORD>{fresh});
  EXPECT_EQ(Entries()[0].userName, u"new");
}

TEST_F(EventLogReaderTest, BurstIsOneBatchInOrderEachDecodedBeforeTheNextRead) {
  // The gate holds the reader in the handler of the first record until the other two are written.
  // Without it the three could fall into separate batches and the list of reads would vary.
  Gate gate;
  duringHandler = [&](const EventLogEntry& entry) {
    if (entry.userName == u"first") gate.Enter();
  };
  ASSERT_TRUE(Start());
  pal::sim::ResetReadSizesOffered();
  const DWORD first = Write(FailedLogon(u"first"));
  ASSERT_TRUE(gate.WaitEntered());
  const DWORD second = Write(FailedLogon(u"second", std::vector<uint8_t>(40, 2)));
  const DWORD third = Write(FailedLogon(u"third", std::vector<uint8_t>(80, 3)));
  gate.Open();

  ASSERT_TRUE(WaitForEntries(3));
  WaitUntilWaiting();
  const std::string console = Stop();

  EXPECT_EQ(RecordNumbers(), (std::vector<DWORD>{first, second, third}));
  // If the reader read ahead before handing a record on, the first entry would already show the
  // number of a later record here.
  for (const Received& entry : Entries()) EXPECT_EQ(entry.lastRecordRead, entry.recordNumber);
  // One priming read and two reads per record, all in one batch.
  const std::vector<DWORD> offered = pal::sim::ReadSizesOffered();
  ExpectReadsThenOnlyEmptyBatches(
      offered, {56, RecordLength(kLog, first), 56, RecordLength(kLog, second), 56,
                RecordLength(kLog, third), 56});
  EXPECT_EQ(WithoutWakeLines(console), "");
}

TEST_F(EventLogReaderTest, SmallerRecordAfterLargerTakesAProbeThenExactlyItsSize) {
  // Both records are built before the reads are reset, because measuring them in the scratch log
  // makes reads of its own. A reader that kept offering its grown buffer would show 2000 again
  // where 56 and then 500 are expected.
  const EventRecordSpec large = FailedLogonOfLength(u"large", 2000);
  const EventRecordSpec small = FailedLogonOfLength(u"small", 500);
  Gate gate;
  duringHandler = [&](const EventLogEntry& entry) {
    if (entry.userName == u"large") gate.Enter();
  };
  ASSERT_TRUE(Start());
  pal::sim::ResetReadSizesOffered();
  Write(large);
  ASSERT_TRUE(gate.WaitEntered());
  Write(small);
  gate.Open();

  ASSERT_TRUE(WaitForEntries(2));
  WaitUntilWaiting();
  Stop();

  ExpectReadsThenOnlyEmptyBatches(pal::sim::ReadSizesOffered(), {56, 2000, 56, 500, 56});
}

TEST_F(EventLogReaderTest, ReadErrorEndsTheBatchAndTheNextResumesAfterTheLastRecordRead) {
  // The log file is shared by the whole test process. Starting the tail here limits the counts
  // below to lines written by this test.
  const LogTail log;
  Gate gate;
  duringHandler = [&](const EventLogEntry& entry) {
    if (entry.userName == u"a") gate.Enter();
  };
  ASSERT_TRUE(Start());
  pal::sim::ResetReadSizesOffered();
  const DWORD a = Write(FailedLogon(u"a"));
  ASSERT_TRUE(gate.WaitEntered());
  // The 40 bytes of data give b a different length from a and c, so the size of the fifth read
  // identifies b.
  const DWORD b = Write(FailedLogon(u"b", std::vector<uint8_t>(40, 2)));
  const DWORD c = Write(FailedLogon(u"c"));
  // Armed while the reader is held in the handler of a, so the failure hits the probe that follows
  // a. The batch ends with b and c unread, and the record numbers below show that neither is lost
  // and a is not repeated.
  pal::sim::FailNextCall("ReadEventLogW", ERROR_EVENTLOG_FILE_CORRUPT);
  gate.Open();
  WaitUntilWaiting();
  const DWORD d = Write(FailedLogon(u"d"));

  ASSERT_TRUE(WaitForEntries(4));
  WaitUntilWaiting();
  const std::string console = Stop();

  EXPECT_EQ(RecordNumbers(), (std::vector<DWORD>{a, b, c, d}));
  // a, the failed probe, then a new batch whose priming read finds b.
  const std::vector<DWORD> offered = pal::sim::ReadSizesOffered();
  const std::vector<DWORD> expected{56, RecordLength(kLog, a), 56, 56, RecordLength(kLog, b)};
  ASSERT_GE(offered.size(), expected.size());
  EXPECT_EQ(std::vector<DWORD>(offered.begin(), offered.begin() + 5), expected);
  EXPECT_EQ(WithoutWakeLines(console),
            "ReadEventLog failed with 1500.\n"
            "DumpNewRecords failed.\n");
  EXPECT_EQ(log.CountInfo("ReadRecord sequential failed.\n"), 1) << log.Text();
}

TEST_F(EventLogReaderTest, DroppedRecordIsSkippedAndTheOnesAfterItArrive) {
  Gate gate;
  duringHandler = [&](const EventLogEntry& entry) {
    if (entry.userName == u"before") gate.Enter();
  };
  ASSERT_TRUE(Start());
  const DWORD before = Write(FailedLogon(u"before"));
  ASSERT_TRUE(gate.WaitEntered());
  // Lies between two records that are handed on. Delivery is in order, so once "after" has arrived
  // this one can no longer be on its way, and two entries prove that it was skipped.
  Write(SpecialLogon());
  const DWORD after = Write(FailedLogon(u"after"));
  gate.Open();

  ASSERT_TRUE(WaitForEntries(2));
  WaitUntilWaiting();
  const std::string console = Stop();

  EXPECT_EQ(RecordNumbers(), (std::vector<DWORD>{before, after}));
  EXPECT_EQ(WithoutWakeLines(console), "");
}

TEST_F(EventLogReaderTest, EmptyLogIsWatchedFromItsFirstRecord) {
  ASSERT_TRUE(Start());
  const DWORD first = Write(FailedLogon(u"first"));

  ASSERT_TRUE(WaitForEntries(1));
  WaitUntilWaiting();
  const std::string console = Stop();

  // Confirms that the log really was empty: there was no newest record to seek to, and even record
  // 1 counts as new.
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(RecordNumbers(), std::vector<DWORD>{1});
  EXPECT_EQ(WithoutWakeLines(console), "");
}

TEST_F(EventLogReaderTest, StopDuringTheWaitEndsItWithoutAnotherBatch) {
  Write(FailedLogon(u"old"));
  ASSERT_TRUE(Start());
  // Clears the reads that the seek to the old record made at start-up, so any size listed later
  // would come from a batch.
  pal::sim::ResetReadSizesOffered();
  const uint64_t closesBefore = pal::sim::CallCount("CloseEventLog");

  // The event alone ends the wait and the watch: with the flag alone the
  // reader would sleep out its re-check interval first.
  SetEvent(stopEvent.Get());
  const std::string console = Join();

  // Woken by the stop event: no time-out batch read anything.
  EXPECT_EQ(pal::sim::ReadSizesOffered(), std::vector<DWORD>{});
  // Only the reader waits on several objects; the thread's own wait in Start uses
  // WaitForSingleObject and is not counted. One call means that the reader did not go back to
  // waiting after the stop event.
  EXPECT_EQ(pal::sim::CallCount("WaitForMultipleObjects"), 1u);
  EXPECT_EQ(pal::sim::CallCount("CloseEventLog") - closesBefore, 1u);
  EXPECT_EQ(console, "");
}

TEST_F(EventLogReaderTest, RecordWrittenByAnotherProcessIsHandedOn) {
  int toWriter[2];
  ASSERT_EQ(pipe(toWriter), 0);
  // Forked before Start, while the reader's thread does not exist: a child gets only the calling
  // thread, along with any lock another thread holds at that moment.
  const pid_t writer = fork();
  ASSERT_NE(writer, -1);
  if (writer == 0) {
    // With its own copy of the write end closed, the child's read returns 0 if the parent goes
    // away without sending the byte. The child then exits with 1 instead of waiting forever.
    close(toWriter[1]);
    char go = 0;
    const bool told = read(toWriter[0], &go, 1) == 1;
    // _exit keeps the child from running the parent's exit handlers and from flushing buffered
    // output a second time. The write has to return 1, the first record of the empty log.
    _exit(told && Write(FailedLogon(u"remote")) == 1 ? 0 : 1);
  }
  close(toWriter[0]);
  ASSERT_TRUE(Start());
  // Sent only once the reader waits, so the remote record is new to it and not one it would skip
  // at start-up.
  ASSERT_EQ(write(toWriter[1], "w", 1), 1);
  close(toWriter[1]);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);

  ASSERT_TRUE(WaitForEntries(1));
  WaitUntilWaiting();
  Stop();

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].userName, u"remote");
}

TEST_F(EventLogReaderTest, RecordWrittenWhileABatchRunsArrivesWithoutAnotherWrite) {
  // The write's pulse is lost because the reader is busy; the batch then
  // misses the record as if it came just after its last read. A second,
  // late pulse of the same write can still wake the reader: only a run
  // without one (a single wake) shows the re-check, and one comes soon.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Names carry the attempt number because the log keeps the records of earlier runs. The
    // handler then reacts only to its own run's record.
    const std::u16string running = u"running" + std::u16string(1, u'0' + attempt);
    const std::u16string late = u"late" + std::u16string(1, u'0' + attempt);
    // A subscriber registered after the reader is pulsed after it: once it
    // wakes, the reader's pulse for the write is over.
    HANDLE observedLog = nullptr;
    KernelHandle pulsed;
    duringHandler = [&](const EventLogEntry& entry) {
      // The late record passes through this handler too. Without this check it would write yet
      // another record and arm another failure.
      if (entry.userName != running) return;
      std::thread observer([&] { WaitForSingleObject(pulsed.Get(), INFINITE); });
      // A pulse releases only threads that are already waiting, so the observer must be in its
      // wait before the write. Otherwise the join below could hang.
      pal::sim::WaitForEventWaiters(pulsed.Get(), 1);
      Write(FailedLogon(late));
      observer.join();
      // Armed last, after the late record is in the log, so the batch's next read reports the end
      // of the log although a record is there.
      pal::sim::FailNextCall("ReadEventLogW", ERROR_HANDLE_EOF);
    };
    ASSERT_TRUE(Start());
    // Opened and registered after Start to get the later place in the pulse order that the handler
    // depends on.
    observedLog = OpenEventLogW(nullptr, kLog);
    pulsed.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(NotifyChangeEventLog(observedLog, pulsed.Get()));
    Write(FailedLogon(running));

    ASSERT_TRUE(WaitForEntries(2));
    WaitUntilWaiting();
    const std::string console = Stop();
    CloseEventLog(observedLog);

    ASSERT_EQ(Entries().size(), 2u);
    EXPECT_EQ(Entries()[1].userName, late);
    int wakes = 0;
    EXPECT_EQ(WithoutWakeLines(console, &wakes), "");
    // One wake belongs to the "running" record alone, so the late record can only have come from
    // the re-check. Two wakes mean that a late pulse may have brought it, which proves nothing,
    // and the next attempt runs.
    if (wakes == 1) return;  // the re-check batch is silent
  }
  FAIL() << "every run was woken again by a late pulse; the re-check never showed";
}

TEST_F(EventLogReaderTest, ClearedLogIsFollowedFromItsFirstNewRecord) {
  const LogTail log;
  Write(FailedLogon(u"old"));
  ASSERT_TRUE(Start());
  const DWORD beforeClear = Write(FailedLogon(u"before"));
  ASSERT_TRUE(WaitForEntries(1));
  WaitUntilWaiting();

  // The log is cleared through a handle of the test's own while the reader keeps its open one. The
  // reader's next read then fails with 1503, and it has to open the log again.
  HANDLE clearing = OpenEventLogW(nullptr, kLog);
  ASSERT_TRUE(ClearEventLogW(clearing, nullptr));
  CloseEventLog(clearing);
  const DWORD afterClear = Write(FailedLogon(u"after"));
  ASSERT_TRUE(WaitForEntries(2));
  WaitUntilWaiting();
  const DWORD next = Write(FailedLogon(u"next"));
  ASSERT_TRUE(WaitForEntries(3));
  WaitUntilWaiting();
  const std::string console = Stop();

  EXPECT_EQ(afterClear, 1u);
  // Numbering restarts with the clear. "old" and "before" are 1 and 2, "after" and "next" are 1
  // and 2 again, so the expected list is 2, 1, 2: a record number is not unique across a clear.
  EXPECT_EQ(RecordNumbers(), (std::vector<DWORD>{beforeClear, afterClear, next}));
  EXPECT_EQ(WithoutWakeLines(console),
            "ReadEventLog failed with 1503.\n"
            "DumpNewRecords failed.\n");
  EXPECT_EQ(log.CountInfo("ReadRecord (priming read) failed.\n"), 1) << log.Text();
}

// ---- Start-up ----

struct StartupFailure {
  const char* name;
  const char* function;
  DWORD error;
  // Whether two records are written before the reader starts. The seek row needs them: its message
  // names record 2.
  bool logHasRecords;
  const char* console;
  const char* cause;  // of the diagnostic log's ERROR line
};

// Found by GoogleTest through overload lookup, so a failure shows the row's name instead of the
// bytes of the struct.
void PrintTo(const StartupFailure& row, std::ostream* out) { *out << row.name; }

class EventLogReaderStartupTest : public EventLogReaderTest,
                                  public ::testing::WithParamInterface<StartupFailure> {};

constexpr char kResumed[] = "watch Security log resumed";

std::string FailedLine(const std::string& cause) {
  return "watch Security log failed, cause:[" + cause + "]";
}

// The failed try prints as it always did; one retry interval later the
// reader watches the log from its first record: what it held was never seen.
TEST_P(EventLogReaderStartupTest, FailedStepPrintsIsLoggedOnceAndIsTriedAgain) {
  const StartupFailure& row = GetParam();
  std::vector<DWORD> expected;
  if (row.logHasRecords) {
    // In an ordinary start these two would be skipped as old. After a failed try they are expected
    // first, in the order written, ahead of "fresh".
    expected.push_back(Write(FailedLogon(u"one")));
    expected.push_back(Write(FailedLogon(u"two")));
  }
  const LogTail log;
  // Armed after the test's own writes and for one call only, so the reader's first try takes it
  // and the second succeeds. The fixture's stop event already exists, so the CreateEventW row hits
  // the reader's own event.
  pal::sim::FailNextCall(row.function, row.error);

  ASSERT_TRUE(Start());  // waiting out the retry interval
  // Start may return during the retry wait. Waiting for the registration makes sure that "fresh"
  // is written to a log that is being watched again.
  pal::sim::WaitForLogWatcher(kLog);
  expected.push_back(Write(FailedLogon(u"fresh")));
  ASSERT_TRUE(WaitForEntries(expected.size()));
  WaitUntilWaiting();
  const std::string console = Stop();

  EXPECT_EQ(RecordNumbers(), expected);
  EXPECT_EQ(WithoutWakeLines(console), row.console);
  EXPECT_EQ(log.Count("ERROR", FailedLine(row.cause)), 1) << log.Text();
  EXPECT_EQ(log.Count("INFO", kResumed), 1) << log.Text();
}

// Each row fails one call of the start-up sequence. Console and log wording are separate
// expectations: access denied is 0x5 on the console but 5 in the log. The row's name becomes part
// of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Steps, EventLogReaderStartupTest,
    ::testing::Values(StartupFailure{"CreateEvent", "CreateEventW", ERROR_NOT_ENOUGH_MEMORY, true,
                                     "CreateEvent failed with 8.\n", "CreateEvent failed with 8"},
                      StartupFailure{"OpenEventLog", "OpenEventLogW", ERROR_ACCESS_DENIED, true,
                                     "OpenEventLog failed with 0x5.\n",
                                     "OpenEventLog failed with 5"},
                      StartupFailure{"OldestRecord", "GetOldestEventLogRecord",
                                     ERROR_INVALID_HANDLE, true,
                                     "GetOldestEventLogRecord failed with 6.\n"
                                     "GetLastRecordNumber failed.\n"
                                     "SeekToLastRecord failed with 6.\n",
                                     "GetLastRecordNumber failed with 6"},
                      StartupFailure{"RecordCount", "GetNumberOfEventLogRecords",
                                     ERROR_EVENTLOG_FILE_CORRUPT, true,
                                     "GetOldestEventLogRecord failed with 1500.\n"
                                     "GetLastRecordNumber failed.\n"
                                     "SeekToLastRecord failed with 1500.\n",
                                     "GetLastRecordNumber failed with 1500"},
                      StartupFailure{"SeekOnLogWithRecords", "ReadEventLogW",
                                     ERROR_INVALID_PARAMETER, true,
                                     "ReadEventLog failed with 87.\n"
                                     "ReadRecord failed seeking to record 2.\n"
                                     "SeekToLastRecord failed with 87.\n",
                                     "SeekToLastRecord failed with 87"},
                      StartupFailure{"Notify", "NotifyChangeEventLog", ERROR_INVALID_HANDLE, false,
                                     "NotifyChangeEventLog failed with 6.\n",
                                     "NotifyChangeEventLog failed with 6"}),
    [](const ::testing::TestParamInfo<StartupFailure>& info) { return info.param.name; });

TEST_F(EventLogReaderTest, StopWhileTheLogCannotBeOpenedEndsTheWatchWithoutAnotherTry) {
  constexpr int kAlwaysFails = 1000;
  const LogTail log;
  // Enough failures that a further try would fail as well. The count of opens, not a lucky
  // success, then shows whether the stop cut the retry wait short.
  pal::sim::FailNextCall("OpenEventLogW", ERROR_ACCESS_DENIED, kAlwaysFails);
  const uint64_t opened = pal::sim::CallCount("OpenEventLogW");
  ASSERT_TRUE(Start());

  const std::string console = Stop();

  EXPECT_EQ(pal::sim::CallCount("OpenEventLogW") - opened, 1u);
  EXPECT_EQ(console, "OpenEventLog failed with 0x5.\n");
  EXPECT_EQ(log.Count("ERROR", FailedLine("OpenEventLog failed with 5")), 1) << log.Text();
  EXPECT_EQ(log.Count("INFO", kResumed), 0) << log.Text();
  // Drops the failures that were armed but not used.
  pal::sim::ResetFaults();
}

TEST_F(EventLogReaderTest, ClearedLogThatCannotBeOpenedAgainIsTriedUntilItIsAndReadWhole) {
  const LogTail log;
  ASSERT_TRUE(Start());
  const DWORD beforeClear = Write(FailedLogon(u"before"));
  ASSERT_TRUE(WaitForEntries(1));
  WaitUntilWaiting();

  // This handle is opened before the failure is armed, or the test's own call would use it up.
  // Arming it before the clear leaves the reader no chance to reopen the log first.
  HANDLE clearing = OpenEventLogW(nullptr, kLog);
  pal::sim::FailNextCall("OpenEventLogW", ERROR_ACCESS_DENIED);
  ASSERT_TRUE(ClearEventLogW(clearing, nullptr));
  CloseEventLog(clearing);
  const DWORD first = Write(FailedLogon(u"first"));
  const DWORD second = Write(FailedLogon(u"second"));
  ASSERT_TRUE(WaitForEntries(3));
  WaitUntilWaiting();
  const std::string console = Stop();

  // "before" was record 1 of the empty log, so the expected list is 1, 1, 2. Both records written
  // after the clear arrive, even if they were written while the reader could not open the log.
  EXPECT_EQ(RecordNumbers(), (std::vector<DWORD>{beforeClear, first, second}));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(WithoutWakeLines(console),
            "ReadEventLog failed with 1503.\n"
            "DumpNewRecords failed.\n"
            "OpenEventLog failed with 0x5.\n");
  EXPECT_EQ(log.Count("ERROR", FailedLine("OpenEventLog failed with 5")), 1) << log.Text();
  EXPECT_EQ(log.Count("INFO", kResumed), 1) << log.Text();
}

struct PrivilegeCase {
  const char* name;
  // Null in the first two rows: there the outcome depends only on whether the privilege is held.
  const char* failing;     // function made to fail, or null
  const char* privileges;  // content of the privileges file, or null: none
  const char* logLine;
};

void PrintTo(const PrivilegeCase& row, std::ostream* out) { *out << row.name; }

class EventLogReaderPrivilegeTest : public EventLogReaderTest,
                                    public ::testing::WithParamInterface<PrivilegeCase> {};

TEST_P(EventLogReaderPrivilegeTest, LogsOneOutcomeAndWatchesAnyway) {
  const PrivilegeCase& row = GetParam();
  // Without this file the emulated process holds the privilege, as the "Held" row shows. With it,
  // only the listed names are held. It has to be in place before the reader starts.
  if (row.privileges != nullptr) {
    const std::string path = std::string(getenv("WINSIM_ROOT")) + "/privileges";
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(row.privileges, file);
    fclose(file);
  }
  if (row.failing != nullptr) pal::sim::FailNextCall(row.failing, ERROR_ACCESS_DENIED);
  const LogTail log;

  const std::string console = WatchHere(true);

  // The registration comes late in start-up, so one call shows that the reader carried on after
  // any of the privilege outcomes.
  EXPECT_EQ(pal::sim::CallCount("NotifyChangeEventLog"), 1u);
  EXPECT_EQ(console, "");
  // The four possible messages are all counted, one expected once and the others zero times, so a
  // run that logged two outcomes would fail.
  for (const char* line :
       {"OpenProcessToken call failed!", "get Luid failed!", "Enable security privilege failed!",
        "Enable security privilege success!"})
    EXPECT_EQ(log.CountInfo(line), std::string(line) == row.logLine ? 1 : 0) << line;
}

// "NotHeld" and "AdjustFails" end in the same message by different routes. On Windows,
// AdjustTokenPrivileges reports success even when the privilege is not held and tells so only
// through the last error; the second row makes the call itself fail.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, EventLogReaderPrivilegeTest,
    ::testing::Values(PrivilegeCase{"Held", nullptr, nullptr, "Enable security privilege success!"},
                      PrivilegeCase{"NotHeld", nullptr, "SeBackupPrivilege\n",
                                    "Enable security privilege failed!"},
                      PrivilegeCase{"NoToken", "OpenProcessToken", nullptr,
                                    "OpenProcessToken call failed!"},
                      PrivilegeCase{"NoLuid", "LookupPrivilegeValueW", nullptr, "get Luid failed!"},
                      PrivilegeCase{"AdjustFails", "AdjustTokenPrivileges", nullptr,
                                    "Enable security privilege failed!"}),
    [](const ::testing::TestParamInfo<PrivilegeCase>& info) { return info.param.name; });

}  // namespace
