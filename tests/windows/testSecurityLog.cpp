/*
 * Keeps an event log in memory, answers the event-log calls from it and lets tests wait for what
 * the reader does. One mutex guards the records, open handles, faults and counters, and the
 * condition variable is notified when something a test may wait for changes. A clear raises the
 * generation, which makes older handles stale; records and clears raise the write count, which a
 * handle's readTo is compared with to see whether it stood at the end after the latest write.
 * WaitForMultipleObjects counts the waiting threads around the real wait, and Append sets only
 * events that have such a thread. The real wait function must be stored in realWait before the
 * first redirected wait.
 */
#include "tests/windows/testSecurityLog.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace wintest {

namespace {

// Only guards against a hang; every wait below ends on a change.
constexpr auto kHangGuard = std::chrono::seconds(60);
// The byte offset of RecordNumber in an EVENTLOGRECORD, behind the two DWORDs Length and Reserved.
constexpr size_t kRecordNumberField = 8;
constexpr wchar_t kSecurityLog[] = L"Security";

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

DWORD LengthOf(const RecordBytes& record) { return static_cast<DWORD>(record.size()); }

}  // namespace

TestSecurityLog::WaitFunction TestSecurityLog::realWait = nullptr;

TestSecurityLog& TestSecurityLog::Get() {
  // Never destroyed: the module's watcher may still call in at exit.
  static TestSecurityLog* log = new TestSecurityLog;
  return *log;
}

// Handles stay open but turn stale through the new generation. The write count goes up instead of
// back to 0, so a readTo from before cannot match it by chance. The waiter counts must stay: a
// thread still inside a wait subtracts itself when it returns.
void TestSecurityLog::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  records.clear();
  ++generation;
  ++writes;
  faults.clear();
  atBatchEnd.clear();
  waitReturns.clear();
  opens = 0;
  lastServed = 0;
  changed.notify_all();
}

// No event is set here: a sleeping reader learns of the clear at its next read, from
// ERROR_EVENTLOG_FILE_CHANGED.
void TestSecurityLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  records.clear();
  ++generation;
  ++writes;
  changed.notify_all();
}

// The batch goes in under one lock and the events are set after it, so a woken reader finds all of
// it. With 3 records in the log, the first new one becomes 4, and 4 is returned.
DWORD TestSecurityLog::Append(const std::vector<RecordBytes>& batch) {
  std::lock_guard<std::mutex> lock(mutex);
  const DWORD first = Size() + 1;
  for (const RecordBytes& record : batch) AppendLocked(record);
  WakeWaiters();
  changed.notify_all();
  return first;
}

DWORD TestSecurityLog::Append(const RecordBytes& record) {
  return Append(std::vector<RecordBytes>{record});
}

void TestSecurityLog::AppendLocked(const RecordBytes& record) {
  RecordBytes numbered = record;
  // The number has to be taken before the push_back. It keeps record n at index n - 1, which Read
  // relies on.
  PatchDword(numbered, kRecordNumberField, Size() + 1);
  records.push_back(std::move(numbered));
  ++writes;
}

// A pulse: it reaches the threads that wait now and nobody later. A thread
// counted as waiting may not be inside the system's wait yet, so the event
// is set, not pulsed; the reader resets it after its batch.
void TestSecurityLog::WakeWaiters() {
  // Call with the lock held. Events without a waiting thread are skipped, so a write made while
  // the reader is busy is not announced to it.
  for (const auto& [handle, log] : open) {
    if (log->notify == nullptr) continue;
    auto waiting = waiters.find(log->notify);
    if (waiting != waiters.end() && waiting->second > 0) SetEvent(log->notify);
  }
}

void TestSecurityLog::FailCall(LogCall call, DWORD error, unsigned skip) {
  std::lock_guard<std::mutex> lock(mutex);
  faults.push_back(Fault{call, error, skip});
}

void TestSecurityLog::AppendAtNextBatchEnd(const RecordBytes& record) {
  std::lock_guard<std::mutex> lock(mutex);
  atBatchEnd.push_back(record);
}

uint64_t TestSecurityLog::Writes() {
  std::lock_guard<std::mutex> lock(mutex);
  return writes;
}

unsigned TestSecurityLog::Opens() {
  std::lock_guard<std::mutex> lock(mutex);
  return opens;
}

DWORD TestSecurityLog::LastRecordServed() {
  std::lock_guard<std::mutex> lock(mutex);
  return lastServed;
}

std::vector<WaitReturn> TestSecurityLog::WaitReturns() {
  std::lock_guard<std::mutex> lock(mutex);
  return waitReturns;
}

// The condition runs with the mutex held, so it must not call the public getters, which would lock
// it again. It is also tested before the first sleep, so a state already reached returns at once.
template <typename Condition>
bool TestSecurityLog::WaitFor(Condition condition) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, kHangGuard, condition);
}

// The handle must belong to the current log, have a waiting thread on its event and stand past the
// last record: with 5 records, next has to be 6.
bool TestSecurityLog::WaitForWatcher() {
  return WaitFor([this] {
    for (const auto& [handle, log] : open) {
      if (log->generation != generation || log->notify == nullptr) continue;
      auto waiting = waiters.find(log->notify);
      if (waiting != waiters.end() && waiting->second > 0 && log->next > Size()) return true;
    }
    return false;
  });
}

// One stale or lagging watcher is enough for false, and so is having no watcher at all; otherwise
// a test could run ahead of a reader that has not registered yet. A fresh handle's readTo of
// UINT64_MAX matches no real write count.
bool TestSecurityLog::EveryWatcherRead() const {
  bool anyWatcher = false;
  for (const auto& [handle, log] : open) {
    if (log->notify == nullptr) continue;
    if (log->generation != generation || log->readTo != writes) return false;
    anyWatcher = true;
  }
  return anyWatcher;
}

bool TestSecurityLog::WaitUntilAllRead() {
  return WaitFor([this] { return EveryWatcherRead(); });
}

// The count is a total since the last Reset, not a number of further returns.
bool TestSecurityLog::WaitForSleepAfter(size_t count) {
  return WaitFor([this, count] {
    if (waitReturns.size() < count) return false;
    for (const auto& [event, threads] : waiters) {
      if (threads > 0) return true;
    }
    return false;
  });
}

// Only the first fault armed for the call is looked at, so several run one after the other. With
// skip 2, two calls pass and lower it to 1 and 0, and the third gets the error; a second fault
// with skip 0 then hits the fourth.
DWORD TestSecurityLog::TakeFault(LogCall call) {
  for (auto fault = faults.begin(); fault != faults.end(); ++fault) {
    if (fault->call != call) continue;
    if (fault->skip > 0) {
      --fault->skip;
      return ERROR_SUCCESS;
    }
    const DWORD error = fault->error;
    faults.erase(fault);
    return error;
  }
  return ERROR_SUCCESS;
}

// The handle is only compared, not followed, so a closed or unknown one simply gives null. The
// result belongs to the map and may be used only while the lock is held, since CloseEventLog
// destroys it.
TestSecurityLog::OpenLog* TestSecurityLog::Find(HANDLE log) {
  auto found = open.find(log);
  return found != open.end() ? found->second.get() : nullptr;
}

// ---- The redirected calls ----

HANDLE WINAPI TestSecurityLog::OpenEventLogW(LPCWSTR server, LPCWSTR source) {
  TestSecurityLog& self = Get();
  std::lock_guard<std::mutex> lock(self.mutex);
  if (const DWORD error = self.TakeFault(LogCall::kOpen)) {
    SetLastError(error);
    return nullptr;
  }
  // The tests serve the local Security log and nothing else.
  if (server != nullptr || source == nullptr || _wcsicmp(source, kSecurityLog) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto log = std::make_unique<OpenLog>();
  log->generation = self.generation;
  // The address of the object serves as the handle. It must be read before the move below empties
  // the pointer; the object itself stays where it is.
  HANDLE handle = log.get();
  self.open.emplace(handle, std::move(log));
  ++self.opens;
  self.changed.notify_all();
  return handle;
}

BOOL WINAPI TestSecurityLog::CloseEventLog(HANDLE handle) {
  TestSecurityLog& self = Get();
  std::lock_guard<std::mutex> lock(self.mutex);
  // This also ends the handle's registration, since writes and waits find events through the open
  // handles; the event itself stays the caller's.
  if (self.open.erase(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  self.changed.notify_all();
  return TRUE;
}

BOOL WINAPI TestSecurityLog::ClearEventLogW(HANDLE handle, LPCWSTR backup) {
  TestSecurityLog& self = Get();
  {
    // The inner block gives the lock back before Clear, which takes the same mutex and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> lock(self.mutex);
    if (self.Find(handle) == nullptr) return Fail(ERROR_INVALID_HANDLE);
    // No backup file is written here.
    if (backup != nullptr) return Fail(ERROR_NOT_SUPPORTED);
  }
  self.Clear();
  return TRUE;
}

BOOL WINAPI TestSecurityLog::GetOldestEventLogRecord(HANDLE handle, PDWORD oldest) {
  TestSecurityLog& self = Get();
  std::lock_guard<std::mutex> lock(self.mutex);
  if (self.Find(handle) == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (const DWORD error = self.TakeFault(LogCall::kOldest)) return Fail(error);
  *oldest = self.records.empty() ? 0 : 1;
  return TRUE;
}

BOOL WINAPI TestSecurityLog::GetNumberOfEventLogRecords(HANDLE handle, PDWORD count) {
  TestSecurityLog& self = Get();
  std::lock_guard<std::mutex> lock(self.mutex);
  if (self.Find(handle) == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (const DWORD error = self.TakeFault(LogCall::kCount)) return Fail(error);
  *count = self.Size();
  return TRUE;
}

BOOL WINAPI TestSecurityLog::NotifyChangeEventLog(HANDLE handle, HANDLE event) {
  TestSecurityLog& self = Get();
  std::lock_guard<std::mutex> lock(self.mutex);
  OpenLog* log = self.Find(handle);
  if (log == nullptr || event == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (const DWORD error = self.TakeFault(LogCall::kNotify)) return Fail(error);
  log->notify = event;
  // A handle that is already at the end counts as having read everything, without another read
  // that reports the end. On an empty log this holds at once, as next is 1 and the size 0.
  if (log->generation == self.generation && log->next > self.Size()) log->readTo = self.writes;
  self.changed.notify_all();
  return TRUE;
}

DWORD TestSecurityLog::Read(OpenLog& log, DWORD flags, DWORD recordNumber, BYTE* buffer, DWORD size,
                            DWORD* bytesRead, DWORD* bytesNeeded) {
  // Tested first because the position of an older handle refers to records of a log that is gone.
  if (log.generation != generation) return ERROR_EVENTLOG_FILE_CHANGED;
  const DWORD mode = flags & (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ);
  // The reader reads forwards only; backwards reads are not served here.
  if ((mode != EVENTLOG_SEQUENTIAL_READ && mode != EVENTLOG_SEEK_READ) ||
      (flags & EVENTLOG_FORWARDS_READ) == 0 || (flags & EVENTLOG_BACKWARDS_READ) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  DWORD start = log.next;
  if (mode == EVENTLOG_SEEK_READ) {
    if (recordNumber < 1 || recordNumber > Size()) return ERROR_INVALID_PARAMETER;
    // A seek also moves the sequential position: from 3 with room for two records, the next
    // sequential read starts at 5.
    start = recordNumber;
  } else if (start > Size()) {
    // The armed records go in, yet the end is still reported and no event is set. readTo stays
    // behind, so WaitUntilAllRead holds until the reader comes back for them. Without records
    // served since the last end, they stay armed.
    if (log.servedInBatch && !atBatchEnd.empty()) {
      for (const RecordBytes& record : atBatchEnd) AppendLocked(record);
      atBatchEnd.clear();
      changed.notify_all();
      return ERROR_HANDLE_EOF;
    }
    log.servedInBatch = false;
    // Holds only until the next write raises the count; then the handle must reach the end again.
    log.readTo = writes;
    changed.notify_all();
    return ERROR_HANDLE_EOF;
  }
  // When not even the first record fits, the position stays, so the caller can repeat the read
  // with a buffer of the reported size.
  const RecordBytes& first = records[start - 1];
  if (LengthOf(first) > size || buffer == nullptr) {
    *bytesNeeded = LengthOf(first);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  DWORD used = 0;
  DWORD number = start;
  // Each copied record fitted into the rest, so size - used cannot wrap. With 250 bytes and
  // records of 100, two are copied and the third waits, as only 50 bytes are left.
  for (; number <= Size() && LengthOf(records[number - 1]) <= size - used; ++number) {
    const RecordBytes& record = records[number - 1];
    std::memcpy(buffer + used, record.data(), record.size());
    used += LengthOf(record);
  }
  *bytesRead = used;
  log.next = number;
  log.servedInBatch = true;
  lastServed = number - 1;
  changed.notify_all();
  return ERROR_SUCCESS;
}

BOOL WINAPI TestSecurityLog::ReadEventLogW(HANDLE handle, DWORD flags, DWORD recordNumber,
                                           LPVOID buffer, DWORD size, DWORD* bytesRead,
                                           DWORD* bytesNeeded) {
  TestSecurityLog& self = Get();
  DWORD error = ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(self.mutex);
    OpenLog* log = self.Find(handle);
    if (log == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (bytesRead == nullptr || bytesNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *bytesRead = 0;
    *bytesNeeded = 0;
    // An armed error comes before the read, so the position does not move and a repeated call gets
    // the same records.
    error = self.TakeFault(LogCall::kRead);
    if (error == ERROR_SUCCESS) {
      error = self.Read(*log, flags, recordNumber, static_cast<BYTE*>(buffer), size, bytesRead,
                        bytesNeeded);
    }
  }
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}

DWORD WINAPI TestSecurityLog::WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all,
                                                     DWORD milliseconds) {
  TestSecurityLog& self = Get();
  HANDLE watched = nullptr;
  {
    std::lock_guard<std::mutex> lock(self.mutex);
    // A wait that includes none of the registered events is forwarded without being counted or
    // recorded.
    for (const auto& [handle, log] : self.open) {
      if (log->notify != nullptr &&
          std::find(handles, handles + count, log->notify) != handles + count) {
        watched = log->notify;
      }
    }
    if (watched != nullptr) {
      // Counted before the real wait starts: an Append that comes in between sets the event, and
      // the wait then finds it signalled.
      ++self.waiters[watched];
      self.changed.notify_all();
    }
  }
  // Runs without the lock, which Append needs in order to wake this thread.
  const DWORD result = realWait(count, handles, all, milliseconds);
  if (watched == nullptr) return result;
  // Kept for the caller, who may ask for it after WAIT_FAILED; the bookkeeping below could
  // overwrite it.
  const DWORD error = GetLastError();
  {
    std::lock_guard<std::mutex> lock(self.mutex);
    // Uses the event noted before the wait, as its log handle may have been closed in the
    // meantime.
    --self.waiters[watched];
    self.waitReturns.push_back(WaitReturn{result, self.writes});
    self.changed.notify_all();
  }
  SetLastError(error);
  return result;
}

}  // namespace wintest
