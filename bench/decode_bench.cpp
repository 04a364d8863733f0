// The record decoder alone, on records exactly as the emulated service
// stores and delivers them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "abnormal_access/common/eventLogHandle.h"
#include "bench/benchRecords.h"
#include "tests/support/testFolders.h"
#include "pal/sim/sim.h"
#include "pal/win32.h"

namespace {


// Times the decoder on three kinds of record: a failed logon, a logon and an event it drops. Each
// is appended to the emulated log and read back once, and the timed loop then decodes those same
// bytes from memory, so no service call is measured. A fourth benchmark times building an empty
// entry, as a yardstick for the reuse of one entry in the others.
constexpr char16_t kLog[] = u"Bench";


using benchrecords::AuditRecord;

// 21 insertion strings, in the published order of a network failure.
pal::sim::EventRecordSpec FailedLogon() {
  return AuditRecord(4625, benchrecords::FailedLogonStrings());
}

// 27 insertion strings, the newer version of the event.
pal::sim::EventRecordSpec Logon() {
  return AuditRecord(4624, {u"S-1-5-18",
                     u"DC01$",
                     u"CONTOSO",
                     u"0x3e7",
                     u"S-1-5-21-4230534742-2542757381-3142984815-1111",
                     u"alice",
                     u"CONTOSO",
                     u"0x47a2903",
                     u"3",
                     u"Kerberos",
                     u"Kerberos",
                     u"WS-17",
                     u"{97ad5fcf-3ea2-fab2-2734-0d93ee711e8e}",
                     u"-",
                     u"-",
                     u"0",
                     u"0x0",
                     u"-",
                     u"10.20.0.118",
                     u"49731",
                     u"%%1833",
                     u"-",
                     u"-",
                     u"-",
                     u"%%1843",
                     u"0x0",
                     u"%%1842"});
}

// An event the decoder walks and drops.
pal::sim::EventRecordSpec SpecialLogon() {
  return AuditRecord(4672, {u"S-1-5-18", u"SYSTEM", u"NT AUTHORITY", u"0x3e7",
                     u"SeAssignPrimaryTokenPrivilege\r\n\t\t\tSeTcbPrivilege\r\n\t\t\t"
                     u"SeSecurityPrivilege\r\n\t\t\tSeTakeOwnershipPrivilege"});
}

// Writes the record and reads it back whole through the service.
std::vector<BYTE> Delivered(const pal::sim::EventRecordSpec& recordSpec) {
  // The append returns the record's number, which the seek read below takes as its starting point.
  const DWORD number = pal::sim::AppendEventLogRecord(kLog, recordSpec);
  HANDLE log = OpenEventLogW(nullptr, kLog);
  // ReadEventLogW returns as many whole records as fit. This one is the newest in the log, so it
  // comes back alone although the buffer has room for more.
  std::vector<BYTE> record(64 * 1024);
  DWORD read = 0;
  DWORD needed = 0;
  const BOOL ok = ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, number,
                                record.data(), static_cast<DWORD>(record.size()), &read, &needed);
  CloseEventLog(log);
  // Cut to the bytes delivered, because the decoder takes the vector's size as the record's
  // length. A failed read leaves it empty, which Decode reports as an error.
  record.resize(ok ? read : 0);
  return record;
}

void Decode(benchmark::State& state, const pal::sim::EventRecordSpec& recordSpec) {
  // Must come before Delivered, whose append and read go to the emulated service.
  testsupport::PrivateRoot root{"bf-decode-bench"};
  const std::vector<BYTE> record = Delivered(recordSpec);
  if (record.empty()) {
    state.SkipWithError("the emulated service returned no record");
    return;
  }
  EventLogEntry entry;  // reused, as the reader does for a batch
  for (auto _ : state) {
    // Both the result and the entry are passed to DoNotOptimize; otherwise the compiler could drop
    // decoding work whose outcome nobody reads.
    benchmark::DoNotOptimize(eventLogHandle::ParseEventLog(record.data(), record.size(), entry));
    benchmark::DoNotOptimize(entry);
  }
  state.SetItemsProcessed(state.iterations());
  // Every iteration decodes the same record, so the byte total is its size times the iterations.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(record.size()));
  state.counters["record_bytes"] = static_cast<double>(record.size());
}

void BM_DecodeFailedLogon(benchmark::State& state) { Decode(state, FailedLogon()); }
void BM_DecodeLogon(benchmark::State& state) { Decode(state, Logon()); }
void BM_DecodeDroppedEvent(benchmark::State& state) { Decode(state, SpecialLogon()); }

// What a fresh entry with its 27 slots costs, which the reader no longer
// pays per record.
void BM_EntryOnly(benchmark::State& state) {
  for (auto _ : state) {
    // Declared inside the loop, so both construction and destruction are measured.
    EventLogEntry entry;
    benchmark::DoNotOptimize(entry);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DecodeFailedLogon);
BENCHMARK(BM_DecodeLogon);
BENCHMARK(BM_DecodeDroppedEvent);
BENCHMARK(BM_EntryOnly);

}  // namespace

BENCHMARK_MAIN();
