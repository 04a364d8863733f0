// Follows one classic Windows event log as it grows and decodes its records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abnormal_access/common/scopedHandle.h"
#include "abnormal_access/common/wideString.h"
#include "pal/win32.h"

// One decoded event-log record. The 27 event-data slots are the named data
// fields of the 4624 event, in that event's order; only userName, logonId and
// ipAddress are ever filled.
struct EventLogEntry {
  WString sourceName;
  WString computerName;
  int64_t timeGenerated = 0;
  int64_t timeWritten = 0;
  uint32_t recordNumber = 0;
  int32_t eventId = 0;
  uint16_t eventType = 0;

  WString subjectUserSid;             // 0
  WString subjectUserName;            // 1
  WString subjectDomainName;          // 2
  WString subjectLogonId;             // 3
  WString targetUserSid;              // 4
  WString userName;                   // 5
  WString targetDomainName;           // 6
  WString logonId;                    // 7
  int32_t logonType = 0;              // 8, never filled
  WString logonProcessName;           // 9
  WString authenticationPackageName;  // 10
  WString workstationName;            // 11
  WString logonGuid;                  // 12
  WString transmittedServices;        // 13
  WString lmPackageName;              // 14
  WString keyLength;                  // 15
  WString processId;                  // 16
  WString processName;                // 17
  WString ipAddress;                  // 18
  WString ipPort;                     // 19
  WString impersonationLevel;         // 20
  WString restrictedAdminMode;        // 21
  WString targetOutboundUserName;     // 22
  WString targetOutboundDomainName;   // 23
  WString virtualAccount;             // 24
  WString targetLinkedLogonId;        // 25
  WString elevatedToken;              // 26
};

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

  // Decodes one record of `length` buffer bytes; true: hand the entry on.
  // A record whose offsets or strings do not fit its Length and the buffer
  // is refused (false, with a log line).
  static bool ParseEventLog(const BYTE* record, size_t length, EventLogEntry& entry);
  // For a record the service delivered whole: its own Length is the buffer.
  static bool ParseEventLog(const BYTE* record, EventLogEntry& entry);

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
