// winsim auditpol [set NAME VALUE]: shows the emulated Logon/Logoff audit
// policy as `auditpol /get /category:"Logon/Logoff"` prints it, or changes
// one subcategory.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pal/sim/sim.h"
#include "tools/winsim/commands.h"
#include "tools/winsim/options.h"

namespace winsim {
namespace {

// Rows print two spaces and then the name padded to this width. The heading pads to this plus 2,
// so both second columns start at column 42.
constexpr int kNameColumnWidth = 40;
constexpr char kBackupPrefix[] = "Audit ";  // how auditpol /backup names them

struct SettingName {
  const char* word;
  DWORD setting;
};

// The table is searched from the top, and each setting has a word and a digit: "both" and "3" give
// 3, which SettingText shows as "Success and Failure".
constexpr SettingName kSettingNames[] = {
    {"none", 0}, {"success", 1}, {"failure", 2}, {"both", 3},
    {"0", 0},    {"1", 1},       {"2", 2},       {"3", 3},
};

// Anything other than 1, 2 or 3 reads as "No Auditing", so 0 needs no case of its own.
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

// Compares the whole word without regard to case, so "BOTH" gives 3 and "03" is refused. On false,
// *setting keeps the caller's value.
bool ParseSetting(const std::string& text, DWORD* setting) {
  for (const SettingName& name : kSettingNames) {
    if (strcasecmp(text.c_str(), name.word) == 0) {
      *setting = name.setting;
      return true;
    }
  }
  return false;
}

std::string GuidText(const GUID& guid) {
  // The text is 32 hex digits, 4 hyphens and 2 braces: 38 characters plus the terminator, which
  // fits in 40.
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

// The names SetAuditSetting takes: as auditpol /get shows them, as the
// backup names them, or the GUID, in any case.
bool IsSubcategory(const std::string& name, const std::vector<pal::sim::AuditSetting>& settings) {
  for (const pal::sim::AuditSetting& entry : settings) {
    // An entry named "Logon" matches "logon", "AUDIT LOGON" and its GUID. The GUID must have its
    // braces, since GuidText writes them.
    const std::string forms[] = {entry.name, kBackupPrefix + entry.name, GuidText(entry.guid)};
    for (const std::string& form : forms) {
      if (strcasecmp(name.c_str(), form.c_str()) == 0) return true;
    }
  }
  return false;
}

std::string NamesOf(const std::vector<pal::sim::AuditSetting>& settings) {
  std::string names;
  for (const pal::sim::AuditSetting& entry : settings) {
    // The first name gets only its opening quote and later ones a comma before it, giving "Logon",
    // "Logoff" in quotes.
    names += (names.empty() ? "\"" : ", \"") + entry.name + "\"";
  }
  return names;
}

CLI::Validator SettingValue() {
  // CLI11 takes an empty result as acceptance and other text as the error message. The argument
  // itself stays as typed, so SetOne parses it again.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        DWORD setting = 0;
        if (ParseSetting(text, &setting)) return {};
        return "must be none, success, failure, both or 0-3, not '" + text + "'";
      },
      "");
}

void PrintSetting(const pal::sim::AuditSetting& entry) {
  std::printf("  %-*s%s\n", kNameColumnWidth, entry.name.c_str(), SettingText(entry.setting));
}

int ShowPolicy() {
  std::vector<pal::sim::AuditSetting> settings;
  // The policy is read before the first line is printed, so a failed read leaves no half table on
  // standard output.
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

int SetOne(const std::string& name, const std::string& value) {
  DWORD setting = 0;
  ParseSetting(value, &setting);  // checked by SettingValue
  std::vector<pal::sim::AuditSetting> settings;
  // The current policy is read first because its entries supply the names that NAME is checked
  // against, and the list shown in the error.
  if (!pal::sim::ReadAuditPolicy(&settings)) {
    std::fprintf(stderr, "winsim: cannot read %s\n", pal::sim::AuditPolicyPath().c_str());
    return kExitFailed;
  }
  if (!IsSubcategory(name, settings)) {
    // Thrown out of the callback, so exitCode is not assigned here; the parser's error handling
    // sets the exit status.
    throw CLI::ValidationError("NAME", "'" + name + "' is not a Logon/Logoff subcategory (they are " +
                                           NamesOf(settings) + ")");
  }
  if (!pal::sim::SetAuditSetting(name, setting)) {
    std::fprintf(stderr, "winsim: cannot write %s\n", pal::sim::AuditPolicyPath().c_str());
    return kExitFailed;
  }
  // ShowPolicy reads the policy again, so the table shows what was stored and not what was asked
  // for. Its exit code becomes that of the command.
  return ShowPolicy();
}

struct SetOptions {
  std::string name;
  std::string value;
};

}  // namespace

void AddAuditpolCommand(CLI::App& app, int& exitCode) {
  CLI::App* command = app.add_subcommand(
      "auditpol", "show the Logon/Logoff audit policy (as auditpol /get shows it), or set it");
  // CLI11 keeps references to these strings and fills them during parsing, after this function has
  // returned. The callback's copy of the pointer keeps them alive until then.
  auto options = std::make_shared<SetOptions>();
  CLI::App* set = command->add_subcommand("set", "set one Logon/Logoff subcategory, then show all");
  set->add_option("NAME", options->name,
                  "the subcategory, as auditpol shows it (\"Logon\", \"Account Lockout\"),\n"
                  "as its backup names it (\"Audit Logon\") or its GUID")
      ->required();
  set->add_option("VALUE", options->value, "none, success, failure, both, or 0-3")
      ->required()
      ->check(SettingValue());
  set->callback([options, &exitCode] { exitCode = SetOne(options->name, options->value); });
  // CLI11 runs this callback also when "set" was given, after the one of "set". Without the test
  // the policy would be shown twice and the exit code of SetOne overwritten.
  command->callback([command, &exitCode] {
    if (command->get_subcommands().empty()) exitCode = ShowPolicy();
  });
}

}  // namespace winsim
