#include "pal/posix/eventlog/eventlog.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pal/posix/base/exportGuard.h"
#include "pal/posix/base/handles.h"
#include "pal/posix/eventlog/changeNotify.h"
#include "pal/posix/eventlog/evtFile.h"
#include "pal/posix/eventlog/readerState.h"
#include "pal/posix/sync/eventObject.h"

namespace pal {
namespace evt {
namespace {

struct Position {
  DWORD record = 1;
  uint64_t offset = kHeaderSize;
};

class LogObject;

// A read-only shared mapping of a log's file: reads of it see every write
// to the file at once, from any process, without a system call. It is made
// longer than the file so that appends rarely need a new one; only bytes
// the file was seen to hold are ever read.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping() { Unmap(); }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Maps at least the first `size` bytes of fd; false when mmap fails.
  bool Cover(int fd, uint64_t size) {
    if (data_ != nullptr && size <= length_) return true;
    Unmap();
    const uint64_t wanted = std::max<uint64_t>(size * 2, kMinMapping);
    const uint64_t length = std::min<uint64_t>(wanted, kMaxMapping);
    if (size > length) return false;
    void* at = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) return false;
    data_ = static_cast<const uint8_t*>(at);
    length_ = length;
    return true;
  }

  void Unmap() {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), length_);
    data_ = nullptr;
    length_ = 0;
  }

  const uint8_t* data() const { return data_; }

 private:
  static constexpr uint64_t kMinMapping = 1u << 20;
  // Offsets in the file are 32-bit: nothing past 4 GiB is ever read.
  static constexpr uint64_t kMaxMapping = (uint64_t{1} << 32) + (uint64_t{1} << 20);

  const uint8_t* data_ = nullptr;
  uint64_t length_ = 0;
};

// What the last locked read of a handle found, so that the next reads can
// go without the lock: the header's bytes as the file held them, the header
// as read (a torn append taken in), and how long the file was. Appends
// change the header and a clear marks it (kReplacedFlag), so while the
// header's bytes stay the same, the records it describes are still there.
struct CheckedHeader {
  bool valid = false;
  LogHeader raw{};
  LogHeader header{};
  uint64_t fileSize = 0;
};

// The open log handles of this process and how far each has read, so that
// the sim control API can wait for readers to reach the end of a log.
struct Readers {
  std::mutex mutex;
  std::condition_variable progressed;
  uint64_t generation = 0;  // bumped on every change of a position
  std::set<LogObject*> open;
  std::map<std::pair<std::string, DWORD>, uint64_t> failedReads;  // by path and error
};

Readers& ReaderTable() {
  static Readers* readers = new Readers;  // outlives static destructors
  return *readers;
}

thread_local DWORD lastRecordRead = 0;

// An open event-log handle: the file it was opened on and its read position.
class LogObject : public KernelObject {
 public:
  LogObject(std::string logPath, UniqueFd file, FileId fileId, Position start)
      : path(std::move(logPath)), fd(std::move(file)), id(fileId), position_(start) {
    Readers& readers = ReaderTable();
    std::lock_guard<std::mutex> lock(readers.mutex);
    readers.open.insert(this);
  }

  ~LogObject() override {
    for (uint64_t subscription : subscriptions) UnsubscribeChanges(path, subscription);
    Readers& readers = ReaderTable();
    std::lock_guard<std::mutex> lock(readers.mutex);
    readers.open.erase(this);
    ++readers.generation;
    readers.progressed.notify_all();
  }

  Position GetPosition() {
    std::lock_guard<std::mutex> lock(ReaderTable().mutex);
    return position_;
  }

  void SetPosition(Position position, bool reading) {
    Readers& readers = ReaderTable();
    std::lock_guard<std::mutex> lock(readers.mutex);
    position_ = position;
    reading_ = reading_ || reading;
    ++readers.generation;
    readers.progressed.notify_all();
  }

  void MarkReading() {
    std::lock_guard<std::mutex> lock(ReaderTable().mutex);
    reading_ = true;
  }

  // NotifyChangeEventLog succeeded: the handle is positioned and watching.
  void MarkWatching(std::shared_ptr<EventObject> event) {
    Readers& readers = ReaderTable();
    std::lock_guard<std::mutex> lock(readers.mutex);
    reading_ = true;
    watchEvent_ = std::move(event);
    ++readers.generation;
    readers.progressed.notify_all();
  }

  // With the reader table locked: the event this handle signals on writes
  // of the log at `logPath`, if it asked for one.
  std::shared_ptr<EventObject> WatchEventLocked(const std::string& logPath) const {
    return path == logPath ? watchEvent_ : nullptr;
  }

  // With the reader table locked: whether this handle reads the log at
  // `logPath`, and the number of the last record it has passed.
  bool ReadsLocked(const std::string& logPath, DWORD* passed) const {
    if (!reading_ || path != logPath) return false;
    *passed = position_.record - 1;
    return true;
  }

  // With the reader table locked: whether this handle, if it reads, has
  // read to the end of the file `current` names.
  bool AtEndLocked(const std::string& logPath, FileId current, DWORD currentRecord) const {
    if (!reading_ || path != logPath) return true;
    return id == current && position_.record >= currentRecord;
  }

  const std::string path;
  std::mutex mutex;  // one call at a time on a handle; guards what follows
  UniqueFd fd;
  FileId id;
  std::vector<uint64_t> subscriptions;
  FileMapping mapping;  // of fd
  CheckedHeader checked;

 private:
  Position position_;     // guarded by the reader table's lock
  bool reading_ = false;  // read or asked for notification
  std::shared_ptr<EventObject> watchEvent_;  // guarded by the reader table's lock
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::shared_ptr<LogObject> LogOf(HANDLE handle) {
  auto log = LookupHandle<LogObject>(handle);
  if (!log) SetLastError(ERROR_INVALID_HANDLE);
  return log;
}

Position StartOf(const LogHeader& header) {
  DWORD first = header.OldestRecordNumber ? header.OldestRecordNumber : header.CurrentRecordNumber;
  return Position{first, header.StartOffset};
}

// The header of the file the log's path names now.
DWORD CurrentHeader(const std::string& path, LogHeader* header, FileId* id) {
  DWORD error = ERROR_SUCCESS;
  UniqueFd fd = OpenOrCreate(path, &error);
  if (!fd) return error;
  FileLock lock(fd.get(), false);
  if (id != nullptr && !IdOfFd(fd.get(), id)) return ERROR_EVENTLOG_CANT_START;
  return ReadHeader(fd.get(), header);
}

struct ReadRequest {
  bool seek;
  DWORD recordNumber;
  uint8_t* buffer;
  DWORD size;
};

struct ReadResult {
  DWORD bytesRead = 0;
  DWORD bytesNeeded = 0;
};

// Where the read starts: the seek target, or the handle's position.
DWORD FindStart(const FileView& file, const LogHeader& header, const ReadRequest& request,
                Position known, Position* start) {
  if (request.seek) {
    DWORD n = request.recordNumber;
    if (header.OldestRecordNumber == 0 || n < header.OldestRecordNumber ||
        n >= header.CurrentRecordNumber) {
      return ERROR_INVALID_PARAMETER;
    }
    start->record = n;
    return LocateRecord(file, header, n, known.record, known.offset, &start->offset);
  }
  if (known.record >= header.CurrentRecordNumber) return ERROR_HANDLE_EOF;
  *start = known.record < header.OldestRecordNumber ? StartOf(header) : known;
  return ERROR_SUCCESS;
}

// Not an error code: the record at the start offset has another number.
constexpr DWORD kMisplaced = 0xFFFFFFFFu;

// Copies whole records from `start` on into the buffer, as many as fit.
DWORD ReadRecords(const FileView& file, const LogHeader& header, const ReadRequest& request,
                  Position start, ReadResult* result, Position* next) {
  EVENTLOGRECORD first{};
  if (ReadRecordFixed(file, header, start.offset, &first) != ERROR_SUCCESS) return kMisplaced;
  if (first.RecordNumber != start.record) return kMisplaced;
  if (first.Length > request.size) {
    // Only a sound record's size is reported.
    if (ReadRecordHead(file, header, start.offset, &first) != ERROR_SUCCESS) {
      return ERROR_EVENTLOG_FILE_CORRUPT;
    }
    result->bytesNeeded = first.Length;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  uint64_t chunk = std::min<uint64_t>(request.size, header.EndOffset - start.offset);
  if (!ReadAt(file, request.buffer, chunk, start.offset)) return ERROR_EVENTLOG_FILE_CORRUPT;
  uint64_t used = 0;
  DWORD record = start.record;
  // The header's numbers end the log even where its offsets say more.
  while (record < header.CurrentRecordNumber && used + kMinRecordSize <= chunk) {
    EVENTLOGRECORD head{};
    std::memcpy(&head, request.buffer + used, sizeof(head));
    if (head.Length < kMinRecordSize || head.Length > chunk - used) break;
    DWORD trailing = 0;
    std::memcpy(&trailing, request.buffer + used + head.Length - sizeof(DWORD), sizeof(trailing));
    // A damaged record ends the batch; the next read reports it.
    if (!RecordLooksWhole(head, trailing, start.offset + used, header.EndOffset) ||
        head.RecordNumber != record) {
      break;
    }
    used += head.Length;
    ++record;
  }
  if (used == 0) return ERROR_EVENTLOG_FILE_CORRUPT;
  result->bytesRead = static_cast<DWORD>(used);
  *next = Position{record, start.offset + used};
  return ERROR_SUCCESS;
}

DWORD ReadLocked(LogObject& log, const FileView& file, const LogHeader& header,
                 const ReadRequest& request, ReadResult* result, Position* next) {
  Position start;
  DWORD error = FindStart(file, header, request, log.GetPosition(), &start);
  if (error != ERROR_SUCCESS) return error;
  error = ReadRecords(file, header, request, start, result, next);
  if (error != kMisplaced) return error;
  if (request.seek) return ERROR_EVENTLOG_FILE_CORRUPT;
  // The file was rewritten in place (a repair): find the record again.
  error = LocateRecord(file, header, start.record, 0, 0, &start.offset);
  if (error != ERROR_SUCCESS) return error;
  error = ReadRecords(file, header, request, start, result, next);
  return error == kMisplaced ? ERROR_EVENTLOG_FILE_CORRUPT : error;
}

// The handle's file through its mapping, grown to the file's present size;
// through the descriptor when it cannot be mapped.
FileView MappedView(LogObject& log) {
  const int fd = log.fd.get();
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0) return FileView(fd);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (!log.mapping.Cover(fd, size)) return FileView(fd);
  return FileView(fd, log.mapping.data(), size);
}

// Under the shared lock, with the file's identity checked: what every read
// did before the header could be trusted, and what any read still does
// when the quick one cannot answer.
DWORD LockedRead(LogObject& log, const ReadRequest& request, ReadResult* result, Position* next) {
  log.checked.valid = false;
  FileLock lock(log.fd.get(), false);
  FileId now;
  if (!IdOfPath(log.path, &now) || now != log.id) return ERROR_EVENTLOG_FILE_CHANGED;
  const FileView file = MappedView(log);
  CheckedHeader checked;
  if (!file.Read(&checked.raw, sizeof(checked.raw), 0)) return ERROR_EVENTLOG_FILE_CORRUPT;
  DWORD error = ReadHeader(file, &checked.header);
  if (error != ERROR_SUCCESS) return error;
  if (file.map != nullptr) {
    checked.valid = true;
    checked.fileSize = file.mappedSize;
    log.checked = checked;
  }
  return ReadLocked(log, file, checked.header, request, result, next);
}

// Not an error code: the quick read leaves this read to the locked one.
constexpr DWORD kNotQuick = 0xFFFFFFFEu;

// A sequential read of records the last locked read already saw described:
// no lock and no system call, the header compared in the mapping. At the
// end of the log, for a damaged record, or once the header changed, the
// locked read answers instead, so every outcome but success and a too
// small buffer is the locked read's.
DWORD QuickRead(LogObject& log, const ReadRequest& request, ReadResult* result, Position* next) {
  const CheckedHeader& checked = log.checked;
  if (request.seek || !checked.valid) return kNotQuick;
  LogHeader now;
  std::memcpy(&now, log.mapping.data(), sizeof(now));
  if (std::memcmp(&now, &checked.raw, sizeof(now)) != 0) return kNotQuick;
  const LogHeader& header = checked.header;
  const FileView file(log.fd.get(), log.mapping.data(), checked.fileSize);
  Position start;
  if (FindStart(file, header, request, log.GetPosition(), &start) != ERROR_SUCCESS) {
    return kNotQuick;
  }
  const DWORD error = ReadRecords(file, header, request, start, result, next);
  if (error == ERROR_SUCCESS || error == ERROR_INSUFFICIENT_BUFFER) return error;
  *result = ReadResult();
  return kNotQuick;
}

DWORD Read(LogObject& log, const ReadRequest& request, ReadResult* result) {
  std::lock_guard<std::mutex> guard(log.mutex);
  Position next;
  DWORD error = QuickRead(log, request, result, &next);
  if (error == kNotQuick) error = LockedRead(log, request, result, &next);
  if (error != ERROR_SUCCESS) {
    log.MarkReading();
    return error;
  }
  log.SetPosition(next, true);
  lastRecordRead = next.record - 1;
  return ERROR_SUCCESS;
}

bool AllAtEnd(const Readers& readers, const std::string& path, FileId current,
              DWORD currentRecord) {
  return std::all_of(readers.open.begin(), readers.open.end(), [&](const LogObject* log) {
    return log->AtEndLocked(path, current, currentRecord);
  });
}

}  // namespace

void WaitForReadersAtEnd(const std::string& path) {
  Readers& readers = ReaderTable();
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
  return slowest;
}

void NoteFailedRead(const std::string& path, DWORD error) {
  Readers& readers = ReaderTable();
  std::lock_guard<std::mutex> lock(readers.mutex);
  ++readers.failedReads[{path, error}];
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
    return it != readers.failedReads.end() && it->second > count;
  });
}

DWORD LastRecordReadOnThisThread() { return lastRecordRead; }

namespace {

bool ValidReadFlags(DWORD flags) {
  DWORD mode = flags & (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ);
  DWORD direction = flags & (EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ);
  return (mode == EVENTLOG_SEQUENTIAL_READ || mode == EVENTLOG_SEEK_READ) &&
         (direction == EVENTLOG_FORWARDS_READ || direction == EVENTLOG_BACKWARDS_READ);
}

HANDLE Open(const std::string& path) {
  DWORD error = ERROR_SUCCESS;
  UniqueFd fd = OpenOrCreate(path, &error);
  FileId id;
  if (!fd || !IdOfFd(fd.get(), &id)) {
    SetLastError(fd ? ERROR_EVENTLOG_CANT_START : error);
    return nullptr;
  }
  Position start;
  {
    // A damaged log still opens: its reads report the damage.
    FileLock lock(fd.get(), false);
    LogHeader header{};
    if (ReadHeader(fd.get(), &header) == ERROR_SUCCESS) start = StartOf(header);
  }
  return InsertHandle(std::make_shared<LogObject>(path, std::move(fd), id, start));
}

// The clearing handle follows the new file, from its start; every other
// handle keeps the old one and is told so by its next read.
DWORD Rebind(LogObject& log) {
  std::lock_guard<std::mutex> guard(log.mutex);
  DWORD error = ERROR_SUCCESS;
  UniqueFd fd = OpenOrCreate(log.path, &error);
  FileId id;
  if (!fd || !IdOfFd(fd.get(), &id)) return fd ? ERROR_EVENTLOG_CANT_START : error;
  log.checked = CheckedHeader();
  log.mapping.Unmap();
  log.fd = std::move(fd);
  log.id = id;
  log.SetPosition(Position{}, false);
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace evt
}  // namespace pal

using pal::evt::Fail;
using pal::evt::LogOf;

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
    return pal::evt::Open(path);
  });
}

PAL_API BOOL CloseEventLog(HANDLE hEventLog) {
  return pal::GuardedCall("CloseEventLog", FALSE, [&]() -> BOOL {
    if (!pal::RemoveHandleOf<pal::evt::LogObject>(hEventLog)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
  });
}

PAL_API BOOL GetOldestEventLogRecord(HANDLE hEventLog, PDWORD OldestRecord) {
  return pal::GuardedCall("GetOldestEventLogRecord", FALSE, [&]() -> BOOL {
    auto log = LogOf(hEventLog);
    if (!log) return FALSE;
    if (OldestRecord == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    pal::evt::LogHeader header{};
    DWORD error = pal::evt::CurrentHeader(log->path, &header, nullptr);
    if (error != ERROR_SUCCESS) return Fail(error);
    *OldestRecord = header.OldestRecordNumber;
    return TRUE;
  });
}

PAL_API BOOL GetNumberOfEventLogRecords(HANDLE hEventLog, PDWORD NumberOfRecords) {
  return pal::GuardedCall("GetNumberOfEventLogRecords", FALSE, [&]() -> BOOL {
    auto log = LogOf(hEventLog);
    if (!log) return FALSE;
    if (NumberOfRecords == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    pal::evt::LogHeader header{};
    DWORD error = pal::evt::CurrentHeader(log->path, &header, nullptr);
    if (error != ERROR_SUCCESS) return Fail(error);
    *NumberOfRecords = header.OldestRecordNumber == 0
                           ? 0
                           : header.CurrentRecordNumber - header.OldestRecordNumber;
    return TRUE;
  });
}

PAL_API BOOL ReadEventLogW(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset,
                           LPVOID lpBuffer, DWORD nNumberOfBytesToRead, DWORD* pnBytesRead,
                           DWORD* pnMinNumberOfBytesNeeded) {
  pal::NoteReadSizeOffered(nNumberOfBytesToRead);  // also for a call made to fail
  return pal::GuardedCall("ReadEventLogW", FALSE, [&]() -> BOOL {
    if (pnBytesRead == nullptr || pnMinNumberOfBytesNeeded == nullptr ||
        !pal::evt::ValidReadFlags(dwReadFlags) ||
        (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    auto log = LogOf(hEventLog);
    if (!log) return FALSE;
    if (dwReadFlags & EVENTLOG_BACKWARDS_READ) return Fail(ERROR_NOT_SUPPORTED);
    pal::evt::ReadRequest request{(dwReadFlags & EVENTLOG_SEEK_READ) != 0, dwRecordOffset,
                                  static_cast<uint8_t*>(lpBuffer), nNumberOfBytesToRead};
    pal::evt::ReadResult result;
    DWORD error = pal::evt::Read(*log, request, &result);
    *pnBytesRead = result.bytesRead;
    *pnMinNumberOfBytesNeeded = result.bytesNeeded;
    if (error != ERROR_SUCCESS) {
      pal::evt::NoteFailedRead(log->path, error);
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
    if (error == ERROR_SUCCESS) error = pal::evt::Rebind(*log);
    if (error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
  });
}
