// The classic .evt file format: its layout and how a reader takes it.
// Internal to pal/.
//
// Layout: ELF_LOGFILE_HEADER (48 bytes) at 0, records one after another from
// StartOffset (48), the ELF_EOF_RECORD (40 bytes) at EndOffset. The header
// is written after the record, so it only ever describes whole records (a
// writer killed mid-append leaves it one append behind, never ahead), the
// log never wraps, and a writer holds an exclusive flock while a locked read
// holds a shared one, so a reader only ever sees whole records. A handle
// also reads without the lock, from a mapping, while the header's bytes are
// still those its last locked read checked: every append changes them and a
// clear marks the old file's header (kReplacedFlag) before replacing it.
// Little-endian hosts only, like the format itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pal/posix/eventlog/eventlog.h"

namespace pal {
namespace evt {

constexpr DWORD kHeaderSize = 48;
constexpr DWORD kEofSize = 40;
constexpr DWORD kRecordHeaderSize = sizeof(EVENTLOGRECORD);
constexpr DWORD kMinRecordSize = kRecordHeaderSize + sizeof(DWORD);  // + trailing length
constexpr DWORD kMaxRecordSize = 16u << 20;  // sanity bound for what we write
constexpr DWORD kMaxLogSize = 20u << 20;     // written in the header, not enforced

struct LogHeader {
  DWORD HeaderSize;
  DWORD Signature;
  DWORD MajorVersion;
  DWORD MinorVersion;
  DWORD StartOffset;
  DWORD EndOffset;
  DWORD CurrentRecordNumber;  // the number the next record gets
  DWORD OldestRecordNumber;   // 0 while the log is empty
  DWORD MaxSize;
  DWORD Flags;
  DWORD Retention;
  DWORD EndHeaderSize;
};
static_assert(sizeof(LogHeader) == kHeaderSize, "ELF_LOGFILE_HEADER is 48 bytes");

struct EofRecord {
  DWORD RecordSizeBeginning;
  DWORD One;
  DWORD Two;
  DWORD Three;
  DWORD Four;
  DWORD BeginRecord;
  DWORD EndRecord;
  DWORD CurrentRecordNumber;
  DWORD OldestRecordNumber;
  DWORD RecordSizeEnd;
};
static_assert(sizeof(EofRecord) == kEofSize, "ELF_EOF_RECORD is 40 bytes");

// The EOF record's fixed sizes and markers are as the format has them.
bool EofIsSound(const EofRecord& eof);

// Checks the fixed part of a record found at `offset` of a log whose records
// end at `end`: sizes, signature, and that the length is repeated at its end
// (`trailing`). True when it is a sound record.
bool RecordLooksWhole(const EVENTLOGRECORD& record, DWORD trailing, uint64_t offset, uint64_t end);

// The header of an empty log, and the EOF record that goes with a header.
LogHeader EmptyHeader();
EofRecord MakeEof(const LogHeader& header);

// A bit of the header's Flags that only a replaced file carries: a clear
// sets it in the old file (then unlinked, so no other reader of the format
// sees it) before the new file takes its name. A reader that keeps the
// header it last checked sees the change without asking for the path.
constexpr DWORD kReplacedFlag = 0x80000000u;

// The bytes of a log's file as the reads below take them: by pread from
// the descriptor, or from a mapping of the file of which the first
// `mappedSize` bytes are known to exist (a mapping is read without a
// system call; nothing past mappedSize is ever touched).
struct FileView {
  FileView(int file) : fd(file) {}  // NOLINT: a descriptor is a view
  FileView(int file, const uint8_t* mapping, uint64_t size)
      : fd(file), map(mapping), mappedSize(size) {}
  // Exactly `size` bytes at `offset`; false when they are not all there.
  bool Read(void* buffer, size_t size, uint64_t offset) const;

  int fd;
  const uint8_t* map = nullptr;
  uint64_t mappedSize = 0;
};

// Reads and checks the header and the EOF record (lock held by the caller).
// ERROR_SUCCESS or ERROR_EVENTLOG_FILE_CORRUPT. Record bytes where the EOF
// record should be are a writer that died mid-append: the header is taken
// as it is, or one record on when that record and its EOF were written whole.
DWORD ReadHeader(const FileView& file, LogHeader* header);

// Reads the fixed part of the record at `offset` and checks its length and
// signature against the header (lock held by the caller). ReadRecordHead
// also checks that the length is repeated at the record's end.
// ERROR_SUCCESS or ERROR_EVENTLOG_FILE_CORRUPT.
DWORD ReadRecordFixed(const FileView& file, const LogHeader& header, uint64_t offset,
                      EVENTLOGRECORD* record);
DWORD ReadRecordHead(const FileView& file, const LogHeader& header, uint64_t offset,
                     EVENTLOGRECORD* record);

// Exactly `size` bytes; false on a short read or an error.
bool ReadAt(const FileView& file, void* buffer, size_t size, uint64_t offset);

// Finds the offset of record `number` (Oldest <= number < Current), walking
// from the nearest of the start, a known position, and the end.
DWORD LocateRecord(const FileView& file, const LogHeader& header, DWORD number, DWORD knownNumber,
                   uint64_t knownOffset, uint64_t* offset);

}  // namespace evt
}  // namespace pal
