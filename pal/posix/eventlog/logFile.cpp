#include "pal/posix/eventlog/logFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "pal/posix/base/durability.h"
#include "pal/posix/base/windowsError.h"
#include "pal/posix/base/winsimRoot.h"
#include "pal/posix/eventlog/appendStop.h"
#include "pal/posix/eventlog/changeCounter.h"
#include "pal/utf16.h"

namespace pal {
namespace evt {
namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirectoryMode = 0755;
constexpr size_t kRecordNumberOffset = offsetof(EVENTLOGRECORD, RecordNumber);
// One batch is one write: bounded so a caller cannot ask for gigabytes at once.
constexpr size_t kMaxBatchBytes = 256u << 20;

// The log's own answers first: a full disk is a full log, and the file is
// created when missing, so a missing entry is always its folder.
DWORD Win32ErrorOf(int error) {
  if (error == ENOSPC) return ERROR_LOG_FILE_FULL;
  if (error == ENOENT) return ERROR_PATH_NOT_FOUND;
  return WindowsErrorOf(error, ERROR_EVENTLOG_CANT_START);
}

// Writes an empty log to a new file beside `path`; returns its name.
std::string WriteEmptyLogBeside(const std::string& path, DWORD* error) {
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) {
    *error = Win32ErrorOf(errno);
    return {};
  }
  fchmod(fd.get(), kFileMode);
  LogHeader header = EmptyHeader();
  EofRecord eof = MakeEof(header);
  if (!WriteAllAt(fd.get(), &header, sizeof(header), 0) ||
      !WriteAllAt(fd.get(), &eof, sizeof(eof), header.EndOffset)) {
    *error = Win32ErrorOf(errno);
    unlink(temp.c_str());
    return {};
  }
  return temp;
}

// A descriptor with its exclusive lock; the lock goes before the descriptor.
struct LockedFile {
  UniqueFd fd;
  std::unique_ptr<FileLock> lock;
};

// Locks the file that `path` names now; reopens when it was replaced
// between open and lock (a clear), so the caller never writes to a file
// that is no longer the log.
LockedFile OpenLocked(const std::string& path, DWORD* error) {
  for (;;) {
    LockedFile file;
    file.fd = OpenOrCreate(path, error);
    if (!file.fd) return file;
    file.lock = std::make_unique<FileLock>(file.fd.get(), true);
    FileId mine, current;
    if (!file.lock->locked() || !IdOfFd(file.fd.get(), &mine)) {
      *error = ERROR_EVENTLOG_CANT_START;
      return LockedFile();
    }
    if (IdOfPath(path, &current) && current == mine) return file;
  }
}

// Sets or takes back kReplacedFlag in the header of the file at fd.
bool MarkReplaced(int fd, LogHeader header, bool replaced) {
  header.Flags = replaced ? header.Flags | kReplacedFlag : header.Flags & ~kReplacedFlag;
  return WriteAllAt(fd, &header.Flags, sizeof(header.Flags), offsetof(LogHeader, Flags));
}

// Fills in consecutive numbers from `first`, checking that the lengths
// walk exactly over the buffer.
bool NumberRecords(std::vector<uint8_t>* records, size_t count, DWORD first) {
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    DWORD length = 0;
    if (records->size() - at < kMinRecordSize) return false;
    std::memcpy(&length, records->data() + at, sizeof(length));
    if (length < kMinRecordSize || length > records->size() - at) return false;
    const DWORD number = first + static_cast<DWORD>(i);
    std::memcpy(records->data() + at + kRecordNumberOffset, &number, sizeof(number));
    at += length;
  }
  return at == records->size();
}

// A scratch system's log, thrown away with it, takes its disk space in
// large steps ahead of its records (its size stays theirs): the file system
// then books no space block by block as they come. The write that starts
// the log or crosses into a step books that step and the next one; a file
// system that cannot does it block by block as before.
constexpr uint64_t kReserveStep = 8u << 20;

void ReserveAhead(int fd, uint64_t at, size_t size) {
  if (!ScratchSystem()) return;
  const uint64_t step = (at + size) / kReserveStep;
  if (at != sizeof(LogHeader) && at / kReserveStep == step) return;
  fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(step * kReserveStep),
            static_cast<off_t>(2 * kReserveStep));
}

// The records with their EOF record at `at`, then the header; a test may
// stop the writer halfway (appendStop.h).
DWORD WriteBatch(int fd, const std::vector<uint8_t>& bytes, uint64_t at, const LogHeader& header) {
  ReserveAhead(fd, at, bytes.size());
  const std::optional<AppendStop> stop = TakeAppendStop();
  // Only a test that stops the writer halfway splits the write.
  const size_t firstPart = stop == AppendStop::InRecord ? bytes.size() / 2 : bytes.size();
  if (!WriteAllAt(fd, bytes.data(), firstPart, at)) return Win32ErrorOf(errno);
  if (stop == AppendStop::InRecord) raise(SIGSTOP);
  if (!WriteAllAt(fd, bytes.data() + firstPart, bytes.size() - firstPart, at + firstPart)) {
    return Win32ErrorOf(errno);
  }
  if (stop == AppendStop::BeforeHeader) raise(SIGSTOP);
  if (!WriteAllAt(fd, &header, sizeof(header), 0)) return Win32ErrorOf(errno);
  return ERROR_SUCCESS;
}

}  // namespace

std::string LogPath(const char16_t* logName) {
  if (logName == nullptr || logName[0] == 0) return {};
  std::string name;
  if (!ToUtf8(logName, wcslen(logName), &name, IllFormed::kFail)) return {};
  if (name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  return WinsimRoot() + "/eventlog/" + name + ".evt";
}

void MakeLogFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  mkdir(path.substr(0, slash).c_str(), kDirectoryMode);
}

UniqueFd OpenOrCreate(const std::string& path, DWORD* error) {
  for (;;) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd || errno != ENOENT) {
      if (!fd) *error = Win32ErrorOf(errno);
      return fd;
    }
    // Published whole with link(), so no reader ever sees a half-made log.
    MakeLogFolder(path);
    std::string temp = WriteEmptyLogBeside(path, error);
    if (temp.empty()) return UniqueFd();
    int rc = link(temp.c_str(), path.c_str());
    int linkError = errno;
    unlink(temp.c_str());
    if (rc != 0 && linkError != EEXIST) {
      *error = Win32ErrorOf(linkError);
      return UniqueFd();
    }
  }
}

DWORD Append(const std::string& path, std::vector<uint8_t> record, DWORD* number) {
  return AppendRecords(path, &record, 1, number);
}

DWORD AppendRecords(const std::string& path, std::vector<uint8_t>* records, size_t count,
                    DWORD* first) {
  if (count == 0 || records->size() > kMaxBatchBytes) return ERROR_INVALID_PARAMETER;
  DWORD error = ERROR_SUCCESS;
  LockedFile file = OpenLocked(path, &error);
  if (!file.fd) return error;
  int fd = file.fd.get();
  LogHeader header{};
  error = ReadHeader(fd, &header);
  if (error != ERROR_SUCCESS) return error;
  if (uint64_t{header.CurrentRecordNumber} + count > 0xFFFFFFFFu ||
      uint64_t{header.EndOffset} + records->size() + kEofSize > 0xFFFFFFFFu) {
    return ERROR_LOG_FILE_FULL;
  }
  if (!NumberRecords(records, count, header.CurrentRecordNumber)) return ERROR_INVALID_PARAMETER;

  const DWORD firstNumber = header.CurrentRecordNumber;
  const size_t recordBytes = records->size();
  uint64_t at = header.EndOffset;
  header.EndOffset += static_cast<DWORD>(recordBytes);
  header.CurrentRecordNumber = firstNumber + static_cast<DWORD>(count);
  if (header.OldestRecordNumber == 0) header.OldestRecordNumber = firstNumber;
  // The records and the new EOF record in one write, then the header.
  EofRecord eof = MakeEof(header);
  const auto* eofBytes = reinterpret_cast<const uint8_t*>(&eof);
  records->insert(records->end(), eofBytes, eofBytes + sizeof(eof));
  error = WriteBatch(fd, *records, at, header);
  records->resize(recordBytes);
  if (error != ERROR_SUCCESS) return error;
  NoteLogChanged(path);
  *first = firstNumber;
  return ERROR_SUCCESS;
}

DWORD Clear(const std::string& path) {
  DWORD error = ERROR_SUCCESS;
  LockedFile file = OpenLocked(path, &error);
  if (!file.fd) return error;
  std::string temp = WriteEmptyLogBeside(path, &error);
  if (temp.empty()) return error;
  // Readers of the old file notice the mark at their next read; it is
  // taken back when the new file cannot take the name.
  const int fd = file.fd.get();
  LogHeader old{};
  const bool marked = ReadAllAt(fd, &old, sizeof(old), 0) && MarkReplaced(fd, old, true);
  if (rename(temp.c_str(), path.c_str()) != 0) {
    error = Win32ErrorOf(errno);
    unlink(temp.c_str());
    if (marked) MarkReplaced(fd, old, false);
    return error;
  }
  NoteLogChanged(path);
  return ERROR_SUCCESS;
}

}  // namespace evt
}  // namespace pal
