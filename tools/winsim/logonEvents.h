// Security-log records shaped like the ones Windows writes for logons:
// insertion strings in the published order of each event's data fields.
#pragma once

#include <string>

#include "pal/sim/sim.h"

namespace winsim {

constexpr DWORD kEventLogonSuccess = 4624;
constexpr DWORD kEventLogonFailure = 4625;
constexpr DWORD kEventLogoff = 4634;
constexpr size_t kLogonSuccessStrings = 27;
constexpr size_t kLogonFailureStrings = 21;
constexpr size_t kLogoffStrings = 5;

struct LogonDetails {
  std::string user;
  std::string ip;
  std::string port = "0";
  std::string domain = ".";
  std::string workstation = "-";
  std::string computer;  // the machine that writes the record
  std::string logonId = "0x0";
  std::string logonType = "3";  // network
  DWORD time = 0;
};

pal::sim::EventRecordSpec LogonFailureRecord(const LogonDetails& details);  // 4625
pal::sim::EventRecordSpec LogonSuccessRecord(const LogonDetails& details);  // 4624
pal::sim::EventRecordSpec LogoffRecord(const LogonDetails& details);        // 4634

}  // namespace winsim
