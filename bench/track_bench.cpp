// The failed-logon tracker's speed and memory: decode + track over rotating
// sources, the table's bytes per source, and a flood of distinct sources.
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "abnormal_access/bruteForceDetect/src/jsonHandle.h"
#include "abnormal_access/bruteForceDetect/src/utils.h"
#include "abnormal_access/bruteForceDetect/src/winLogHandle.h"
#include "abnormal_access/common/eventLogHandle.h"
#include "pal/win32.h"
#include "sdk/agentInterfaces.h"
#include "tests/support/fakeAgent.h"
#include "tests/support/testFolders.h"

namespace {

constexpr int32_t kFailedLogon = 4625;
constexpr uint32_t kTimeGeneratedAt = 12;
constexpr int64_t kFirstEventTime = 1700000000;
constexpr int kRotatingSources = 1000;
constexpr int kMemorySources = 100000;
constexpr int kFloodRecords = 1000000;
constexpr int kFloodSeconds = 600;

struct Detector {
  explicit Detector(int32_t threshold) {
    proxy.keepMessages = false;  // counted only
    plugin.SetPolicy(true, threshold);
  }
  testsupport::FakeAgent proxy;
  PluginRegister plugin;
  AgentAlertSink sink{&proxy, 0};
  AttackTable table;
};

// ---- 4625 records as the event-log service delivers them ----

void PutUnits(std::vector<BYTE>& record, const std::u16string& text) {
  for (char16_t unit : text) {
    record.push_back(static_cast<BYTE>(unit & 0xFF));
    record.push_back(static_cast<BYTE>(unit >> 8));
  }
  record.push_back(0);
  record.push_back(0);
}

template <typename T>
void PutField(std::vector<BYTE>& record, size_t offset, T value) {
  std::memcpy(record.data() + offset, &value, sizeof(value));
}

// The 21 insertion strings of a network logon failure, in the published order.
std::vector<BYTE> FailedLogonRecord(const std::u16string& address, const std::u16string& user) {
  const std::vector<std::u16string> strings = {
      u"S-1-0-0", u"-", u"-", u"0x0000000000000000", u"S-1-0-0", user, u".", u"0xc000006d",
      u"%%2313", u"0xc000006a", u"3", u"NtLmSsp ", u"NTLM", u"WORKSTATION", u"-", u"-", u"0",
      u"0x0000000000000000", u"-", address, u"50249"};
  std::vector<BYTE> record(56, 0);
  PutUnits(record, u"Microsoft-Windows-Security-Auditing");
  PutUnits(record, u"DESKTOP-M5SN04R");
  while (record.size() % 4 != 0) record.push_back(0);
  const uint32_t stringOffset = static_cast<uint32_t>(record.size());
  for (const std::u16string& text : strings) PutUnits(record, text);
  while (record.size() % 4 != 0) record.push_back(0);
  const uint32_t length = static_cast<uint32_t>(record.size() + 4);
  record.resize(length);
  PutField<uint32_t>(record, 0, length);
  PutField<uint32_t>(record, 4, 0x654C664Cu);  // "LfLe"
  PutField<uint32_t>(record, 8, 1);
  PutField<uint32_t>(record, kTimeGeneratedAt, static_cast<uint32_t>(kFirstEventTime));
  PutField<uint32_t>(record, 16, static_cast<uint32_t>(kFirstEventTime));
  PutField<uint32_t>(record, 20, kFailedLogon);
  PutField<uint16_t>(record, 24, 0x0010);  // EVENTLOG_AUDIT_FAILURE
  PutField<uint16_t>(record, 26, static_cast<uint16_t>(strings.size()));
  PutField<uint32_t>(record, 36, stringOffset);
  PutField<uint32_t>(record, 44, length - 4);  // UserSidOffset: no SID
  PutField<uint32_t>(record, 52, length - 4);  // DataOffset: no data
  PutField<uint32_t>(record, length - 4, length);
  return record;
}

std::u16string SourceAddress(uint32_t n) {
  return NarrowToWide("10." + std::to_string((n >> 16) & 0xFF) + "." +
                          std::to_string((n >> 8) & 0xFF) + "." + std::to_string(n & 0xFF),
                      CP_UTF8);
}

std::vector<std::vector<BYTE>> RotatingRecords() {
  std::vector<std::vector<BYTE>> records;
  for (int i = 0; i < kRotatingSources; ++i)
    records.push_back(FailedLogonRecord(SourceAddress(static_cast<uint32_t>(i) * 7919u),
                                        u"Administrator"));
  return records;
}

// Small blocks in use plus the blocks the allocator mapped on their own
// (large arrays such as the table's slots).
size_t HeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// ---- Benchmarks ----

// Every record through the decoder and the tracker; each source fails once
// per second of event time. Threshold "quiet": no source ever reaches it;
// threshold 5: each source alerts, stays quiet for 60 s, and alerts again.
// One record an iteration: the time of each, in nanoseconds.
void CountNanosecondsPerRecord(benchmark::State& state) {
  state.counters["ns_per_record"] = benchmark::Counter(
      static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void DecodeAndTrack(benchmark::State& state) {
  std::vector<std::vector<BYTE>> records = RotatingRecords();
  Detector detector(static_cast<int32_t>(state.range(0)));
  uint64_t n = 0;
  EventLogEntry entry;  // one for every record, as the reader hands it on
  for (auto _ : state) {
    std::vector<BYTE>& record = records[n % kRotatingSources];
    const uint32_t time = static_cast<uint32_t>(kFirstEventTime + static_cast<int64_t>(n / kRotatingSources));
    std::memcpy(record.data() + kTimeGeneratedAt, &time, sizeof(time));
    if (eventLogHandle::ParseEventLog(record.data(), record.size(), entry))
      TrackFailedLogon(detector.plugin, detector.table, entry, detector.sink);
    ++n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  CountNanosecondsPerRecord(state);
  state.counters["alerts"] = static_cast<double>(detector.proxy.SentCount());
  state.counters["entries"] = static_cast<double>(detector.table.Size());
}
BENCHMARK(DecodeAndTrack)->ArgName("threshold")->Arg(INT_MAX)->Arg(5);

// The decoder alone, same records: where decode + track spends its time.
void DecodeOnly(benchmark::State& state) {
  std::vector<std::vector<BYTE>> records = RotatingRecords();
  uint64_t n = 0;
  EventLogEntry entry;
  for (auto _ : state) {
    const std::vector<BYTE>& record = records[n++ % kRotatingSources];
    benchmark::DoNotOptimize(eventLogHandle::ParseEventLog(record.data(), record.size(), entry));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(DecodeOnly);

// The tracker alone on decoded entries, same rotation.
void TrackOnly(benchmark::State& state) {
  std::vector<EventLogEntry> entries;
  for (const std::vector<BYTE>& record : RotatingRecords()) {
    entries.emplace_back();
    eventLogHandle::ParseEventLog(record.data(), record.size(), entries.back());
  }
  Detector detector(INT_MAX);
  uint64_t n = 0;
  for (auto _ : state) {
    EventLogEntry& entry = entries[n % kRotatingSources];
    entry.timeGenerated = kFirstEventTime + static_cast<int64_t>(n / kRotatingSources);
    TrackFailedLogon(detector.plugin, detector.table, entry, detector.sink);
    ++n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  CountNanosecondsPerRecord(state);
}
BENCHMARK(TrackOnly);

// The allocator's bytes in use for a table of 100,000 sources, all inside
// one minute (none can be dropped), divided by the sources.
void TableMemory(benchmark::State& state) {
  std::vector<EventLogEntry> entries(kMemorySources);
  for (int i = 0; i < kMemorySources; ++i) {
    entries[i].eventId = kFailedLogon;
    entries[i].timeGenerated = kFirstEventTime + i / (kMemorySources / 30);
    entries[i].ipAddress = SourceAddress(static_cast<uint32_t>(i));
    entries[i].userName = u"Administrator";
  }
  for (auto _ : state) {
    Detector detector(5);
    malloc_trim(0);
    const size_t before = HeapBytesInUse();
    for (const EventLogEntry& entry : entries) TrackFailedLogon(detector.plugin, detector.table, entry, detector.sink);
    const size_t after = HeapBytesInUse();
    state.counters["entries"] = static_cast<double>(detector.table.Size());
    state.counters["bytes_per_source"] =
        static_cast<double>(after - before) / static_cast<double>(detector.table.Size());
  }
}
BENCHMARK(TableMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// For comparison: the same sources in a plain ordered map of the record.
void OrderedMapMemory(benchmark::State& state) {
  std::vector<std::u16string> addresses;
  for (int i = 0; i < kMemorySources; ++i) addresses.push_back(SourceAddress(static_cast<uint32_t>(i)));
  for (auto _ : state) {
    std::map<std::u16string, AttackRecord> table;
    malloc_trim(0);
    const size_t before = HeapBytesInUse();
    for (const std::u16string& address : addresses) {
      AttackRecord record;
      record.sip = WideToNarrow(address, CP_UTF8);
      table.emplace(address, std::move(record));
    }
    const size_t after = HeapBytesInUse();
    state.counters["bytes_per_source"] =
        static_cast<double>(after - before) / static_cast<double>(table.size());
  }
}
BENCHMARK(OrderedMapMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// 1,000,000 failures from 1,000,000 distinct sources over ten minutes of
// event time: the table holds the sources of about the last minute.
void DistinctSourceFlood(benchmark::State& state) {
  for (auto _ : state) {
    Detector detector(5);
    malloc_trim(0);
    const size_t before = HeapBytesInUse();
    EventLogEntry entry;
    entry.eventId = kFailedLogon;
    entry.userName = u"Administrator";
    size_t peakEntries = 0;
    size_t peakBytes = 0;
    for (int i = 0; i < kFloodRecords; ++i) {
      entry.timeGenerated =
          kFirstEventTime + static_cast<int64_t>(i) * kFloodSeconds / kFloodRecords;
      entry.ipAddress = SourceAddress(static_cast<uint32_t>(i));
      TrackFailedLogon(detector.plugin, detector.table, entry, detector.sink);
      if (detector.table.Size() > peakEntries) {
        peakEntries = detector.table.Size();
        if (peakEntries % 1024 == 0) peakBytes = std::max(peakBytes, HeapBytesInUse() - before);
      }
    }
    state.counters["peak_entries"] = static_cast<double>(peakEntries);
    state.counters["final_entries"] = static_cast<double>(detector.table.Size());
    state.counters["peak_MiB"] = static_cast<double>(peakBytes) / (1024.0 * 1024.0);
    state.counters["sources_per_s_event_time"] = static_cast<double>(kFloodRecords) / kFloodSeconds;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFloodRecords);
}
BENCHMARK(DistinctSourceFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// Alerts log to AGENT_ROOT_DIR/log and discovery would ask the network:
// a private folder and a fixed local address keep the run self-contained.
class BenchEnvironment {
 public:
  BenchEnvironment() { LocalIpAddress() = "10.0.0.20"; }

 private:
  testsupport::PrivateRoot root{"bf-track-bench"};
};

}  // namespace

int main(int argc, char** argv) {
  BenchEnvironment environment;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
