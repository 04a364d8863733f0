// What the event-log calls of this process record about their readers, for
// the sim control API: the open handles, how far each has read, the reads
// that failed. Internal to pal/.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pal/posix/base/base.h"

namespace pal {
namespace evt {

class LogObject;

// Failed reads are counted by log path and error, and found without
// copying the path: a reader fails a read for every record it sizes.
using FailedReadKey = std::pair<std::string, DWORD>;
struct FailedReadOrder {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    const int order = std::string_view(a.first).compare(std::string_view(b.first));
    return order < 0 || (order == 0 && a.second < b.second);
  }
};

// The open log handles of this process and how far each has read, so that
// the sim control API can wait for readers to reach the end of a log.
struct Readers {
  std::mutex mutex;
  std::condition_variable progressed;
  uint64_t generation = 0;  // bumped on a change of a position someone waits for
  // Threads in WaitForReadersAtEnd; while there are none, a reader moves
  // without this lock.
  std::atomic<int> atEndWaiters{0};
  std::set<LogObject*> open;
  std::map<FailedReadKey, uint64_t, FailedReadOrder> failedReads;
};

Readers& ReaderTable();

// A failed ReadEventLogW of the log at `path`, and the last record a
// ReadEventLogW on this thread returned.
void NoteFailedRead(const std::string& path, DWORD error);
void NoteRecordReadOnThisThread(DWORD record);

// Blocks until every reading handle of the log at `path` has read to its end.
void WaitForReadersAtEnd(const std::string& path);

// Blocks until a handle of the log at `path` has asked for change
// notification and a thread waits on its event.
void WaitForWatcher(const std::string& path);

// The last record number the slowest reading handle of the log has passed
// (0 when none reads).
DWORD SlowestReaderPosition(const std::string& path);

// Failed reads of the log at `path` with `error`, and a wait for more.
uint64_t FailedReads(const std::string& path, DWORD error);
void WaitForFailedReads(const std::string& path, DWORD error, uint64_t count);

DWORD LastRecordReadOnThisThread();

}  // namespace evt
}  // namespace pal
