// One event-log record as a writer gives it: what the encoder lays out as
// an EVENTLOGRECORD. Internal to pal/ (pal/sim/sim.h shows it to tests and
// tools as sim::EventRecordSpec).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pal/posix/base/base.h"

namespace pal {
namespace evt {

// RecordNumber and Length are assigned by the writer.
struct RecordFields {
  DWORD eventId = 0;  // full 32 bits, qualifiers included
  WORD eventType = 0;  // EVENTLOG_AUDIT_FAILURE etc.
  WORD category = 0;
  std::u16string sourceName;
  std::u16string computerName;
  std::vector<std::u16string> strings;
  DWORD timeGenerated = 0;  // seconds since 1970, UTC
  DWORD timeWritten = 0;
  std::vector<uint8_t> userSid;  // empty: no SID
  std::vector<uint8_t> data;     // empty: no data
};

}  // namespace evt
}  // namespace pal
