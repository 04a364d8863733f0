// A decoded record as the reader hands it on, for the tests that feed the
// rule directly on either build.
#pragma once

#include <cstdint>

#include "abnormal_access/common/eventRecordDecoder.h"
#include "abnormal_access/common/wideString.h"

// A failed logon (or another event) from `address` for `user`, written at
// the moment it happened.
inline EventLogEntry MakeEntry(int32_t eventId, int64_t time, const WString& address,
                               const WString& user) {
  EventLogEntry entry;
  entry.eventId = eventId;
  entry.timeGenerated = time;
  entry.timeWritten = time;
  entry.ipAddress = address;
  entry.userName = user;
  return entry;
}
