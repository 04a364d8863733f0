#include "pal/posix/eventlog/readerState.h"

#include <algorithm>

#include "pal/posix/eventlog/logHandle.h"

namespace pal {
namespace evt {
namespace {

// Stays 0 until this thread's first successful read; a batch of records 3 to 5 leaves 5 here.
thread_local DWORD lastRecordRead = 0;

// Handles on other logs, or that never read, count as at the end, so an empty table gives true.
bool AllAtEnd(const Readers& readers, const std::string& path, FileId current,
              DWORD currentRecord) {
  return std::all_of(readers.open.begin(), readers.open.end(), [&](const LogObject* log) {
    return log->AtEndLocked(path, current, currentRecord);
  });
}

}  // namespace

Readers& ReaderTable() {
  static Readers* readers = new Readers;  // outlives static destructors
  return *readers;
}

void WaitForReadersAtEnd(const std::string& path) {
  Readers& readers = ReaderTable();
  // Counted before the first look at the readers' positions (see SetPosition).
  struct Counted {
    explicit Counted(std::atomic<int>& count) : count_(count) { ++count_; }
    ~Counted() { --count_; }
    std::atomic<int>& count_;
  } counted(readers.atEndWaiters);
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(readers.mutex);
      seen = readers.generation;
    }
    // Read outside the table's lock: readers update it while holding the file's.
    LogHeader header{};
    FileId current;
    if (CurrentHeader(path, &header, &current) != ERROR_SUCCESS) return;  // nothing readable
    std::unique_lock<std::mutex> lock(readers.mutex);
    if (AllAtEnd(readers, path, current, header.CurrentRecordNumber)) return;
    readers.progressed.wait(lock, [&] { return readers.generation != seen; });
  }
}

void WaitForWatcher(const std::string& path) {
  Readers& readers = ReaderTable();
  std::shared_ptr<EventObject> event;
  {
    std::unique_lock<std::mutex> lock(readers.mutex);
    readers.progressed.wait(lock, [&] {
      for (const LogObject* log : readers.open) {
        // The shared pointer keeps the event alive after the lock is dropped, even if its handle
        // closes.
        event = log->WatchEventLocked(path);
        if (event) return true;
      }
      return false;
    });
  }
  // A pulse reaches only threads already waiting, so positioned is not
  // enough: the watcher must be in its wait before anything is written.
  WaitForEventWaiters(*event, 1);
}

DWORD SlowestReaderPosition(const std::string& path) {
  Readers& readers = ReaderTable();
  std::lock_guard<std::mutex> lock(readers.mutex);
  bool any = false;
  DWORD slowest = 0;
  for (const LogObject* log : readers.open) {
    DWORD passed = 0;
    if (!log->ReadsLocked(path, &passed)) continue;
    slowest = any ? std::min(slowest, passed) : passed;
    any = true;
  }
  // Readers past records 7 and 4 give 4; 0 means either no reader or one that has passed nothing.
  return slowest;
}

void NoteFailedRead(const std::string& path, DWORD error) {
  Readers& readers = ReaderTable();
  const std::pair<std::string_view, DWORD> key{path, error};
  std::lock_guard<std::mutex> lock(readers.mutex);
  auto it = readers.failedReads.find(key);
  if (it == readers.failedReads.end()) {
    it = readers.failedReads.emplace(FailedReadKey{path, error}, 0).first;
  }
  ++it->second;
  ++readers.generation;
  readers.progressed.notify_all();
}

uint64_t FailedReads(const std::string& path, DWORD error) {
  Readers& readers = ReaderTable();
  std::lock_guard<std::mutex> lock(readers.mutex);
  auto it = readers.failedReads.find({path, error});
  return it == readers.failedReads.end() ? 0 : it->second;
}

void WaitForFailedReads(const std::string& path, DWORD error, uint64_t count) {
  Readers& readers = ReaderTable();
  std::unique_lock<std::mutex> lock(readers.mutex);
  readers.progressed.wait(lock, [&] {
    auto it = readers.failedReads.find({path, error});
    // Strictly more than `count`, so a caller passes an earlier total: with 2, the third failure
    // ends the wait.
    return it != readers.failedReads.end() && it->second > count;
  });
}

void NoteRecordReadOnThisThread(DWORD record) { lastRecordRead = record; }

DWORD LastRecordReadOnThisThread() { return lastRecordRead; }

}  // namespace evt
}  // namespace pal
