// The classic event-log API, declared from the public Win32 documentation.
#pragma once

#include "pal/posix/base/base.h"

// ReadEventLogW flags: exactly one of SEQUENTIAL/SEEK and one direction.
#define EVENTLOG_SEQUENTIAL_READ 0x0001u
#define EVENTLOG_SEEK_READ 0x0002u
#define EVENTLOG_FORWARDS_READ 0x0004u
#define EVENTLOG_BACKWARDS_READ 0x0008u

// EventType values.
#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
#define EVENTLOG_AUDIT_SUCCESS 0x0008u
#define EVENTLOG_AUDIT_FAILURE 0x0010u

// One record as ReadEventLogW hands it out and as the .evt file stores it.
// Followed by: SourceName and ComputerName (zero-terminated UTF-16), padding,
// UserSid at UserSidOffset, the NumStrings zero-terminated insertion strings
// at StringOffset, the data at DataOffset, padding to a DWORD boundary, and
// the record's Length repeated in its last DWORD. Offsets count from the
// start of the record; times are seconds since 1970-01-01 UTC.
struct EVENTLOGRECORD {
  DWORD Length;
  DWORD Reserved;  // "LfLe"
  DWORD RecordNumber;
  DWORD TimeGenerated;
  DWORD TimeWritten;
  DWORD EventID;
  WORD EventType;
  WORD NumStrings;
  WORD EventCategory;
  WORD ReservedFlags;
  DWORD ClosingRecordNumber;
  DWORD StringOffset;
  DWORD UserSidLength;
  DWORD UserSidOffset;
  DWORD DataLength;
  DWORD DataOffset;
};
typedef EVENTLOGRECORD* PEVENTLOGRECORD;
static_assert(sizeof(EVENTLOGRECORD) == 56, "EVENTLOGRECORD is 56 bytes on Windows");

#define ELF_LOG_SIGNATURE 0x654c664cu  // "LfLe"

// OpenEventLogW: a handle to the named log on the local machine
// (lpUNCServerName NULL or empty; otherwise NULL with ERROR_NOT_SUPPORTED).
// The log's file is created empty when missing; a damaged file still opens
// (its reads report the damage). The handle reads from the oldest record.
// NULL with ERROR_INVALID_PARAMETER for a NULL name or one that cannot be a
// file name.
PAL_API HANDLE OpenEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);

// CloseEventLog: FALSE with ERROR_INVALID_HANDLE for a handle that is not an
// open event log.
PAL_API BOOL CloseEventLog(HANDLE hEventLog);

// GetOldestEventLogRecord: the number of the oldest record (0 for an empty
// log). GetNumberOfEventLogRecords: how many records the log holds. Both
// describe the log as it is now, also after a clear since the handle was
// opened. FALSE with ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (NULL
// out) or ERROR_EVENTLOG_FILE_CORRUPT.
PAL_API BOOL GetOldestEventLogRecord(HANDLE hEventLog, PDWORD OldestRecord);
PAL_API BOOL GetNumberOfEventLogRecords(HANDLE hEventLog, PDWORD NumberOfRecords);

// ReadEventLogW: reads whole records into lpBuffer, as many as fit.
// EVENTLOG_SEQUENTIAL_READ continues after the last record read;
// EVENTLOG_SEEK_READ starts at record number dwRecordOffset. Errors:
// ERROR_INSUFFICIENT_BUFFER (the next record does not fit; its size in
// *pnMinNumberOfBytesNeeded), ERROR_HANDLE_EOF (no more records),
// ERROR_INVALID_PARAMETER (bad flags, NULL out-parameters, or a seek to a
// record that is not in the log), ERROR_INVALID_HANDLE,
// ERROR_EVENTLOG_FILE_CHANGED, ERROR_EVENTLOG_FILE_CORRUPT.
// Only forwards reads are supported by the emulation (ERROR_NOT_SUPPORTED).
PAL_API BOOL ReadEventLogW(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset,
                           LPVOID lpBuffer, DWORD nNumberOfBytesToRead, DWORD* pnBytesRead,
                           DWORD* pnMinNumberOfBytesNeeded);

// NotifyChangeEventLog: from now on hEvent is pulsed whenever the log is
// written (by any process) while the log handle stays open: waiting threads
// are released, and a write while nobody waits is not remembered.
// FALSE with ERROR_INVALID_HANDLE for a bad log or event handle.
PAL_API BOOL NotifyChangeEventLog(HANDLE hEventLog, HANDLE hEvent);

// ClearEventLogW: empties the log (a new file, numbering from 1); the reads
// of other handles opened before then fail with ERROR_EVENTLOG_FILE_CHANGED,
// while the clearing handle reads the new log from its start. Backups are
// not supported: lpBackupFileName must be NULL (else ERROR_NOT_SUPPORTED).
PAL_API BOOL ClearEventLogW(HANDLE hEventLog, LPCWSTR lpBackupFileName);
