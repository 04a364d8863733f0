// The CSV that `auditpol /backup` writes, as far as the emulated
// Logon/Logoff subcategories are concerned. Internal to pal/.
//
// Reading never fails: a line that cannot be read (too few fields, a GUID
// that does not parse, a setting value other than 0-3) counts as absent,
// so its subcategory keeps Windows' default. Writing keeps every line that
// is not about one of our subcategories as it was, rewrites ours in the
// canonical form (one line each) and appends the missing ones.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "pal/posix/audit/auditCatalog.h"

namespace pal {
namespace audit {

// Each subcategory's setting (0-3), indexed like LogonSubcategories().
using Settings = std::array<DWORD, kSubcategoryCount>;

Settings DefaultSettings();

// The text without white space at either end, as a field is compared.
std::string Trim(const std::string& text);

// Fields of one CSV line; double quotes as in RFC 4180.
std::vector<std::string> SplitCsvLine(const std::string& line);

// "{0cce9215-69ae-11d9-bed3-505054503030}", braces optional, any case.
bool ParseGuidText(const std::string& text, GUID* guid);
std::string FormatGuidText(const GUID& guid);  // lower case, in braces

// Where each field sits in a row: auditpol's order, or the order a header
// names; kNoColumn for a field the header lacks.
constexpr size_t kNoColumn = static_cast<size_t>(-1);
struct PolicyColumns {
  size_t machine = 0;
  size_t policyTarget = 1;
  size_t subcategory = 2;
  size_t subcategoryGuid = 3;
  size_t inclusion = 4;
  size_t exclusion = 5;
  size_t settingValue = 6;
};

struct PolicyFile {
  bool hasHeader = false;
  std::string header;
  std::vector<std::string> rows;  // non-empty lines after the header
  PolicyColumns columns;
  std::string lineEnd = "\r\n";  // as auditpol writes it, unless the file differs
};

PolicyFile ParsePolicyFile(const std::string& text);

// Starts from the defaults; a readable line overrides its subcategory (the
// last such line wins, as a restore would apply them in turn).
Settings SettingsOf(const PolicyFile& file);

// The file's text with `settings` written in; `machine` names the computer
// on lines we add when the file has no machine name of its own.
std::string RenderPolicyFile(const PolicyFile& file, const Settings& settings,
                             const std::string& machine);

// "No Auditing", "Success", "Failure", "Success and Failure".
const char* SettingText(DWORD setting);

}  // namespace audit
}  // namespace pal
