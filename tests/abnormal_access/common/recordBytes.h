// EVENTLOGRECORD bytes built in memory, laid out as the event-log service
// hands them out, and patched afterwards to make records that lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pal/win32.h"

using RecordBytes = std::vector<BYTE>;

struct RecordFields {
  DWORD recordNumber = 1;
  DWORD timeGenerated = 1700000000;
  DWORD timeWritten = 1700000001;
  DWORD eventId = 4625;
  WORD eventType = EVENTLOG_AUDIT_FAILURE;
  std::u16string sourceName = u"Microsoft-Windows-Security-Auditing";
  std::u16string computerName = u"HOST-1";
  std::vector<std::u16string> strings;
};

// Byte offsets of the header fields the tests patch.
constexpr size_t kLengthField = 0;
constexpr size_t kNumStringsField = 26;
constexpr size_t kStringOffsetField = 36;

// Header, the two names, padding, the insertion strings, padding to a DWORD
// and the Length repeated at the end, as the classic format stores them.
RecordBytes BuildRecord(const RecordFields& fields);

DWORD ReadDword(const RecordBytes& record, size_t offset);
void PatchDword(RecordBytes& record, size_t offset, DWORD value);

// u"s0", u"s1", ...: the index is the text, so a wrong index shows.
std::vector<std::u16string> NumberedStrings(size_t count);

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
