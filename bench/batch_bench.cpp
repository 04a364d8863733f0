// One batch of 10,000 new records through the reader and the emulated
// event-log service: two reads, one decode and one handler call per record.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "abnormal_access/common/eventLogHandle.h"
#include "abnormal_access/common/scopedHandle.h"
#include "bench/benchRecords.h"
#include "tests/support/testFolders.h"
#include "pal/sim/sim.h"
#include "pal/win32.h"

namespace {


// Measures how long a reader thread takes to work through 10,000 records that are already in the
// log. Each round parks the reader inside its handler on the first record, appends the rest, then
// times from the release until all are handled and the reader waits again. The benchmark thread
// and the handler share the flags and the count under one mutex and signal through one condition
// variable.
constexpr char16_t kLog[] = u"Security";
constexpr int kBatchRecords = 10000;


pal::sim::EventRecordSpec FailedLogon(int source) {
  return benchrecords::FailedLogonNumber(static_cast<size_t>(source));
}

// The reader on its own thread. The handler holds the first record of each
// round until the whole batch is in the log, so the batch reads it in one go.
class WatchedLog {
 public:
  // The thread starts in the body, not in the initializer list: the mutex, condition variable and
  // counters are declared after it and must exist before the handler runs.
  WatchedLog() : stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread = std::thread([this] {
      eventLogHandle reader(kLog);
      reader.WatchEventLog([this](EventLogEntry& entry) { Handle(entry); }, stopFlag,
                           stopEvent.Get());
    });
    pal::sim::WaitForEventWaiters(stopEvent.Get(), 1);
  }
  ~WatchedLog() {
    // The flag is set before the event, so a reader woken by the event finds it already true. The
    // join keeps the members alive until the last handler call is over.
    stopFlag = true;
    SetEvent(stopEvent.Get());
    thread.join();
  }

  // Call this before appending the record to be held. Clearing held keeps the previous round's
  // true from satisfying WaitUntilHeld at once.
  void HoldNextRecord() {
    std::lock_guard<std::mutex> lock(mutex);
    holdNext = true;
    held = false;
  }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return held; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    holdNext = false;
    changed.notify_all();
  }
  void WaitForHandled(int64_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return handled >= count; });
  }
  // The batch is over once the reader waits again.
  void WaitUntilWaiting() { pal::sim::WaitForEventWaiters(stopEvent.Get(), 1); }

 private:
  void Handle(const EventLogEntry& entry) {
    std::unique_lock<std::mutex> lock(mutex);
    addressUnits += entry.ipAddress.size();
    if (holdNext) {
      held = true;
      changed.notify_all();
      // Waiting gives up the mutex, which Release needs to clear holdNext. The held record is
      // counted only afterwards.
      changed.wait(lock, [this] { return !holdNext; });
    }
    ++handled;
    changed.notify_all();
  }

  KernelHandle stopEvent;
  std::atomic<bool> stopFlag{false};
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  bool holdNext = false;
  bool held = false;
  int64_t handled = 0;
  size_t addressUnits = 0;
};

void BM_BatchOf10000Records(benchmark::State& state) {
  testsupport::PrivateRoot root{"bf-batch-bench"};
  pal::sim::AppendEventLogRecord(kLog, FailedLogon(0));  // present at start: skipped
  // Declared after root, so the reader thread is joined before root is destroyed.
  WatchedLog watched;
  int64_t expected = 0;
  for (auto _ : state) {
    watched.HoldNextRecord();
    pal::sim::AppendEventLogRecord(kLog, FailedLogon(0));
    watched.WaitUntilHeld();
    for (int i = 1; i < kBatchRecords; ++i) pal::sim::AppendEventLogRecord(kLog, FailedLogon(i));
    // handled is not reset between rounds, so the target is a running total: 10,000, then 20,000,
    // up to 50,000 in the fifth round.
    expected += kBatchRecords;

    const auto start = std::chrono::steady_clock::now();
    watched.Release();
    watched.WaitForHandled(expected);
    watched.WaitUntilWaiting();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatchRecords);
}

BENCHMARK(BM_BatchOf10000Records)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
