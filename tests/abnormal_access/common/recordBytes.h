// EVENTLOGRECORD bytes built in memory, laid out as the event-log service
// hands them out, and patched afterwards to make records that lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "abnormal_access/common/wideString.h"
#include "pal/win32.h"

using RecordBytes = std::vector<BYTE>;

struct RecordFields {
  DWORD recordNumber = 1;
  DWORD timeGenerated = 1700000000;
  DWORD timeWritten = 1700000001;
  DWORD eventId = 4625;
  WORD eventType = EVENTLOG_AUDIT_FAILURE;
  WString sourceName = W("Microsoft-Windows-Security-Auditing");
  WString computerName = W("HOST-1");
  std::vector<WString> strings;
};

// "LfLe", the Reserved field of every record.
constexpr DWORD kRecordSignature = 0x654c664c;

// Byte offsets of the header fields the tests patch.
constexpr size_t kLengthField = 0;
constexpr size_t kNumStringsField = 26;
constexpr size_t kStringOffsetField = 36;

// Header, the two names, padding, the insertion strings, padding to a DWORD
// and the Length repeated at the end, as the classic format stores them.
RecordBytes BuildRecord(const RecordFields& fields);

DWORD ReadDword(const RecordBytes& record, size_t offset);
void PatchDword(RecordBytes& record, size_t offset, DWORD value);

// W("s0"), W("s1"), ...: the index is the text, so a wrong index shows.
std::vector<WString> NumberedStrings(size_t count);

