/*
 * Builds and checks the pieces of a .evt file: header, closing EOF record and event records. Reads
 * go through FileView, which serves them from a mapping or from the descriptor. ReadHeader has to
 * come first, because the record functions take their bounds from the header it has checked.
 * Offsets are 64-bit, so adding a 32-bit length read from the file cannot wrap, and a failed check
 * is reported as ERROR_EVENTLOG_FILE_CORRUPT.
 */
#include "pal/posix/eventlog/evtFormat.h"

#include <cstring>

#include "pal/posix/base/descriptor.h"
#include "pal/posix/eventlog/tornAppend.h"

namespace pal {
namespace evt {
namespace {

constexpr DWORD kEofOne = 0x11111111u;
constexpr DWORD kEofTwo = 0x22222222u;
constexpr DWORD kEofThree = 0x33333333u;
constexpr DWORD kEofFour = 0x44444444u;
constexpr DWORD kFirstRecordNumber = 1;

// Oldest is 0 exactly when the log is empty: a header naming an oldest
// record while its numbers leave room for none is damage, not an empty log.
bool HeaderIsSound(const LogHeader& h) {
  // With an oldest record named, current must be greater: oldest 3 with current 3 would be a log
  // of no records and is refused. EndOffset not lying below StartOffset keeps later subtractions
  // from wrapping.
  return h.HeaderSize == kHeaderSize && h.EndHeaderSize == kHeaderSize &&
         h.Signature == ELF_LOG_SIGNATURE && h.StartOffset >= kHeaderSize &&
         h.EndOffset >= h.StartOffset &&
         (h.OldestRecordNumber == 0 ? h.EndOffset == h.StartOffset
                                    : h.CurrentRecordNumber > h.OldestRecordNumber);
}

}  // namespace

EofRecord MakeEof(const LogHeader& header) {
  return EofRecord{kEofSize,
                   kEofOne,
                   kEofTwo,
                   kEofThree,
                   kEofFour,
                   header.StartOffset,
                   header.EndOffset,
                   header.CurrentRecordNumber,
                   header.OldestRecordNumber,
                   kEofSize};
}

// Both offsets point just behind the header and the oldest number is 0, which is the empty form
// HeaderIsSound accepts.
LogHeader EmptyHeader() {
  return LogHeader{kHeaderSize, ELF_LOG_SIGNATURE, 1, 1, kHeaderSize, kHeaderSize,
                   kFirstRecordNumber, 0, kMaxLogSize, 0, 0, kHeaderSize};
}

// Compares just the sizes and the four marker values; the offsets and numbers in the EOF record
// are not matched with the header.
bool EofIsSound(const EofRecord& e) {
  return e.RecordSizeBeginning == kEofSize && e.RecordSizeEnd == kEofSize && e.One == kEofOne &&
         e.Two == kEofTwo && e.Three == kEofThree && e.Four == kEofFour;
}

bool RecordLooksWhole(const EVENTLOGRECORD& r, DWORD trailing, uint64_t offset, uint64_t end) {
  return r.Length >= kMinRecordSize && offset + r.Length <= end && r.Reserved == ELF_LOG_SIGNATURE &&
         trailing == r.Length;
}

bool FileView::Read(void* buffer, size_t size, uint64_t offset) const {
  if (map == nullptr) return ReadAllAt(fd, buffer, size, offset);
  // Written as a subtraction so that a huge size cannot overflow: with 100 bytes mapped, offset 90
  // and size 20, 20 > 10 fails.
  if (offset > mappedSize || size > mappedSize - offset) return false;
  if (size != 0) std::memcpy(buffer, map + offset, size);
  return true;
}

DWORD ReadHeader(const FileView& file, LogHeader* header) {
  EofRecord eof{};
  // The order matters: EndOffset is used to find the EOF record only after the header has been
  // read and found sound.
  if (!file.Read(header, sizeof(*header), 0) || !HeaderIsSound(*header) ||
      !file.Read(&eof, sizeof(eof), header->EndOffset)) {
    return ERROR_EVENTLOG_FILE_CORRUPT;
  }
  // A readable but unsound EOF record is not treated as corruption: AdoptTornAppend gets the
  // header to adjust, and the call still succeeds.
  if (!EofIsSound(eof)) AdoptTornAppend(file, header);
  return ERROR_SUCCESS;
}

// Checks a record without reading its trailing length, which spares LocateRecord a second read per
// step. ReadRecordHead adds that check.
DWORD ReadRecordFixed(const FileView& file, const LogHeader& header, uint64_t offset,
                      EVENTLOGRECORD* record) {
  if (offset < header.StartOffset || offset + kMinRecordSize > header.EndOffset ||
      !file.Read(record, sizeof(*record), offset) || record->Length < kMinRecordSize ||
      offset + record->Length > header.EndOffset || record->Reserved != ELF_LOG_SIGNATURE) {
    return ERROR_EVENTLOG_FILE_CORRUPT;
  }
  return ERROR_SUCCESS;
}

DWORD ReadRecordHead(const FileView& file, const LogHeader& header, uint64_t offset,
                     EVENTLOGRECORD* record) {
  DWORD trailing = 0;
  if (ReadRecordFixed(file, header, offset, record) != ERROR_SUCCESS ||
      !file.Read(&trailing, sizeof(trailing), offset + record->Length - sizeof(DWORD)) ||
      !RecordLooksWhole(*record, trailing, offset, header.EndOffset)) {
    return ERROR_EVENTLOG_FILE_CORRUPT;
  }
  return ERROR_SUCCESS;
}

bool ReadAt(const FileView& file, void* buffer, size_t size, uint64_t offset) {
  return file.Read(buffer, size, offset);
}

// Finds a record's offset by walking from the nearest of three places: the oldest record, a known
// record at or before it, or the end. `number` must lie between the oldest and current numbers, or
// the unsigned distances wrap, and knownOffset must belong to knownNumber, as it is not checked
// against it. With oldest 10, current 110 and known 45, number 50 takes 5 steps forwards from 45,
// while 105 takes 5 backwards from the end.
DWORD LocateRecord(const FileView& file, const LogHeader& header, DWORD number, DWORD knownNumber,
                   uint64_t knownOffset, uint64_t* offset) {
  DWORD fromStart = number - header.OldestRecordNumber;
  DWORD fromEnd = header.CurrentRecordNumber - number;
  bool knownUsable = knownNumber >= header.OldestRecordNumber && knownNumber <= number;
  DWORD at = header.OldestRecordNumber;
  uint64_t pos = header.StartOffset;
  if (knownUsable && number - knownNumber < fromStart) {
    at = knownNumber;
    pos = knownOffset;
  }
  if (fromEnd < number - at) {
    // Backwards: every record ends with its own length.
    pos = header.EndOffset;
    for (DWORD n = header.CurrentRecordNumber; n > number; --n) {
      DWORD length = 0;
      // Tested before the subtraction, so `pos` cannot fall below StartOffset whatever length the
      // file holds.
      if (pos < header.StartOffset + kMinRecordSize ||
          !file.Read(&length, sizeof(length), pos - sizeof(DWORD)) || length < kMinRecordSize ||
          length > pos - header.StartOffset) {
        return ERROR_EVENTLOG_FILE_CORRUPT;
      }
      pos -= length;
    }
    *offset = pos;
    return ERROR_SUCCESS;
  }
  for (; at < number; ++at) {
    EVENTLOGRECORD record{};
    DWORD error = ReadRecordFixed(file, header, pos, &record);
    if (error != ERROR_SUCCESS) return error;
    pos += record.Length;
  }
  *offset = pos;
  return ERROR_SUCCESS;
}

}  // namespace evt
}  // namespace pal
