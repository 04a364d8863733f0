// The Security log of the Windows tests, kept in this process: the shipped
// bruteForce.dll's imports of the classic event-log calls are redirected
// here (systemFakes.h), so the reader runs as built against a log with the
// documented semantics, the ones our Linux emulation implements:
// - a handle has its own read position, from the oldest record on;
// - a sequential read returns as many whole records as the buffer holds,
//   ERROR_INSUFFICIENT_BUFFER with the next record's size when it holds
//   none, ERROR_HANDLE_EOF past the last record; a seek read to a number
//   that is not in the log fails with ERROR_INVALID_PARAMETER;
// - records are numbered from 1; an empty log has oldest record 0;
// - after a clear (a new log, numbered from 1 again) every handle opened
//   before fails its reads with ERROR_EVENTLOG_FILE_CHANGED;
// - a write pulses the events registered with NotifyChangeEventLog: it
//   wakes a thread that waits on one, and is not remembered otherwise.
// Waits on those events are watched through the DLL's import of
// WaitForMultipleObjects (forwarded unchanged), which tells a test when
// the reader sleeps and why it woke.
#pragma once

#include "pal/win32.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/abnormal_access/common/recordBytes.h"

namespace wintest {

// The calls a test can make fail.
enum class LogCall { kOpen, kRead, kOldest, kCount, kNotify };

// One return of a watched wait: its result and the number of writes made
// to the log before it returned.
struct WaitReturn {
  DWORD result;
  uint64_t writesBefore;
};

class TestSecurityLog {
 public:
  static TestSecurityLog& Get();

  // A fresh log: cleared, no faults, nothing armed, nothing counted.
  void Reset();
  // A new, empty log: what ClearEventLogW does.
  void Clear();
  // Writes the records in order, each numbered as the service numbers it
  // (the RecordNumber field is rewritten); returns the first's number.
  DWORD Append(const std::vector<RecordBytes>& records);
  DWORD Append(const RecordBytes& record);
  // The `skip`+1-th call of `call` from now fails with `error`, once.
  void FailCall(LogCall call, DWORD error, unsigned skip = 0);
  // When a sequential read next finds the end after handing out records,
  // `record` is written before the end is reported: a write made while a
  // batch runs, which no waiting thread sees.
  void AppendAtNextBatchEnd(const RecordBytes& record);

  // The number of writes so far (records appended, clears).
  uint64_t Writes();
  // How many handles OpenEventLogW has handed out.
  unsigned Opens();
  // The number of the last record a read handed out, 0 before any.
  DWORD LastRecordServed();
  // The returns of the watched waits, in order.
  std::vector<WaitReturn> WaitReturns();

  // Block until a reader that has read everything waits on its
  // notification; false when the guard time passes first.
  bool WaitForWatcher();
  // Block until every watching handle has been answered ERROR_HANDLE_EOF
  // after the last write (so the reader has handed on every record) or
  // was positioned at the end after it; false on the guard time.
  bool WaitUntilAllRead();
  // Block until `count` watched waits have returned and the reader waits
  // again (unread records or not); false on the guard.
  bool WaitForSleepAfter(size_t count);

  // The redirected calls (systemFakes.cpp installs them).
  static HANDLE WINAPI OpenEventLogW(LPCWSTR server, LPCWSTR source);
  static BOOL WINAPI CloseEventLog(HANDLE log);
  static BOOL WINAPI ClearEventLogW(HANDLE log, LPCWSTR backup);
  static BOOL WINAPI GetOldestEventLogRecord(HANDLE log, PDWORD oldest);
  static BOOL WINAPI GetNumberOfEventLogRecords(HANDLE log, PDWORD count);
  static BOOL WINAPI NotifyChangeEventLog(HANDLE log, HANDLE event);
  static BOOL WINAPI ReadEventLogW(HANDLE log, DWORD flags, DWORD recordNumber, LPVOID buffer,
                                   DWORD size, DWORD* bytesRead, DWORD* bytesNeeded);
  static DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all,
                                             DWORD milliseconds);
  using WaitFunction = decltype(&::WaitForMultipleObjects);
  static WaitFunction realWait;

 private:
  struct OpenLog {
    uint64_t generation = 0;
    DWORD next = 1;                // number of the next sequential record
    HANDLE notify = nullptr;       // registered by NotifyChangeEventLog
    uint64_t readTo = UINT64_MAX;  // writes when it last stood at the end
    bool servedInBatch = false;
  };
  struct Fault {
    LogCall call;
    DWORD error;
    unsigned skip;
  };

  TestSecurityLog() = default;
  // With the lock held: 0, or the error an armed fault gives this call.
  DWORD TakeFault(LogCall call);
  OpenLog* Find(HANDLE log);
  DWORD Size() const { return static_cast<DWORD>(records.size()); }
  void AppendLocked(const RecordBytes& record);
  void WakeWaiters();
  DWORD Read(OpenLog& log, DWORD flags, DWORD recordNumber, BYTE* buffer, DWORD size,
             DWORD* bytesRead, DWORD* bytesNeeded);
  bool EveryWatcherRead() const;
  template <typename Condition>
  bool WaitFor(Condition condition);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<RecordBytes> records;
  uint64_t generation = 0;
  uint64_t writes = 0;
  std::map<HANDLE, std::unique_ptr<OpenLog>> open;  // a handle is its OpenLog
  std::map<HANDLE, int> waiters;                    // threads in a watched wait, by event
  std::vector<Fault> faults;
  std::vector<RecordBytes> atBatchEnd;
  std::vector<WaitReturn> waitReturns;
  unsigned opens = 0;
  DWORD lastServed = 0;
};

}  // namespace wintest
