// Follows one classic Windows event log as it grows and hands on its
// records, decoded by eventRecordDecoder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abnormal_access/common/eventRecordDecoder.h"
#include "abnormal_access/common/scopedHandle.h"
#include "abnormal_access/common/wideString.h"
#include "pal/win32.h"

// Called on the reader's thread once per accepted record.
using EventLogHandler = std::function<void(EventLogEntry&)>;

// Follows one log: skips what it holds at start, then hands on every record
// written while it watches, in log order, one record per read.
class eventLogHandle {
 public:
  // Longest sleep between two batches: a record written while a batch runs
  // raises no signal that anyone waits for, so it is picked up by this.
  static constexpr DWORD kRecheckIntervalMs = 5000;

  // logName is not copied; it must outlive the object.
  explicit eventLogHandle(LPCWSTR logName) : logName(logName) {}

  // Returns once stop is requested: the caller sets stopFlag, then its
  // manual-reset stopEvent, and either ends the watch at the next wake.
  // While the log cannot be opened, positioned or registered (at start, or
  // again after a clear) it tries every kRecheckIntervalMs; the first
  // failure and the recovery are logged once each. Without a stopEvent a
  // failure ends the watch instead.
  void WatchEventLog(const EventLogHandler& handler, const std::atomic<bool>& stopFlag,
                     HANDLE stopEvent);

  // The decoder (eventRecordDecoder.h), as the reader's operation: it uses
  // none of the reader's state.
  static bool ParseEventLog(const BYTE* record, size_t length, EventLogEntry& entry) {
    return ::ParseEventLog(record, length, entry);
  }
  static bool ParseEventLog(const BYTE* record, EventLogEntry& entry) {
    return ::ParseEventLog(record, entry);
  }

 private:
  using RecordBuffer = std::vector<BYTE>;
  using LogHandle = ScopedHandle<CloseEventLog>;

  // Steps return 0 or the Windows error code of the call that failed.
  void EnableSecurityPrivilege();
  DWORD ReadRecord(HANDLE log, RecordBuffer& buffer, DWORD recordNumber, DWORD flags);
  DWORD GetLastRecordNumber(HANDLE log, DWORD* recordNumber, bool* logEmpty);
  // *failedStep names the step whose error is returned.
  DWORD SeekToLastRecord(HANDLE log, const char** failedStep);
  DWORD DumpNewRecords(HANDLE log, const EventLogHandler& handler);
  // Creates notifyEvent if needed, opens the log (past its present records
  // when skipExisting) and has notifyEvent pulsed on every write; on failure
  // the log is closed and *failedStep names the step.
  DWORD OpenAndRegister(LogHandle& log, KernelHandle& notifyEvent, bool skipExisting,
                        const char** failedStep);
  // OpenAndRegister until it works; false once stop is requested. *skipped:
  // the log's present records were skipped (only when the first try works).
  bool WatchUntilRegistered(LogHandle& log, KernelHandle& notifyEvent, bool skipExisting,
                            const std::atomic<bool>& stopFlag, HANDLE stopEvent, bool* skipped);
  // After a batch's status: reopens a cleared log and reads it, as long as
  // that is what the batch met; false when stop came first.
  bool FollowClearedLog(DWORD status, LogHandle& log, KernelHandle& notifyEvent,
                         const EventLogHandler& handler, const std::atomic<bool>& stopFlag,
                         HANDLE stopEvent);
  // One retry interval on the stop event; false when the watch is to end.
  bool WaitToRetry(const std::atomic<bool>& stopFlag, HANDLE stopEvent);
  std::string NarrowLogName() const;
  DWORD RunBatch(HANDLE log, const EventLogHandler& handler);

  LPCWSTR logName;
};
