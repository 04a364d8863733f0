// winsim auditpol [set NAME VALUE]: shows the emulated Logon/Logoff audit
// policy as `auditpol /get /category:"Logon/Logoff"` prints it, or changes
// one subcategory. argv[0] is the command name, "auditpol".
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pal/sim/sim.h"
#include "tools/winsim/commands.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kNameColumnWidth = 40;

struct SettingName {
  const char* word;
  DWORD setting;
};

constexpr SettingName kSettingNames[] = {
    {"none", 0}, {"success", 1}, {"failure", 2}, {"both", 3},
    {"0", 0},    {"1", 1},       {"2", 2},       {"3", 3},
};

const char* SettingText(DWORD setting) {
  switch (setting) {
    case 1:
      return "Success";
    case 2:
      return "Failure";
    case 3:
      return "Success and Failure";
    default:
      return "No Auditing";
  }
}

bool ParseSetting(const char* text, DWORD* setting) {
  for (const SettingName& name : kSettingNames) {
    if (strcasecmp(text, name.word) == 0) {
      *setting = name.setting;
      return true;
    }
  }
  return false;
}

int Usage() {
  std::fprintf(stderr,
               "usage: winsim auditpol [set NAME none|success|failure|both|0-3]\n"
               "  NAME: a Logon/Logoff subcategory, e.g. \"Logon\" or \"Account Lockout\"\n");
  return kExitUsage;
}

void PrintSetting(const pal::sim::AuditSetting& entry) {
  std::printf("  %-*s%s\n", kNameColumnWidth, entry.name.c_str(), SettingText(entry.setting));
}

int ShowPolicy() {
  std::vector<pal::sim::AuditSetting> settings;
  if (!pal::sim::ReadAuditPolicy(&settings)) {
    std::fprintf(stderr, "winsim: cannot read %s\n", pal::sim::AuditPolicyPath().c_str());
    return kExitFailed;
  }
  std::printf("System audit policy\n");
  std::printf("%-*s%s\n", kNameColumnWidth + 2, "Category/Subcategory", "Setting");
  std::printf("Logon/Logoff\n");
  for (const auto& entry : settings) PrintSetting(entry);
  return kExitOk;
}

int SetOne(const char* name, const char* value) {
  DWORD setting = 0;
  if (!ParseSetting(value, &setting)) return Usage();
  if (!pal::sim::SetAuditSetting(name, setting)) {
    std::fprintf(stderr,
                 "winsim: cannot set \"%s\": not a Logon/Logoff subcategory, or %s not writable\n",
                 name, pal::sim::AuditPolicyPath().c_str());
    return kExitFailed;
  }
  return ShowPolicy();
}

}  // namespace

int RunAuditpolCommand(int argc, char** argv) {
  if (argc <= 1) return ShowPolicy();
  if (argc == 4 && std::strcmp(argv[1], "set") == 0) return SetOne(argv[2], argv[3]);
  return Usage();
}
