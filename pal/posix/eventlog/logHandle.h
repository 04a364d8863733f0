// An open event-log handle of this process: the file it was opened on, its
// read position, and the reads that move it (through a mapping without the
// lock while the header is unchanged, else under the shared lock).
// Internal to pal/.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pal/posix/base/descriptor.h"
#include "pal/posix/base/handles.h"
#include "pal/posix/eventlog/logFile.h"
#include "pal/posix/sync/eventObject.h"

namespace pal {
namespace evt {

struct Position {
  DWORD record = 1;
  uint64_t offset = kHeaderSize;
};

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
  bool Cover(int fd, uint64_t size);
  void Unmap();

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

// An open event-log handle: the file it was opened on and its read position
// (which the reader registry of readerState.h also sees, see passed_).
class LogObject final : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kEventLog;
  LogObject(std::string logPath, UniqueFd file, FileId fileId, Position start);
  ~LogObject() override;

  // All of these with the handle's lock held. The position and reading_
  // change under both locks, so the handle's own is enough to look at them.
  Position PositionLocked() const { return position_; }
  void SetPosition(Position position, bool reading);
  void MarkReading();
  // NotifyChangeEventLog succeeded: the handle is positioned and watching.
  void MarkWatching(std::shared_ptr<EventObject> event);

  // With the reader table locked: the event this handle signals on writes
  // of the log at `logPath`, if it asked for one.
  std::shared_ptr<EventObject> WatchEventLocked(const std::string& logPath) const {
    return path == logPath ? watchEvent_ : nullptr;
  }

  // With the reader table locked: whether this handle reads the log at
  // `logPath`, and the number of the last record it has passed.
  bool ReadsLocked(const std::string& logPath, DWORD* passed) const {
    if (!reading_ || path != logPath) return false;
    *passed = passed_.load() - 1;
    return true;
  }

  // With the reader table locked: whether this handle, if it reads, has
  // read to the end of the file `current` names.
  bool AtEndLocked(const std::string& logPath, FileId current, DWORD currentRecord) const {
    if (!reading_ || path != logPath) return true;
    return id == current && passed_.load() >= currentRecord;
  }

  const std::string path;
  std::mutex mutex;  // one call at a time on a handle; guards what follows
  UniqueFd fd;
  FileId id;  // changed under this lock and the reader table's
  std::vector<uint64_t> subscriptions;
  FileMapping mapping;  // of fd
  CheckedHeader checked;

 private:
  Position position_;  // changed and read under the handle's lock
  // position_'s record, for the reader table's waiters: changed under the
  // handle's lock, read under the table's.
  std::atomic<DWORD> passed_;
  // Changed under the handle's lock and the reader table's.
  bool reading_ = false;  // read or asked for notification
  std::shared_ptr<EventObject> watchEvent_;  // guarded by the reader table's lock
};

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

// The position of the oldest record of a log with that header.
Position StartOf(const LogHeader& header);

// The header of the file the log's path names now (*id: that file, when
// not null), read under the shared lock.
DWORD CurrentHeader(const std::string& path, LogHeader* header, FileId* id);

// A new handle on the log at `path`, positioned at its oldest record; NULL
// with the last error set on failure.
HANDLE OpenLogHandle(const std::string& path);

// Reads whole records at the handle's position (or the seek target) and
// moves the handle past them. ERROR_SUCCESS or the failure's code.
DWORD Read(LogObject& log, const ReadRequest& request, ReadResult* result);

// The clearing handle follows the new file, from its start; every other
// handle keeps the old one and is told so by its next read.
DWORD Rebind(LogObject& log);

}  // namespace evt
}  // namespace pal
