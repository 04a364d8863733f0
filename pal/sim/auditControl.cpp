// The audit-policy section of the control API: what an administrator does
// with auditpol, without going through the checked system calls.
#include <cctype>

#include "pal/posix/audit/auditStore.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {
namespace {

constexpr char kCsvNamePrefix[] = "audit ";

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, so the cast keeps bytes above 0x7f in
  // range.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int FindByName(const std::string& subcategory) {
  GUID guid;
  // Text that parses as a GUID is settled here and is not tried as a name.
  if (audit::ParseGuidText(subcategory, &guid)) return audit::FindSubcategory(guid);
  std::string key = Lower(subcategory);
  const auto& table = audit::LogonSubcategories();
  for (size_t i = 0; i < table.size(); ++i) {
    std::string name = Lower(table[i].name);
    // Both sides are lower case by now: "Audit Logon" becomes "audit logon", which equals the
    // prefix plus "logon".
    if (key == name || key == kCsvNamePrefix + name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

bool ReadAuditPolicy(std::vector<AuditSetting>* settings) {
  audit::Settings values{};
  DWORD error = 0;
  if (!audit::ReadSettings(&values, &error)) return false;
  const auto& table = audit::LogonSubcategories();
  // Cleared only after the read has succeeded, so on failure the caller's list is untouched.
  settings->clear();
  for (size_t i = 0; i < table.size(); ++i) {
    settings->push_back(AuditSetting{table[i].guid, table[i].name, values[i]});
  }
  return true;
}

bool SetAuditSetting(const std::string& subcategory, DWORD setting) {
  int index = FindByName(subcategory);
  // Both checks come before UpdateSettings, so a bad name or setting leaves the policy as it was.
  if (index < 0 || setting > audit::kSettingMask) return false;
  DWORD error = 0;
  return audit::UpdateSettings(
      [&](audit::Settings& values) { values[static_cast<size_t>(index)] = setting; }, &error);
}

bool SetAllAuditSettings(DWORD setting) {
  if (setting > audit::kSettingMask) return false;
  DWORD error = 0;
  return audit::UpdateSettings([&](audit::Settings& values) { values.fill(setting); }, &error);
}

std::string AuditPolicyPath() { return audit::PolicyPath(); }

}  // namespace sim
}  // namespace pal
