// The event-log section of the sim control API: the service's writer side,
// and what tests observe of the readers.
#include "pal/posix/base/exportGuard.h"
#include "pal/posix/eventlog/evtFile.h"
#include "pal/posix/eventlog/readerState.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {

DWORD AppendEventLogRecord(const char16_t* logName, const EventRecordSpec& record) {
  return ExportGuard(DWORD{0}, [&]() -> DWORD {
    std::string path = evt::LogPath(logName);
    if (path.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    evt::RecordFields fields;
    fields.eventId = record.eventId;
    fields.eventType = record.eventType;
    fields.category = record.category;
    fields.sourceName = record.sourceName;
    fields.computerName = record.computerName;
    fields.strings = record.strings;
    fields.timeGenerated = record.timeGenerated;
    fields.timeWritten = record.timeWritten;
    fields.userSid = record.userSid;
    fields.data = record.data;
    std::vector<uint8_t> bytes = evt::EncodeRecord(fields);
    if (bytes.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    DWORD number = 0;
    DWORD error = evt::Append(path, std::move(bytes), &number);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return 0;
    }
    return number;
  });
}

void WaitForReadersToCatchUp(const char16_t* logName) {
  std::string path = evt::LogPath(logName);
  if (!path.empty()) evt::WaitForReadersAtEnd(path);
}

void WaitForLogWatcher(const char16_t* logName) {
  std::string path = evt::LogPath(logName);
  if (!path.empty()) evt::WaitForWatcher(path);
}

DWORD ReadersPosition(const char16_t* logName) {
  std::string path = evt::LogPath(logName);
  return path.empty() ? 0 : evt::SlowestReaderPosition(path);
}

uint64_t FailedReads(const char16_t* logName, DWORD error) {
  std::string path = evt::LogPath(logName);
  return path.empty() ? 0 : evt::FailedReads(path, error);
}

void WaitForFailedReads(const char16_t* logName, DWORD error, uint64_t count) {
  std::string path = evt::LogPath(logName);
  if (!path.empty()) evt::WaitForFailedReads(path, error, count);
}

void StopInAppend(AppendStop where, unsigned wholeAppends) {
  evt::ArmAppendStop(where, wholeAppends);
}

DWORD LastRecordReadOnThisThread() { return evt::LastRecordReadOnThisThread(); }

std::vector<DWORD> ReadSizesOffered() { return evt::ReadSizesOffered(); }

void ResetReadSizesOffered() { evt::ResetReadSizesOffered(); }

std::string EventLogFilePath(const char16_t* logName) { return evt::LogPath(logName); }

}  // namespace sim
}  // namespace pal
