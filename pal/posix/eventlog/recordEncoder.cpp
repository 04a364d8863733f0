/*
 * Lays one event out as EVENTLOGRECORD bytes: header, the two names, SID, strings, data, padding
 * and the length once more. All offsets are worked out first and the pieces are then copied in
 * that same order, so a change to one half needs the same change in the other. EncodeRecord starts
 * from an empty vector, which a refused record leaves empty.
 */
#include "pal/posix/eventlog/recordEncoder.h"

#include <cstring>

#include "pal/posix/eventlog/evtFormat.h"

namespace pal {
namespace evt {
namespace {

// Rounds up to a multiple of 4: 57 becomes 60, and 60 stays 60.
size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

}  // namespace

bool EncodeRecordInto(const RecordFields& f, std::vector<uint8_t>* out) {
  auto unitsBytes = [](const std::u16string& s) { return (s.size() + 1) * sizeof(char16_t); };
  size_t sidOffset = Align4(kRecordHeaderSize + unitsBytes(f.sourceName) + unitsBytes(f.computerName));
  size_t stringOffset = sidOffset + f.userSid.size();
  size_t dataOffset = stringOffset;
  for (const auto& s : f.strings) dataOffset += unitsBytes(s);
  // Padding comes before the closing length: data ending at 101 gives 104 + 4 = 108.
  size_t length = Align4(dataOffset + f.data.size()) + sizeof(DWORD);
  if (length > kMaxRecordSize || f.strings.size() > 0xFFFF) return false;

  const size_t base = out->size();
  // The zero fill supplies the padding bytes, which no later copy writes.
  out->resize(base + length, 0);
  uint8_t* bytes = out->data() + base;
  EVENTLOGRECORD head{};
  head.Length = static_cast<DWORD>(length);
  head.Reserved = ELF_LOG_SIGNATURE;
  head.TimeGenerated = f.timeGenerated;
  head.TimeWritten = f.timeWritten;
  head.EventID = f.eventId;
  head.EventType = f.eventType;
  head.NumStrings = static_cast<WORD>(f.strings.size());
  head.EventCategory = f.category;
  head.StringOffset = static_cast<DWORD>(stringOffset);
  head.UserSidLength = static_cast<DWORD>(f.userSid.size());
  head.UserSidOffset = static_cast<DWORD>(sidOffset);
  head.DataLength = static_cast<DWORD>(f.data.size());
  head.DataOffset = static_cast<DWORD>(dataOffset);
  std::memcpy(bytes, &head, sizeof(head));

  size_t at = kRecordHeaderSize;
  auto put = [&](const void* from, size_t size) {
    if (size) std::memcpy(bytes + at, from, size);
    at += size;
  };
  auto putString = [&](const std::u16string& s) { put(s.c_str(), unitsBytes(s)); };
  putString(f.sourceName);
  putString(f.computerName);
  // Skips the alignment gap after the names, so the SID lands where UserSidOffset says.
  at = sidOffset;
  put(f.userSid.data(), f.userSid.size());
  for (const auto& s : f.strings) putString(s);
  put(f.data.data(), f.data.size());
  std::memcpy(bytes + length - sizeof(DWORD), &head.Length, sizeof(DWORD));
  return true;
}

std::vector<uint8_t> EncodeRecord(const RecordFields& f) {
  std::vector<uint8_t> bytes;
  EncodeRecordInto(f, &bytes);
  return bytes;
}

}  // namespace evt
}  // namespace pal
