// What the event-log calls of this process record about their readers, for
// the sim control API: the open handles, how far each has read, the reads
// that failed. Internal to pal/.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pal/posix/base/base.h"

namespace pal {
namespace evt {

class LogObject;

// The open log handles of this process and how far each has read, so that
// the sim control API can wait for readers to reach the end of a log.
struct Readers {
  std::mutex mutex;
  std::condition_variable progressed;
  uint64_t generation = 0;  // bumped on every change of a position
  std::set<LogObject*> open;
  std::map<std::pair<std::string, DWORD>, uint64_t> failedReads;  // by path and error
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
