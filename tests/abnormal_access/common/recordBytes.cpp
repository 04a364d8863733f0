/*
 * Builds event-log records as byte vectors and reads or overwrites single DWORDs in them.
 * BuildRecord first appends the texts behind a zeroed header, because the offsets and the total
 * length are known only afterwards, and then copies the finished header to the front. ReadDword
 * and PatchDword do no range check, so the four bytes at the offset must lie inside the record.
 */
#include "tests/abnormal_access/common/recordBytes.h"

#include <cstring>

#include "pal/utf16.h"

namespace {

constexpr size_t kHeaderSize = 56;

void AppendText(RecordBytes& record, const WString& text) {
  const size_t at = record.size();
  // The extra character is the zero terminator, so an empty text still takes one WCHAR.
  record.resize(at + (text.size() + 1) * sizeof(WCHAR), 0);
  if (!text.empty()) std::memcpy(record.data() + at, text.data(), text.size() * sizeof(WCHAR));
}

// Rounds the size up to a multiple of four: 58 becomes 60, and 60 stays 60.
void PadToDword(RecordBytes& record) { record.resize((record.size() + 3) & ~size_t{3}, 0); }

}  // namespace

DWORD ReadDword(const RecordBytes& record, size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, record.data() + offset, sizeof(value));
  return value;
}

void PatchDword(RecordBytes& record, size_t offset, DWORD value) {
  // The copy works at unaligned offsets such as kNumStringsField (26). Four bytes written there
  // also cover the WORD after NumStrings, EventCategory.
  std::memcpy(record.data() + offset, &value, sizeof(value));
}

RecordBytes BuildRecord(const RecordFields& fields) {
  RecordBytes record(kHeaderSize, 0);
  AppendText(record, fields.sourceName);
  AppendText(record, fields.computerName);
  PadToDword(record);
  const DWORD stringOffset = static_cast<DWORD>(record.size());
  for (const WString& text : fields.strings) AppendText(record, text);
  PadToDword(record);
  // Room for the trailing length is added before the size is taken, so Length counts it too.
  record.resize(record.size() + sizeof(DWORD), 0);
  const DWORD length = static_cast<DWORD>(record.size());

  EVENTLOGRECORD header{};
  header.Length = length;
  header.Reserved = kRecordSignature;
  header.RecordNumber = fields.recordNumber;
  header.TimeGenerated = fields.timeGenerated;
  header.TimeWritten = fields.timeWritten;
  header.EventID = fields.eventId;
  header.EventType = fields.eventType;
  header.NumStrings = static_cast<WORD>(fields.strings.size());
  header.StringOffset = stringOffset;
  // The SID and data lengths stay 0, so these two offsets mark empty areas.
  header.UserSidOffset = stringOffset;
  header.DataOffset = stringOffset;
  std::memcpy(record.data(), &header, sizeof(header));
  PatchDword(record, length - sizeof(DWORD), length);
  return record;
}

std::vector<WString> NumberedStrings(size_t count) {
  std::vector<WString> strings;
  for (size_t i = 0; i < count; ++i) strings.push_back(pal::Utf16Of("s" + std::to_string(i)));
  return strings;
}

