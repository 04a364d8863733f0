// The event-log section of the sim control API: the service's writer side,
// and what tests observe of the readers.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "pal/posix/base/exportGuard.h"
#include "pal/posix/eventlog/changeCounter.h"
#include "pal/posix/eventlog/logFile.h"
#include "pal/posix/eventlog/recordEncoder.h"
#include "pal/posix/eventlog/readerState.h"
#include "pal/sim/faults.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {

// A batch of one. When Add refuses the record, Append is not reached and the last error Add set
// stays for the caller.
DWORD AppendEventLogRecord(const char16_t* logName, const EventRecordSpec& record) {
  EventLogBatch batch(logName);
  return batch.Add(record) ? batch.Append() : 0;
}

EventLogBatch::EventLogBatch(const char16_t* logName) {
  // The guard's result is ignored: a name that gives no path leaves path_ empty, and Add and
  // Append each test for that and report ERROR_INVALID_PARAMETER.
  ExportGuard(false, [&] {
    path_ = evt::LogPath(logName);
    return true;
  });
}

EventLogBatch::~EventLogBatch() = default;

bool EventLogBatch::Add(const EventRecordSpec& record) {
  return ExportGuard(false, [&] {
    if (path_.empty() || !evt::EncodeRecordInto(record, &bytes_)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    // Counted only once the record is encoded, so count_ stays the number of records held in
    // bytes_, as AppendRecords is told.
    ++count_;
    return true;
  });
}

DWORD EventLogBatch::Append() {
  const DWORD first = ExportGuard(DWORD{0}, [&]() -> DWORD {
    if (path_.empty() || count_ == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    DWORD number = 0;
    // number receives the first record's number: a batch of three that returns 41 holds records
    // 41, 42 and 43.
    const DWORD error = evt::AppendRecords(path_, &bytes_, count_, &number);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return 0;
    }
    return number;
  });
  // Outside the guarded call, so a failed append empties the batch too; to try again, the caller
  // must Add the records again.
  bytes_.clear();
  count_ = 0;
  return first;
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

// A name without a path also gives 0, the same answer as a log with no such failures.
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

namespace {

// Test observation of read sizes: a flag the read path checks, and a list
// that never outgrows the limit the test chose.
struct ReadSizeObservation {
  // Changed only under mutex, but read without it first, so that calls made while nothing observes
  // skip the lock.
  std::atomic<bool> on{false};
  std::mutex mutex;
  size_t limit = 0;
  std::vector<DWORD> sizes;
  uint64_t dropped = 0;
};

ReadSizeObservation& Observation() {
  static ReadSizeObservation* observation = new ReadSizeObservation;  // outlives static destructors
  return *observation;
}

}  // namespace

void NoteReadSizeOffered(DWORD size) {
  ReadSizeObservation& o = Observation();
  if (!o.on.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(o.mutex);
  // Checked again because EndReadSizeObservation may have run between the first check and the
  // lock; without this, the zeroed limit would make the call count as dropped.
  if (!o.on.load(std::memory_order_relaxed)) return;
  // Called ahead of the export's guard: a size that cannot be kept is dropped.
  try {
    // With a limit of 2 and offers of 512, 1024 and 2048, the first two are kept and dropped
    // becomes 1.
    if (o.sizes.size() < o.limit) {
      o.sizes.push_back(size);
      return;
    }
  } catch (const std::bad_alloc&) {
  }
  ++o.dropped;
}

void ObserveReadSizes(size_t limit) {
  ReadSizeObservation& o = Observation();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.sizes.clear();
  o.sizes.shrink_to_fit();
  // Caps only the memory taken up front: a limit of 10 reserves 10, one of 100000 reserves 4096
  // and the list grows from there.
  o.sizes.reserve(std::min(limit, kObservedReadSizes));
  o.limit = limit;
  o.dropped = 0;
  // Relaxed is enough: a thread that sees the flag must still take the mutex, and so finds the new
  // limit and empty list.
  o.on.store(true, std::memory_order_relaxed);
}

// ResetFaults calls this with the fault table's mutex held, so code holding the observation's
// mutex must not take the table's.
void EndReadSizeObservation() {
  ReadSizeObservation& o = Observation();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.on.store(false, std::memory_order_relaxed);
  o.sizes.clear();
  o.sizes.shrink_to_fit();
  o.limit = 0;
  o.dropped = 0;
}

std::vector<DWORD> ReadSizesOffered() {
  ReadSizeObservation& o = Observation();
  std::lock_guard<std::mutex> lock(o.mutex);
  // Copied under the lock; the observation goes on and keeps its sizes.
  return o.sizes;
}

void ResetReadSizesOffered() { ObserveReadSizes(kObservedReadSizes); }

uint64_t ReadSizesDropped() {
  ReadSizeObservation& o = Observation();
  std::lock_guard<std::mutex> lock(o.mutex);
  return o.dropped;
}

std::string EventLogFilePath(const char16_t* logName) {
  std::string path = evt::LogPath(logName);
  if (!path.empty()) evt::MakeLogFolder(path);
  return path;
}

void NotifyEventLogWritten(const char16_t* logName) {
  const std::string path = evt::LogPath(logName);
  if (!path.empty()) evt::NoteLogChanged(path);
}

}  // namespace sim
}  // namespace pal
