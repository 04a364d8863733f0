// Decodes one classic event-log record (EVENTLOGRECORD) from a byte buffer
// into an EventLogEntry: no log, handle or system call involved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abnormal_access/common/wideString.h"
#include "pal/win32.h"

// The fixed part of a record, before SourceName; every record is larger.
inline constexpr size_t kEventLogRecordHeaderSize = 56;

// One decoded event-log record. The 27 event-data slots are the named data
// fields of the 4624 event, in that event's order; only userName, logonId and
// ipAddress are ever filled.
struct EventLogEntry {
  WString sourceName;
  WString computerName;
  int64_t timeGenerated = 0;
  int64_t timeWritten = 0;
  uint32_t recordNumber = 0;
  int32_t eventId = 0;
  uint16_t eventType = 0;

  WString subjectUserSid;             // 0
  WString subjectUserName;            // 1
  WString subjectDomainName;          // 2
  WString subjectLogonId;             // 3
  WString targetUserSid;              // 4
  WString userName;                   // 5
  WString targetDomainName;           // 6
  WString logonId;                    // 7
  int32_t logonType = 0;              // 8, never filled
  WString logonProcessName;           // 9
  WString authenticationPackageName;  // 10
  WString workstationName;            // 11
  WString logonGuid;                  // 12
  WString transmittedServices;        // 13
  WString lmPackageName;              // 14
  WString keyLength;                  // 15
  WString processId;                  // 16
  WString processName;                // 17
  WString ipAddress;                  // 18
  WString ipPort;                     // 19
  WString impersonationLevel;         // 20
  WString restrictedAdminMode;        // 21
  WString targetOutboundUserName;     // 22
  WString targetOutboundDomainName;   // 23
  WString virtualAccount;             // 24
  WString targetLinkedLogonId;        // 25
  WString elevatedToken;              // 26
};

// Decodes one record of `length` buffer bytes; true: hand the entry on.
// A record whose offsets or strings do not fit its Length and the buffer
// is refused (false, with a log line).
bool ParseEventLog(const BYTE* record, size_t length, EventLogEntry& entry);
// For a record the service delivered whole: its own Length is the buffer.
bool ParseEventLog(const BYTE* record, EventLogEntry& entry);
