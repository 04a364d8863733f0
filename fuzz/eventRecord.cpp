// The record decoder on arbitrary bytes: any buffer of any length, as a
// damaged log or a lying Length would hand it over.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "abnormal_access/common/eventLogHandle.h"
#include "fuzz/fuzzRoot.h"

namespace {

constexpr size_t kFixedPartSize = 56;
constexpr size_t kNumStringsAt = 26;
constexpr int32_t kAcceptedEvents[] = {4624, 4625, 4634};

uint32_t LengthField(const BYTE* record) {
  uint32_t length = 0;
  std::memcpy(&length, record, sizeof(length));
  return length;
}

uint16_t NumStrings(const BYTE* record) {
  uint16_t count = 0;
  std::memcpy(&count, record + kNumStringsAt, sizeof(count));
  return count;
}

bool IsAcceptedEvent(int32_t eventId) {
  for (int32_t accepted : kAcceptedEvents) {
    if (eventId == accepted) return true;
  }
  return false;
}

// What an accepted record promises: its names lie inside its Length, and an
// event other than the three logon events carries no strings.
void CheckAccepted(const BYTE* record, const EventLogEntry& entry) {
  const size_t length = LengthField(record);
  const size_t namesEnd =
      kFixedPartSize + (entry.sourceName.size() + entry.computerName.size() + 2) * sizeof(WCHAR);
  fuzz::Require(namesEnd <= length, "accepted names end inside Length");
  fuzz::Require(IsAcceptedEvent(entry.eventId) || NumStrings(record) == 0,
                "only logon events with strings are accepted");
  const size_t keptUnits = entry.userName.size() + entry.ipAddress.size() + entry.logonId.size();
  fuzz::Require(keptUnits * sizeof(WCHAR) <= length, "kept strings fit the record");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Records can start at any byte: decode from an odd address, in a buffer
  // that ends exactly where the input does, so a read past it is reported.
  std::vector<BYTE> buffer(size + 1);
  if (size != 0) std::memcpy(buffer.data() + 1, data, size);
  const BYTE* record = buffer.data() + 1;

  EventLogEntry entry;
  const bool accepted = eventLogHandle::ParseEventLog(record, size, entry);
  if (accepted) CheckAccepted(record, entry);

  // The service's form trusts Length: only offered a record it covers.
  if (size >= sizeof(uint32_t) && LengthField(record) <= size) {
    EventLogEntry trusted;
    fuzz::Require(eventLogHandle::ParseEventLog(record, trusted) == accepted,
                  "both forms agree when Length fits the buffer");
  }
  return 0;
}
