#include "pal/posix/eventlog/logHandle.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "pal/posix/eventlog/changeNotify.h"
#include "pal/posix/eventlog/readerState.h"

namespace pal {
namespace evt {

bool FileMapping::Cover(int fd, uint64_t size) {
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

void FileMapping::Unmap() {
  if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), length_);
  data_ = nullptr;
  length_ = 0;
}

LogObject::LogObject(std::string logPath, UniqueFd file, FileId fileId, Position start)
    : KernelObject(kKind), path(std::move(logPath)), fd(std::move(file)), id(fileId),
      position_(start), passed_(start.record) {
  Readers& readers = ReaderTable();
  std::lock_guard<std::mutex> lock(readers.mutex);
  readers.open.insert(this);
}

LogObject::~LogObject() {
  for (uint64_t subscription : subscriptions) UnsubscribeChanges(path, subscription);
  Readers& readers = ReaderTable();
  std::lock_guard<std::mutex> lock(readers.mutex);
  readers.open.erase(this);
  ++readers.generation;
  readers.progressed.notify_all();
}

void LogObject::SetPosition(Position position, bool reading) {
  Readers& readers = ReaderTable();
  position_ = position;
  passed_.store(position.record);
  // Nobody waits for this read and reading_ stays (the common case, twice
  // for every record): the table's lock is left alone. A waiter counts
  // itself before it first looks at passed_, so one of the two sees the
  // other.
  const bool startsReading = reading && !reading_;
  if (!startsReading && readers.atEndWaiters.load() == 0) return;
  std::lock_guard<std::mutex> lock(readers.mutex);
  reading_ = reading_ || reading;
  ++readers.generation;
  readers.progressed.notify_all();
}

void LogObject::MarkReading() {
  if (reading_) return;
  std::lock_guard<std::mutex> lock(ReaderTable().mutex);
  reading_ = true;
}

void LogObject::MarkWatching(std::shared_ptr<EventObject> event) {
  Readers& readers = ReaderTable();
  std::lock_guard<std::mutex> lock(readers.mutex);
  reading_ = true;
  watchEvent_ = std::move(event);
  ++readers.generation;
  readers.progressed.notify_all();
}

Position StartOf(const LogHeader& header) {
  DWORD first = header.OldestRecordNumber ? header.OldestRecordNumber : header.CurrentRecordNumber;
  return Position{first, header.StartOffset};
}

DWORD CurrentHeader(const std::string& path, LogHeader* header, FileId* id) {
  DWORD error = ERROR_SUCCESS;
  UniqueFd fd = OpenOrCreate(path, &error);
  if (!fd) return error;
  FileLock lock(fd.get(), false);
  if (id != nullptr && !IdOfFd(fd.get(), id)) return ERROR_EVENTLOG_CANT_START;
  return ReadHeader(fd.get(), header);
}

namespace {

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
  DWORD error = FindStart(file, header, request, log.PositionLocked(), &start);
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
  if (FindStart(file, header, request, log.PositionLocked(), &start) != ERROR_SUCCESS) {
    return kNotQuick;
  }
  const DWORD error = ReadRecords(file, header, request, start, result, next);
  if (error == ERROR_SUCCESS || error == ERROR_INSUFFICIENT_BUFFER) return error;
  *result = ReadResult();
  return kNotQuick;
}

}  // namespace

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
  NoteRecordReadOnThisThread(next.record - 1);
  return ERROR_SUCCESS;
}


HANDLE OpenLogHandle(const std::string& path) {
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

DWORD Rebind(LogObject& log) {
  std::lock_guard<std::mutex> guard(log.mutex);
  DWORD error = ERROR_SUCCESS;
  UniqueFd fd = OpenOrCreate(log.path, &error);
  FileId id;
  if (!fd || !IdOfFd(fd.get(), &id)) return fd ? ERROR_EVENTLOG_CANT_START : error;
  log.checked = CheckedHeader();
  log.mapping.Unmap();
  log.fd = std::move(fd);
  {
    // The reader table's waiters compare it (AtEndLocked).
    std::lock_guard<std::mutex> lock(ReaderTable().mutex);
    log.id = id;
  }
  log.SetPosition(Position{}, false);
  return ERROR_SUCCESS;
}

}  // namespace evt
}  // namespace pal
