// The encoder of event-log records: RecordFields to the EVENTLOGRECORD bytes
// the .evt file stores and ReadEventLogW hands out. Internal to pal/.
#pragma once

#include <cstdint>
#include <vector>

#include "pal/posix/eventlog/recordFields.h"

namespace pal {
namespace evt {

// The EVENTLOGRECORD bytes, record number 0, trailing length included.
// Empty when the record would exceed kMaxRecordSize.
std::vector<uint8_t> EncodeRecord(const RecordFields& fields);

// The same bytes added at the end of *out; false, *out unchanged, when the
// record would exceed kMaxRecordSize.
bool EncodeRecordInto(const RecordFields& fields, std::vector<uint8_t>* out);

}  // namespace evt
}  // namespace pal
