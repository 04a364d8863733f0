// Control API of the emulated system, for tests and tools only. Production
// code never includes this header. Each area adds its own section below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pal/posix/base/base.h"
#include "pal/posix/eventlog/appendStop.h"
#include "pal/posix/eventlog/recordFields.h"
#include "pal/posix/iphlp/replacedAnswers.h"

namespace pal {
namespace sim {

// ---- Faults and call counts (every area) ----

// The next `times` calls of the named function (e.g. "ReadEventLogW") fail
// with `error` as their last error, in any thread of this process.
PAL_API_CPP void FailNextCall(const char* function, DWORD error, int times = 1);
// Forgets every injected fault and call count.
PAL_API_CPP void ResetFaults();
// Calls of the named function since the last ResetFaults.
PAL_API_CPP uint64_t CallCount(const char* function);

// ---- Files ----

// Whether the emulated system's flushes (_commit, MOVEFILE_WRITE_THROUGH,
// the emulated stores' own writes) wait for the disk; true unless set. A
// scratch system, removed when its one run ends, sets false: nothing it
// writes is read after a crash.
PAL_API_CPP void SetDurableWrites(bool durable);

// ---- Events ----

// Blocks until at least `count` threads wait on the event (so a test can
// pulse it knowing who is waiting). Returns at once for a bad handle.
PAL_API_CPP void WaitForEventWaiters(HANDLE event, size_t count);

// ---- Event log (the service's writer side and reader observation) ----

// One record to append; RecordNumber and Length are assigned by the writer.
using EventRecordSpec = evt::RecordFields;

// Appends one record to the log's file under the exclusive lock, creating
// the log when missing. Returns the new record number, 0 on failure.
PAL_API_CPP DWORD AppendEventLogRecord(const char16_t* logName, const EventRecordSpec& record);

// Records for one log, written together: Add encodes each record at once,
// Append writes all of them under one exclusive lock, in one write with one
// header update (so readers see none of them or all, and a watcher is
// woken once), then empties the batch. The log's path is found once, when
// the batch is made; the log is created when missing. Not thread-safe.
class PAL_API_CPP EventLogBatch {
 public:
  explicit EventLogBatch(const char16_t* logName);
  ~EventLogBatch();
  EventLogBatch(const EventLogBatch&) = delete;
  EventLogBatch& operator=(const EventLogBatch&) = delete;

  // False, with the batch unchanged and ERROR_INVALID_PARAMETER as the last
  // error, for a record too large to store or a log name that cannot be a
  // file name.
  bool Add(const EventRecordSpec& record);
  // The records added since the last Append, and their encoded bytes.
  size_t Count() const { return count_; }
  size_t Bytes() const { return bytes_.size(); }
  // Appends the records in the order added; returns the first one's number
  // (the others follow it), or 0 with the last error set and nothing written
  // (ERROR_INVALID_PARAMETER for an empty batch). Empties the batch either way.
  DWORD Append();

 private:
  std::string path_;
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// Blocks until every open handle of that log in this process that reads
// (it called ReadEventLogW or NotifyChangeEventLog) has read to the log's
// end; returns at once when there is none. A handle still on a file that has
// since been cleared counts as behind until it is closed. No polling: the
// readers' progress wakes it.
PAL_API_CPP void WaitForReadersToCatchUp(const char16_t* logName);

// Blocks until some handle of that log in this process has called
// NotifyChangeEventLog and a thread waits on the event it gave, so a record
// written from then on wakes the watcher (a pulse reaches only threads that
// wait). Waits for ever if no watcher comes.
PAL_API_CPP void WaitForLogWatcher(const char16_t* logName);

// Number of the last record that the slowest reading handle of that log in
// this process has read or skipped (0 when none reads), for progress shown
// while readers catch up.
PAL_API_CPP DWORD ReadersPosition(const char16_t* logName);

// Number of the last record a ReadEventLogW on this thread returned
// (0 when none yet).
PAL_API_CPP DWORD LastRecordReadOnThisThread();

// How many offered read sizes an observation keeps unless told otherwise.
constexpr size_t kObservedReadSizes = 4096;

// The nNumberOfBytesToRead of ReadEventLogW calls (all threads), in call
// order. Nothing is kept until a test observes: ObserveReadSizes forgets
// what was kept and keeps the sizes of the next `limit` calls, dropping any
// later ones; ResetReadSizesOffered is ObserveReadSizes(kObservedReadSizes);
// ResetFaults ends the observation.
PAL_API_CPP void ObserveReadSizes(size_t limit);
PAL_API_CPP std::vector<DWORD> ReadSizesOffered();
PAL_API_CPP void ResetReadSizesOffered();
// Sizes not kept because the observation was full.
PAL_API_CPP uint64_t ReadSizesDropped();

// ReadEventLogW calls on handles of that log in this process that failed
// with `error` (all threads, since the process started). A buffer too small
// (ERROR_INSUFFICIENT_BUFFER) and the end of the log (ERROR_HANDLE_EOF) are
// not counted: every read loop meets them.
PAL_API_CPP uint64_t FailedReads(const char16_t* logName, DWORD error);
// Blocks until FailedReads(logName, error) is above `count`. No polling: a
// failing read wakes it.
PAL_API_CPP void WaitForFailedReads(const char16_t* logName, DWORD error, uint64_t count);

// Where StopInAppend halts an append: InRecord (half of the record
// written, the header not updated) or BeforeHeader (the record and its new
// EOF record written, the header not).
using AppendStop = evt::AppendStop;

// After `wholeAppends` more appends of this process have gone through, the
// next one stops the process itself (SIGSTOP) at `where`, with the log's
// exclusive lock held, so that a test can kill a writer in the middle of an
// append (in a child it forked). Continued instead, the append completes.
PAL_API_CPP void StopInAppend(AppendStop where, unsigned wholeAppends = 0);

// The log's file: $WINSIM_ROOT/eventlog/NAME.evt.
PAL_API_CPP std::string EventLogFilePath(const char16_t* logName);

// Wakes the log's watchers in every process as a write of the service
// does, for a test that changed the log's file behind the service's back
// (the watchers follow the service's writes, not the file).
PAL_API_CPP void NotifyEventLogWritten(const char16_t* logName);

// ---- Audit policy and module look-up ----

// FailNextCall("GetProcAddress:NAME", ...) hides export NAME from the next
// look-ups only; FailNextCall("GetProcAddress", ...) fails any name.

// One Logon/Logoff subcategory of the emulated system audit policy.
struct AuditSetting {
  GUID guid;
  std::string name;  // as auditpol /get shows it: "Logon", "Other Logon/Logoff Events"
  DWORD setting;     // 0 no auditing, 1 success, 2 failure, 3 both
};

// The eleven settings, in AuditEnumerateSubCategories order. False when the
// policy file exists but cannot be read.
PAL_API_CPP bool ReadAuditPolicy(std::vector<AuditSetting>* settings);

// Sets one subcategory, named as auditpol /get shows it, as the backup CSV
// does ("Audit Logon") or by GUID text, any case; setting 0-3. Acts as an
// administrator would: no privilege needed, no fault taken, not counted as
// an AuditSetSystemPolicy call. False for an unknown name or setting, or
// when the file cannot be written.
PAL_API_CPP bool SetAuditSetting(const std::string& subcategory, DWORD setting);

// Sets all eleven subcategories (0-3) in one write.
PAL_API_CPP bool SetAllAuditSettings(DWORD setting);

// $WINSIM_ROOT/auditpol.csv.
PAL_API_CPP std::string AuditPolicyPath();

// ---- Registry ----

// Sets one value in $WINSIM_ROOT/registry.reg, creating the key (and the
// file) when missing, as an administrator would with regedit. keyPath is
// the full UTF-8 path, root first ("HKEY_LOCAL_MACHINE\\SOFTWARE\\X", or
// HKLM, HKCU, HKCR, HKU, HKCC); name is UTF-8 (empty: the default value);
// data is stored byte for byte (a string's terminator is part of it). The
// file is rewritten whole in regedit's export format (UTF-16LE), so comments
// and malformed lines in it are dropped. False for a bad path or when the
// file cannot be written.
PAL_API_CPP bool SetRegistryValue(const std::string& keyPath, const std::string& name, DWORD type,
                                  const std::vector<uint8_t>& data);

// $WINSIM_ROOT/registry.reg.
PAL_API_CPP std::string RegistryFilePath();

// ---- IP helper (GetBestRoute, GetAdaptersAddresses) and the process heap ----

// One adapter of a replaced list (see pal/posix/iphlp/replacedAnswers.h).
using SimAdapter = iphlp::ReplacedAdapter;

// From now on GetBestRoute answers every destination with a route leaving by
// interface ifIndex, without asking the kernel.
PAL_API_CPP void ReplaceBestRoute(DWORD ifIndex);
// From now on GetBestRoute finds no route and returns `status`.
PAL_API_CPP void RemoveBestRoute(DWORD status = 1231 /* ERROR_NETWORK_UNREACHABLE */);
// From now on GetAdaptersAddresses lists these adapters instead of the machine's.
PAL_API_CPP void ReplaceAdapters(const std::vector<SimAdapter>& adapters);
// Every later GetAdaptersAddresses call first appends `count` generated
// adapters (fresh indexes, one 198.18.x.y address each) to the replaced list
// (an empty one when none was given), so the size needed grows between calls.
PAL_API_CPP void GrowAdaptersEachCall(int count);
// The next `times` HeapAlloc calls return NULL (HeapAlloc sets no last error).
PAL_API_CPP void RefuseHeapAlloc(int times = 1);
// Back to the kernel's routes and the machine's interfaces, without growth.
PAL_API_CPP void RestoreIpHelper();

}  // namespace sim
}  // namespace pal
