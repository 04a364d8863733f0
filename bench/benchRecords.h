// The Security records the benchmarks append to the emulated event log, as
// the auditing source writes them on the test machine.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "pal/sim/sim.h"
#include "pal/win32.h"

namespace benchrecords {

constexpr DWORD kFirstEventTime = 1700000000;
constexpr size_t kAddressString = 19;

// One audit-failure record of the auditing source at `time`.
inline pal::sim::EventRecordSpec AuditRecord(DWORD eventId, std::vector<std::u16string> strings,
                                             DWORD time = kFirstEventTime) {
  pal::sim::EventRecordSpec record;
  record.eventId = eventId;
  record.eventType = EVENTLOG_AUDIT_FAILURE;
  record.sourceName = u"Microsoft-Windows-Security-Auditing";
  record.computerName = u"DESKTOP-M5SN04R";
  record.strings = std::move(strings);
  record.timeGenerated = record.timeWritten = time;
  return record;
}

// The 21 insertion strings of a network logon failure, in the published
// order (about 440 bytes as a record).
inline std::vector<std::u16string> FailedLogonStrings() {
  return {u"S-1-0-0",   u"-",          u"-",          u"0x0",          u"S-1-0-0",
          u"administrator", u"WORKGROUP", u"0xc000006d", u"%%2313",   u"0xc000006a",
          u"3",         u"NtLmSsp ",   u"NTLM",       u"WIN-ATTACKER", u"-",
          u"-",         u"0",          u"0x0",        u"-",            u"203.0.113.45",
          u"51234"};
}

// The n-th failure of a stream: from one of 250 sources in turn, a second
// after the one before.
inline pal::sim::EventRecordSpec FailedLogonNumber(size_t n) {
  std::vector<std::u16string> strings = FailedLogonStrings();
  const std::string address = "203.0.113." + std::to_string(n % 250);
  strings[kAddressString].assign(address.begin(), address.end());
  return AuditRecord(4625, std::move(strings), kFirstEventTime + static_cast<DWORD>(n));
}

}  // namespace benchrecords
