/*
 * Moves a log header forward by one record when a complete record and a matching EOF record stand
 * at its EndOffset, and otherwise leaves it alone.
 */
#include "pal/posix/eventlog/tornAppend.h"

namespace pal {
namespace evt {

void AdoptTornAppend(const FileView& file, LogHeader* header) {
  const uint64_t at = header->EndOffset;
  EVENTLOGRECORD record{};
  DWORD trailing = 0;
  EofRecord eof{};
  // Length is bounded before it places the later reads, and the 64-bit sum cannot wrap before it
  // meets the 32-bit limit.
  if (!file.Read(&record, sizeof(record), at) || record.Length < kMinRecordSize ||
      record.Length > kMaxRecordSize || at + record.Length + kEofSize > 0xFFFFFFFFu ||
      !file.Read(&trailing, sizeof(trailing), at + record.Length - sizeof(DWORD)) ||
      !RecordLooksWhole(record, trailing, at, at + record.Length) ||
      record.RecordNumber != header->CurrentRecordNumber || record.RecordNumber == 0xFFFFFFFFu ||
      !file.Read(&eof, sizeof(eof), at + record.Length) || !EofIsSound(eof) ||
      eof.EndRecord != at + record.Length || eof.CurrentRecordNumber != record.RecordNumber + 1) {
    return;
  }
  header->EndOffset = static_cast<DWORD>(at + record.Length);
  header->CurrentRecordNumber = record.RecordNumber + 1;
  if (header->OldestRecordNumber == 0) header->OldestRecordNumber = record.RecordNumber;
}

}  // namespace evt
}  // namespace pal
