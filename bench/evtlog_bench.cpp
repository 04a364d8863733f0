// The emulated event-log service alone: batch appends, and a reader making
// the plug-in's two reads per record (the header's size first, then the
// size the service asked for), at 10,000, 100,000 and 1,000,000 records.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/benchRecords.h"
#include "tests/support/testFolders.h"
#include "pal/sim/sim.h"
#include "pal/win32.h"

namespace {

// Measures the emulated event log from both sides. The append benchmark writes the records in
// batches of up to 1,024, and the read benchmark fills a log once and then reads it from start to
// end in each iteration. Both fill the log through AppendRecords, and the reader's count is
// checked against the number appended.
constexpr char16_t kLog[] = u"Security";
constexpr size_t kBatchRecords = 1024;
constexpr DWORD kProbeSize = 56;  // the fixed part of EVENTLOGRECORD
constexpr DWORD kSequential = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;

// Appends `count` records in batches of kBatchRecords; false on a failure.
bool AppendRecords(size_t count) {
  const pal::sim::EventRecordSpec record = benchrecords::FailedLogonNumber(0);
  pal::sim::EventLogBatch batch(kLog);
  for (size_t i = 0; i < count; ++i) {
    if (!batch.Add(record)) return false;
    if (batch.Count() == kBatchRecords && batch.Append() == 0) return false;
  }
  return batch.Count() == 0 || batch.Append() != 0;
}

void BM_AppendBatches(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    // The timer is stopped while root is made and again before the inner scope destroys it, so
    // only the appends count. It must run again before the iteration ends.
    state.PauseTiming();
    {
      testsupport::PrivateRoot root{"bf-evtlog-bench"};
      state.ResumeTiming();
      if (!AppendRecords(count)) state.SkipWithError("an append failed");
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.counters["batch_records"] = kBatchRecords;
}

// Reads the whole log as the plug-in does; the number of records read.
size_t ReadAsThePluginDoes(HANDLE log, std::vector<BYTE>& buffer) {
  size_t records = 0;
  for (;;) {
    DWORD read = 0;
    DWORD needed = 0;
    // A record is larger than the 56-byte probe, so this call normally fails, reports the size in
    // needed and leaves the read position where it was. With the last probe, which finds the end
    // of the log, 10,000 records take 20,001 calls.
    if (ReadEventLogW(log, kSequential, 0, buffer.data(), kProbeSize, &read, &needed)) {
      ++records;
      continue;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return records;
    if (buffer.size() < needed) buffer.resize(needed);
    // Passes needed, not the buffer's size: a buffer grown by an earlier, larger record could
    // otherwise take in several small ones, which would be counted as one.
    if (!ReadEventLogW(log, kSequential, 0, buffer.data(), needed, &read, &needed)) return records;
    ++records;
  }
}

void BM_PluginReads(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  testsupport::PrivateRoot root{"bf-evtlog-bench"};
  if (!AppendRecords(count)) {
    state.SkipWithError("an append failed");
    return;
  }
  std::vector<BYTE> buffer(kProbeSize);
  for (auto _ : state) {
    // A sequential read continues from the handle's own position, so each iteration opens a new
    // handle to start again at the oldest record.
    HANDLE log = OpenEventLogW(nullptr, kLog);
    const size_t read = ReadAsThePluginDoes(log, buffer);
    CloseEventLog(log);
    if (read != count) state.SkipWithError("the reader did not read every record");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

BENCHMARK(BM_AppendBatches)
    ->ArgName("records")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PluginReads)
    ->ArgName("records")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
