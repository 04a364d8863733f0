/*
 * Exports the Win32 event-log calls as thin wrappers that check arguments, turn a handle into its
 * LogObject and leave the file work to pal::evt. Opening resolves a log name to a path and stores
 * it in the object behind the handle. Reads go through that object's own descriptor and position,
 * while the header queries and the clear go by its path, so they meet whatever file has the name
 * now. Failures come back as FALSE or a null handle with the reason in the last error.
 */
#include "pal/posix/eventlog/eventlog.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "pal/posix/base/exportGuard.h"
#include "pal/posix/base/handles.h"
#include "pal/posix/eventlog/changeNotify.h"
#include "pal/posix/eventlog/logHandle.h"
#include "pal/posix/eventlog/readerState.h"
#include "pal/posix/sync/eventObject.h"

namespace {

using pal::evt::LogObject;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The shared pointer keeps the log alive for the whole call even if another thread closes the
// handle meanwhile. On null the last error is already set, so callers just return FALSE.
std::shared_ptr<LogObject> LogOf(HANDLE handle) {
  auto log = pal::LookupHandle<LogObject>(handle);
  if (!log) SetLastError(ERROR_INVALID_HANDLE);
  return log;
}

// Masking out each pair and comparing it with single flags rejects both none and both: 0x0005
// passes, but 0x0007 gives mode 3, which matches neither. Other bits are ignored.
bool ValidReadFlags(DWORD flags) {
  DWORD mode = flags & (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ);
  DWORD direction = flags & (EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ);
  return (mode == EVENTLOG_SEQUENTIAL_READ || mode == EVENTLOG_SEEK_READ) &&
         (direction == EVENTLOG_FORWARDS_READ || direction == EVENTLOG_BACKWARDS_READ);
}

// GetOldestEventLogRecord and GetNumberOfEventLogRecords: one number of the
// log's header as the file holds it now.
template <typename Value>
BOOL HeaderCall(const char* function, HANDLE hEventLog, PDWORD out, Value value) {
  return pal::GuardedCall(function, FALSE, [&]() -> BOOL {
    auto log = LogOf(hEventLog);
    if (!log) return FALSE;
    if (out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    pal::evt::LogHeader header{};
    // Opened by path, so after another handle's clear this describes the new log, although reads
    // through this handle then fail with ERROR_EVENTLOG_FILE_CHANGED.
    DWORD error = pal::evt::CurrentHeader(log->path, &header, nullptr);
    if (error != ERROR_SUCCESS) return Fail(error);
    *out = value(header);
    return TRUE;
  });
}

}  // namespace

PAL_API HANDLE OpenEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
  return pal::GuardedCall("OpenEventLogW", static_cast<HANDLE>(nullptr), [&]() -> HANDLE {
    if (lpUNCServerName != nullptr && lpUNCServerName[0] != 0) {
      SetLastError(ERROR_NOT_SUPPORTED);  // only the local machine is emulated
      return nullptr;
    }
    std::string path = pal::evt::LogPath(lpSourceName);
    if (path.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return pal::evt::OpenLogHandle(path);
  });
}

PAL_API BOOL CloseEventLog(HANDLE hEventLog) {
  return pal::GuardedCall("CloseEventLog", FALSE, [&]() -> BOOL {
    if (!pal::RemoveHandleOf<pal::evt::LogObject>(hEventLog)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
  });
}

PAL_API BOOL GetOldestEventLogRecord(HANDLE hEventLog, PDWORD OldestRecord) {
  return HeaderCall("GetOldestEventLogRecord", hEventLog, OldestRecord,
                    [](const pal::evt::LogHeader& header) { return header.OldestRecordNumber; });
}

PAL_API BOOL GetNumberOfEventLogRecords(HANDLE hEventLog, PDWORD NumberOfRecords) {
  return HeaderCall("GetNumberOfEventLogRecords", hEventLog, NumberOfRecords,
                    [](const pal::evt::LogHeader& header) -> DWORD {
                      // In an empty log the next number is already set, 1 in a new one, so
                      // subtracting 0 would count a record that does not exist. Oldest 1 and
                      // current 4 give 3.
                      if (header.OldestRecordNumber == 0) return 0;
                      return header.CurrentRecordNumber - header.OldestRecordNumber;
                    });
}

PAL_API BOOL ReadEventLogW(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset,
                           LPVOID lpBuffer, DWORD nNumberOfBytesToRead, DWORD* pnBytesRead,
                           DWORD* pnMinNumberOfBytesNeeded) {
  pal::NoteReadSizeOffered(nNumberOfBytesToRead);  // also for a call made to fail
  return pal::GuardedCall("ReadEventLogW", FALSE, [&]() -> BOOL {
    // A null buffer of size 0 is allowed: it lets a caller ask for the next record's size.
    if (pnBytesRead == nullptr || pnMinNumberOfBytesNeeded == nullptr ||
        !ValidReadFlags(dwReadFlags) ||
        (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    auto log = LogOf(hEventLog);
    if (!log) return FALSE;
    if (dwReadFlags & EVENTLOG_BACKWARDS_READ) return Fail(ERROR_NOT_SUPPORTED);
    pal::evt::ReadRequest request{(dwReadFlags & EVENTLOG_SEEK_READ) != 0, dwRecordOffset,
                                  static_cast<uint8_t*>(lpBuffer), nNumberOfBytesToRead};
    pal::evt::ReadResult result;
    // Both outputs are stored before the error is looked at, because a too small buffer must
    // report its needed size along with FALSE. The position moves only on success, so a sequential
    // retry with a larger buffer gets the same record.
    DWORD error = pal::evt::Read(*log, request, &result);
    *pnBytesRead = result.bytesRead;
    *pnMinNumberOfBytesNeeded = result.bytesNeeded;
    if (error != ERROR_SUCCESS) {
      // A buffer too small and the end of the log are how every read loop
      // goes, not failures of the log: counting them would take the
      // reader table's lock for each record.
      if (error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_HANDLE_EOF) {
        pal::evt::NoteFailedRead(log->path, error);
      }
      return Fail(error);
    }
    return TRUE;
  });
}

PAL_API BOOL NotifyChangeEventLog(HANDLE hEventLog, HANDLE hEvent) {
  return pal::GuardedCall("NotifyChangeEventLog", FALSE, [&]() -> BOOL {
    auto log = LogOf(hEventLog);
    if (!log) return FALSE;
    auto event = pal::LookupHandle<pal::EventObject>(hEvent);
    if (!event) return Fail(ERROR_INVALID_HANDLE);
    DWORD error = ERROR_SUCCESS;
    uint64_t id = pal::evt::SubscribeChanges(log->path, event, &error);
    if (id == 0) return Fail(error);
    // Taken after subscribing, and before the reader table's lock inside MarkWatching, the same
    // order as in a read. The stored id lets the log's destructor end the subscription.
    std::lock_guard<std::mutex> guard(log->mutex);
    log->subscriptions.push_back(id);
    log->MarkWatching(std::move(event));
    return TRUE;
  });
}

PAL_API BOOL ClearEventLogW(HANDLE hEventLog, LPCWSTR lpBackupFileName) {
  return pal::GuardedCall("ClearEventLogW", FALSE, [&]() -> BOOL {
    auto log = LogOf(hEventLog);
    if (!log) return FALSE;
    if (lpBackupFileName != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    DWORD error = pal::evt::Clear(log->path);
    // The clear put a new file under the name while this handle still holds the old one; without
    // rebinding, its next read would fail as changed. If rebinding fails, the call returns FALSE
    // though the log is already empty.
    if (error == ERROR_SUCCESS) error = pal::evt::Rebind(*log);
    if (error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
  });
}
