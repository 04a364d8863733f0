#include "tools/winsim/logonEvents.h"

#include <vector>

#include "pal/utf16.h"
#include "tools/winsim/options.h"

namespace winsim {
namespace {

constexpr WORD kCategoryLogon = 12544;   // the task "Logon"
constexpr WORD kCategoryLogoff = 12545;  // the task "Logoff"
constexpr char16_t kSource[] = u"Microsoft-Windows-Security-Auditing";
constexpr char kNullSid[] = "S-1-0-0";
constexpr char kSystemSid[] = "S-1-5-18";
constexpr char kTargetSid[] = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr char kNullGuid[] = "{00000000-0000-0000-0000-000000000000}";

pal::sim::EventRecordSpec Record(DWORD eventId, WORD type, WORD category,
                                 const LogonDetails& details,
                                 const std::vector<std::string>& strings) {
  pal::sim::EventRecordSpec record;
  record.eventId = eventId;
  record.eventType = type;
  record.category = category;
  record.sourceName = kSource;
  record.computerName = pal::Utf16Of(details.computer);
  record.timeGenerated = details.time;
  record.timeWritten = details.time;
  for (const auto& s : strings) record.strings.push_back(pal::Utf16Of(s));
  return record;
}

}  // namespace

pal::sim::EventRecordSpec LogonFailureRecord(const LogonDetails& d) {
  std::vector<std::string> strings = {
      kNullSid,        // SubjectUserSid
      "-",             // SubjectUserName
      "-",             // SubjectDomainName
      "0x0",           // SubjectLogonId
      kNullSid,        // TargetUserSid
      d.user,          // TargetUserName
      d.domain,        // TargetDomainName
      "0xc000006d",    // Status: STATUS_LOGON_FAILURE
      "%%2313",        // FailureReason: unknown user name or bad password
      "0xc000006a",    // SubStatus: wrong password
      d.logonType,     // LogonType
      "NtLmSsp ",      // LogonProcessName (padded as Windows writes it)
      "NTLM",          // AuthenticationPackageName
      d.workstation,   // WorkstationName
      "-",             // TransmittedServices
      "-",             // LmPackageName
      "0",             // KeyLength
      "0x0",           // ProcessId
      "-",             // ProcessName
      d.ip,            // IpAddress
      d.port,          // IpPort
  };
  return Record(kEventLogonFailure, EVENTLOG_AUDIT_FAILURE, kCategoryLogon, d, strings);
}

pal::sim::EventRecordSpec LogonSuccessRecord(const LogonDetails& d) {
  std::vector<std::string> strings = {
      kSystemSid,          // SubjectUserSid
      d.computer + "$",    // SubjectUserName
      "WORKGROUP",         // SubjectDomainName
      "0x3e7",             // SubjectLogonId
      kTargetSid,          // TargetUserSid
      d.user,              // TargetUserName
      d.domain,            // TargetDomainName
      d.logonId,           // TargetLogonId
      d.logonType,         // LogonType
      "NtLmSsp ",          // LogonProcessName
      "NTLM",              // AuthenticationPackageName
      d.workstation,       // WorkstationName
      kNullGuid,           // LogonGuid
      "-",                 // TransmittedServices
      "NTLM V2",           // LmPackageName
      "128",               // KeyLength
      "0x0",               // ProcessId
      "-",                 // ProcessName
      d.ip,                // IpAddress
      d.port,              // IpPort
      "%%1833",            // ImpersonationLevel: impersonation
      "-",                 // RestrictedAdminMode
      "-",                 // TargetOutboundUserName
      "-",                 // TargetOutboundDomainName
      "%%1843",            // VirtualAccount: no
      "0x0",               // TargetLinkedLogonId
      "%%1842",            // ElevatedToken: yes
  };
  return Record(kEventLogonSuccess, EVENTLOG_AUDIT_SUCCESS, kCategoryLogon, d, strings);
}

pal::sim::EventRecordSpec LogoffRecord(const LogonDetails& d) {
  std::vector<std::string> strings = {
      kTargetSid,   // TargetUserSid
      d.user,       // TargetUserName
      d.domain,     // TargetDomainName
      d.logonId,    // TargetLogonId
      d.logonType,  // LogonType
  };
  return Record(kEventLogoff, EVENTLOG_AUDIT_SUCCESS, kCategoryLogoff, d, strings);
}

}  // namespace winsim
