#include "abnormal_access/common/eventLogHandle.h"

#include <cstring>
#include <string>

#include "abnormal_access/common/bfLog.h"
#include "abnormal_access/common/scopedHandle.h"

namespace {

// Reads offer the fixed header's size first: every record is larger, so the
// service answers with the exact size of the next record, and the second
// read offering exactly that gets one record and never several.
constexpr DWORD kProbeSize = kEventLogRecordHeaderSize;
constexpr DWORD kSequentialRead = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD kSeekRead = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD kNotifyIndex = WAIT_OBJECT_0;
constexpr DWORD kStopIndex = WAIT_OBJECT_0 + 1;
constexpr WCHAR kFirstNonAscii = 0x80;

// A failing call that left no last error still reads as a failure.
DWORD AsFailure(DWORD error) { return error != ERROR_SUCCESS ? error : ERROR_INVALID_FUNCTION; }

}  // namespace

// ---- Reading ----

void eventLogHandle::EnableSecurityPrivilege() {
  KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.Address())) {
    BF_LOG_INFO("OpenProcessToken call failed!");
    return;
  }
  TOKEN_PRIVILEGES privileges{};
  if (!LookupPrivilegeValueW(nullptr, W("SeSecurityPrivilege"), &privileges.Privileges[0].Luid)) {
    BF_LOG_INFO("get Luid failed!");
    return;
  }
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // Succeeds with ERROR_NOT_ALL_ASSIGNED when the privilege is not held, so
  // only the last error tells.
  AdjustTokenPrivileges(token.Get(), FALSE, &privileges, sizeof(TOKEN_PRIVILEGES), nullptr,
                        nullptr);
  if (GetLastError() != ERROR_SUCCESS) {
    BF_LOG_INFO("Enable security privilege failed!");
    return;
  }
  BF_LOG_INFO("Enable security privilege success!");
}

DWORD eventLogHandle::ReadRecord(HANDLE log, RecordBuffer& buffer, DWORD recordNumber,
                                 DWORD flags) {
  if (buffer.empty()) buffer.resize(kProbeSize);
  DWORD bytesRead = 0;
  DWORD needed = 0;
  if (ReadEventLogW(log, flags, recordNumber, buffer.data(), kProbeSize, &bytesRead, &needed))
    return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF) return error;
  if (error != ERROR_INSUFFICIENT_BUFFER) {
    wprintf(W("ReadEventLog failed with %lu.\n"), error);
    return error;
  }
  try {
    buffer.resize(needed);  // unchanged when it throws
  } catch (const std::bad_alloc&) {
    wprintf(W("Failed to reallocate memory for the record buffer (%d bytes).\n"),
            static_cast<int>(needed));
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (ReadEventLogW(log, flags, recordNumber, buffer.data(), needed, &bytesRead, &needed))
    return ERROR_SUCCESS;
  const DWORD secondError = GetLastError();
  wprintf(W("Second ReadEventLog failed with %lu.\n"), secondError);
  return secondError;
}

DWORD eventLogHandle::GetLastRecordNumber(HANDLE log, DWORD* recordNumber, bool* logEmpty) {
  DWORD oldest = 0;
  DWORD count = 0;
  *logEmpty = false;
  if (!GetOldestEventLogRecord(log, &oldest) || !GetNumberOfEventLogRecords(log, &count)) {
    const DWORD error = GetLastError();
    wprintf(W("GetOldestEventLogRecord failed with %lu.\n"), error);
    *recordNumber = 0;
    return error;
  }
  *logEmpty = count == 0;
  *recordNumber = oldest + count - 1;  // unsigned 32-bit, as the service counts
  return ERROR_SUCCESS;
}

DWORD eventLogHandle::SeekToLastRecord(HANDLE log, const char** failedStep) {
  DWORD lastRecord = 0;
  bool logEmpty = false;
  const DWORD status = GetLastRecordNumber(log, &lastRecord, &logEmpty);
  if (status != ERROR_SUCCESS) {
    wprintf(W("GetLastRecordNumber failed.\n"));
    *failedStep = "GetLastRecordNumber";
    return status;
  }
  // A fresh handle reads from the oldest record: an empty log has nothing
  // to skip, and whatever it gains is new.
  if (logEmpty) return ERROR_SUCCESS;
  RecordBuffer buffer;
  const DWORD readStatus = ReadRecord(log, buffer, lastRecord, kSeekRead);
  if (readStatus != ERROR_SUCCESS) {
    wprintf(W("ReadRecord failed seeking to record %lu.\n"), lastRecord);
    *failedStep = "SeekToLastRecord";
    return readStatus;
  }
  return ERROR_SUCCESS;
}

DWORD eventLogHandle::DumpNewRecords(HANDLE log, const EventLogHandler& handler) {
  RecordBuffer buffer;
  DWORD status = ReadRecord(log, buffer, 0, kSequentialRead);
  if (status == ERROR_HANDLE_EOF) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) {
    BF_LOG_INFO_W(W("ReadRecord (priming read) failed.\n"));
    return status;
  }
  // One entry for the batch: the decoder clears or sets every slot, and
  // its strings keep their capacity from record to record.
  EventLogEntry entry;
  for (;;) {
    if (ParseEventLog(buffer.data(), buffer.size(), entry)) handler(entry);
    status = ReadRecord(log, buffer, 0, kSequentialRead);
    if (status == ERROR_HANDLE_EOF) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) {
      BF_LOG_INFO_W(W("ReadRecord sequential failed.\n"));
      return status;
    }
  }
}

DWORD eventLogHandle::OpenAndRegister(LogHandle& log, KernelHandle& notifyEvent,
                                      bool skipExisting, const char** failedStep) {
  if (!notifyEvent) notifyEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!notifyEvent) {
    const DWORD error = GetLastError();
    wprintf(W("CreateEvent failed with %lu.\n"), error);
    *failedStep = "CreateEvent";
    return AsFailure(error);
  }
  log.Reset();
  log.Reset(OpenEventLogW(nullptr, logName));
  if (!log) {
    const DWORD error = GetLastError();
    wprintf(W("OpenEventLog failed with 0x%x.\n"), error);
    *failedStep = "OpenEventLog";
    return AsFailure(error);
  }
  if (skipExisting) {
    const DWORD status = SeekToLastRecord(log.Get(), failedStep);
    if (status != ERROR_SUCCESS) {
      wprintf(W("SeekToLastRecord failed with %lu.\n"), status);
      log.Reset();
      return AsFailure(status);
    }
  }
  if (!NotifyChangeEventLog(log.Get(), notifyEvent.Get())) {
    const DWORD error = GetLastError();
    wprintf(W("NotifyChangeEventLog failed with %lu.\n"), error);
    *failedStep = "NotifyChangeEventLog";
    log.Reset();
    return AsFailure(error);
  }
  return ERROR_SUCCESS;
}

bool eventLogHandle::WatchUntilRegistered(LogHandle& log, KernelHandle& notifyEvent,
                                          bool skipExisting, const std::atomic<bool>& stopFlag,
                                          HANDLE stopEvent, bool* skipped) {
  bool failing = false;
  for (;;) {
    const char* failedStep = "";
    // Once a try failed, what the log holds when it works again was never
    // seen: it is read from its first record.
    const DWORD status = OpenAndRegister(log, notifyEvent, skipExisting && !failing, &failedStep);
    if (status == ERROR_SUCCESS) {
      if (failing) BF_LOG_INFO("watch %s log resumed", NarrowLogName().c_str());
      *skipped = skipExisting && !failing;
      return true;
    }
    if (!failing) {
      BF_LOG_ERROR("watch %s log failed, cause:[%s failed with %lu]", NarrowLogName().c_str(),
                   failedStep, static_cast<unsigned long>(status));
    }
    failing = true;
    if (!WaitToRetry(stopFlag, stopEvent)) return false;
  }
}

// Without a stop event there is nothing to sleep on but a spin: the watch
// ends there, as it always did.
bool eventLogHandle::WaitToRetry(const std::atomic<bool>& stopFlag, HANDLE stopEvent) {
  if (stopEvent == nullptr || stopFlag.load()) return false;
  const DWORD result = WaitForSingleObject(stopEvent, kRecheckIntervalMs);
  if (stopFlag.load() || result == WAIT_OBJECT_0) return false;
  if (result == WAIT_FAILED) {
    // Trying again at once would spin for as long as the wait fails.
    wprintf(W("WaitForSingleObject failed with %lu\n"), GetLastError());
    return false;
  }
  return true;
}

std::string eventLogHandle::NarrowLogName() const {
  std::string name;
  for (LPCWSTR unit = logName; *unit != 0; ++unit)
    name.push_back(*unit < kFirstNonAscii ? static_cast<char>(*unit) : '?');
  return name;
}

DWORD eventLogHandle::RunBatch(HANDLE log, const EventLogHandler& handler) {
  const DWORD status = DumpNewRecords(log, handler);
  if (status != ERROR_SUCCESS) wprintf(W("DumpNewRecords failed.\n"));
  return status;
}

void eventLogHandle::WatchEventLog(const EventLogHandler& handler,
                                   const std::atomic<bool>& stopFlag, HANDLE stopEvent) {
  EnableSecurityPrivilege();
  KernelHandle notifyEvent;
  LogHandle log;
  bool skipped = false;
  if (!WatchUntilRegistered(log, notifyEvent, true, stopFlag, stopEvent, &skipped)) return;
  // A log watched from its first record may hold records already: they
  // need no write to be read.
  if (!skipped && !FollowClearedLog(RunBatch(log.Get(), handler), log, notifyEvent, handler,
                                    stopFlag, stopEvent))
    return;

  const HANDLE waitHandles[] = {notifyEvent.Get(), stopEvent};
  const DWORD waitCount = stopEvent != nullptr ? 2 : 1;
  for (;;) {
    const DWORD result = WaitForMultipleObjects(waitCount, waitHandles, FALSE, kRecheckIntervalMs);
    // The stop event is only set after the flag; either ends the watch, so
    // a stop event left set can never spin this loop.
    if (stopFlag.load() || result == kStopIndex) return;
    if (result == WAIT_FAILED) {
      wprintf(W("WaitForSingleObject failed with %lu\n"), GetLastError());
      continue;
    }
    if (result != kNotifyIndex && result != WAIT_TIMEOUT) continue;

    // A time-out runs the same batch silently: it catches what was written
    // while the previous batch ran, when no one waited for the pulse.
    if (result == kNotifyIndex) wprintf(W("recv event!\n"));
    const DWORD status = RunBatch(log.Get(), handler);
    if (result == kNotifyIndex) ResetEvent(notifyEvent.Get());
    if (!FollowClearedLog(status, log, notifyEvent, handler, stopFlag, stopEvent)) return;
  }
}

// A cleared log only fails on its old handle: follow the new one from its
// first record (clearing the log is what an intruder does next), trying
// again while it cannot be opened.
bool eventLogHandle::FollowClearedLog(DWORD status, LogHandle& log, KernelHandle& notifyEvent,
                                      const EventLogHandler& handler,
                                      const std::atomic<bool>& stopFlag, HANDLE stopEvent) {
  while (status == ERROR_EVENTLOG_FILE_CHANGED && !stopFlag.load()) {
    bool skipped = false;
    if (!WatchUntilRegistered(log, notifyEvent, false, stopFlag, stopEvent, &skipped))
      return false;
    status = RunBatch(log.Get(), handler);
  }
  return true;
}
