/*
 * Turns the text of an audit policy backup into settings and back again. ParsePolicyFile splits
 * the text into rows and works out which column holds what; SettingsOf and RenderPolicyFile then
 * split the rows again through that column map. Rows stay as raw text in between, which is how
 * lines about other categories come out unchanged. Each row is tied to a setting by its GUID, not
 * by its displayed name, and the index found that way is shared with the catalog's table.
 */
#include "pal/posix/audit/auditCsv.h"

#include <cctype>
#include <cstdio>
#include <utility>

namespace pal {
namespace audit {
namespace {

constexpr char kHeader[] =
    "Machine Name,Policy Target,Subcategory,Subcategory GUID,Inclusion Setting,"
    "Exclusion Setting,Setting Value";
constexpr char kPolicyTarget[] = "System";
constexpr char kSubcategoryPrefix[] = "Audit ";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr size_t kGuidTextLength = 36;  // without braces

std::string Lower(std::string text) {
  // The cast matters because tolower is undefined for negative values, which bytes above 0x7F
  // become where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// `digits` hex digits starting at text[pos] into *value.
bool ParseHex(const std::string& text, size_t pos, size_t digits, uint32_t* value) {
  // Does no bounds check: the caller must have made sure that pos + digits lies within the text.
  // More than eight digits would push the first ones out of the 32 bits.
  uint32_t result = 0;
  for (size_t i = 0; i < digits; ++i) {
    int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    result = (result << 4) | static_cast<uint32_t>(v);
  }
  *value = result;
  return true;
}

// Accepts exactly one digit after trimming: " 3 " gives 3, while "03", "4" and an empty field are
// refused and leave *setting untouched.
bool ParseSettingValue(const std::string& field, DWORD* setting) {
  std::string text = Trim(field);
  if (text.size() != 1 || text[0] < '0' || text[0] > '3') return false;
  *setting = static_cast<DWORD>(text[0] - '0');
  return true;
}

// A last line without a newline still counts. "a\r\nb" gives "a" and "b" with "\r\n" as the line
// end.
std::vector<std::string> SplitLines(const std::string& text, std::string* lineEnd) {
  std::vector<std::string> lines;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.pop_back();
    // The first line alone decides the line end for the whole file; text without any newline
    // leaves the caller's default in place.
    if (first && end < text.size()) *lineEnd = crlf ? "\r\n" : "\n";
    first = false;
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

// Maps the columns by the header's names, so a reordered export reads too.
bool ReadHeader(const std::string& line, PolicyColumns* columns) {
  std::vector<std::string> fields = SplitCsvLine(line);
  // Starts from kNoColumn, not from the default order, so a column the header lacks is not
  // mistaken for one at its usual place. Filling a local copy keeps the caller's default order
  // intact when the line turns out not to be a header.
  PolicyColumns found{kNoColumn, kNoColumn, kNoColumn, kNoColumn,
                      kNoColumn, kNoColumn, kNoColumn};
  bool hasGuid = false;
  bool hasValue = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string name = Lower(Trim(fields[i]));
    if (name == "machine name") found.machine = i;
    if (name == "policy target") found.policyTarget = i;
    if (name == "subcategory") found.subcategory = i;
    if (name == "inclusion setting") found.inclusion = i;
    if (name == "exclusion setting") found.exclusion = i;
    if (name == "subcategory guid") {
      found.subcategoryGuid = i;
      hasGuid = true;
    }
    if (name == "setting value") {
      found.settingValue = i;
      hasValue = true;
    }
  }
  // These two columns are all that reading a setting needs; the others may be missing.
  if (!hasGuid || !hasValue) return false;
  *columns = found;
  return true;
}

// The subcategory a row is about, or -1 (another category, or unreadable).
int RowSubcategory(const std::vector<std::string>& fields, const PolicyColumns& columns) {
  GUID guid;
  if (columns.subcategoryGuid >= fields.size()) return -1;
  if (!ParseGuidText(Trim(fields[columns.subcategoryGuid]), &guid)) return -1;
  return FindSubcategory(guid);
}

// Takes the first non-empty machine name from any row, including rows about other categories.
std::string MachineOf(const PolicyFile& file, const std::string& fallback) {
  for (const std::string& row : file.rows) {
    std::vector<std::string> fields = SplitCsvLine(row);
    // kNoColumn is the largest size_t, so this test also skips the row when the header has no such
    // column.
    if (file.columns.machine >= fields.size()) continue;
    std::string machine = Trim(fields[file.columns.machine]);
    if (!machine.empty()) return machine;
  }
  return fallback;
}

// Quoted as RFC 4180 has it when it holds a comma or a quote, so a machine
// name read from the file cannot shift the fields after it.
std::string CsvField(const std::string& text) {
  // For example, PC "A" becomes "PC ""A""" with each inner quote doubled.
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// In the columns of the file's header, so the reader finds what we write.
std::string CanonicalRow(const PolicyColumns& columns, const std::string& machine, size_t index,
                         DWORD setting) {
  const Subcategory& sub = LogonSubcategories()[index];
  const std::pair<size_t, std::string> placed[] = {
      {columns.machine, CsvField(machine)},
      {columns.policyTarget, kPolicyTarget},
      {columns.subcategory, std::string(kSubcategoryPrefix) + sub.name},
      {columns.subcategoryGuid, FormatGuidText(sub.guid)},
      {columns.inclusion, SettingText(setting)},
      {columns.exclusion, std::string()},
      {columns.settingValue, std::string(1, static_cast<char>('0' + (setting & kSettingMask)))},
  };
  std::vector<std::string> fields;
  for (const auto& field : placed) {
    // Must come before the resize, since kNoColumn + 1 wraps to 0 and the write after it would
    // land outside the vector.
    if (field.first == kNoColumn) continue;
    // Growing on demand leaves empty fields for columns in between that the header names but we
    // don't know.
    if (fields.size() <= field.first) fields.resize(field.first + 1);
    fields[field.first] = field.second;
  }
  std::string row;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) row += ',';
    row += fields[i];
  }
  return row;
}

}  // namespace

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

Settings DefaultSettings() {
  Settings settings{};
  const auto& table = LogonSubcategories();
  for (size_t i = 0; i < table.size(); ++i) settings[i] = table[i].defaultSetting;
  return settings;
}

// Walks the line with one flag for being inside quotes, where commas are plain text. The line
// a,"b,""c" gives two fields: a and b,"c. An empty line gives one empty field, and a quote left
// open runs to the end of the line.
std::vector<std::string> SplitCsvLine(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        // Steps over the second quote of the pair, which would otherwise be taken as the closing
        // one.
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

bool ParseGuidText(const std::string& text, GUID* guid) {
  std::string body = text;
  if (body.size() == kGuidTextLength + 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, kGuidTextLength);
  }
  // This length check is what makes the fixed positions below, and those passed to ParseHex,
  // valid.
  if (body.size() != kGuidTextLength) return false;
  if (body[8] != '-' || body[13] != '-' || body[18] != '-' || body[23] != '-') return false;
  uint32_t data1 = 0, data2 = 0, data3 = 0, part = 0;
  if (!ParseHex(body, 0, 8, &data1) || !ParseHex(body, 9, 4, &data2) ||
      !ParseHex(body, 14, 4, &data3)) {
    return false;
  }
  GUID result{data1, static_cast<uint16_t>(data2), static_cast<uint16_t>(data3), {}};
  // Data4 spans the last two groups, so the positions jump from 21 to 24 over the dash at 23.
  constexpr size_t kBytePositions[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    if (!ParseHex(body, kBytePositions[i], 2, &part)) return false;
    result.Data4[i] = static_cast<uint8_t>(part);
  }
  *guid = result;
  return true;
}

std::string FormatGuidText(const GUID& g) {
  // 36 characters, two braces and the terminating NUL.
  char text[kGuidTextLength + 3];
  std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

PolicyFile ParsePolicyFile(const std::string& text) {
  PolicyFile file;
  std::string body = text;
  // sizeof counts the NUL, hence the - 1. Left in place, the mark would stick to the first header
  // name, and that column would not be recognized.
  if (body.compare(0, sizeof(kUtf8Bom) - 1, kUtf8Bom) == 0) body.erase(0, sizeof(kUtf8Bom) - 1);
  std::vector<std::string> lines = SplitLines(body, &file.lineEnd);
  bool first = true;
  for (std::string& line : lines) {
    if (Trim(line).empty()) continue;
    // Only the first non-blank line is tried as a header. If it isn't one, it is kept as a row and
    // the columns stay in auditpol's order.
    if (first && ReadHeader(line, &file.columns)) {
      file.hasHeader = true;
      file.header = std::move(line);
      first = false;
      continue;
    }
    first = false;
    file.rows.push_back(std::move(line));
  }
  return file;
}

Settings SettingsOf(const PolicyFile& file) {
  Settings settings = DefaultSettings();
  for (const std::string& row : file.rows) {
    std::vector<std::string> fields = SplitCsvLine(row);
    int index = RowSubcategory(fields, file.columns);
    DWORD setting = 0;
    if (index < 0 || file.columns.settingValue >= fields.size()) continue;
    // An unreadable value does not undo an earlier good one: rows with 1 and then 7 for the same
    // subcategory leave 1.
    if (!ParseSettingValue(fields[file.columns.settingValue], &setting)) continue;
    settings[static_cast<size_t>(index)] = setting;
  }
  return settings;
}

// Walks the rows in file order, so ours are rewritten where they first appear, and appends those
// not seen. The values come from `settings` alone; what our rows held before is not consulted.
std::string RenderPolicyFile(const PolicyFile& file, const Settings& settings,
                             const std::string& machine) {
  const std::string name = MachineOf(file, machine);
  std::array<bool, kSubcategoryCount> written{};
  // Without a header of its own the file has the default column order, which is also the order of
  // kHeader, so header and rows match.
  std::string out = file.hasHeader ? file.header : kHeader;
  out += file.lineEnd;
  for (const std::string& row : file.rows) {
    int index = RowSubcategory(SplitCsvLine(row), file.columns);
    if (index < 0) {
      out += row + file.lineEnd;
      continue;
    }
    size_t i = static_cast<size_t>(index);
    // Later duplicates are dropped; SettingsOf has already let the last readable one win.
    if (written[i]) continue;  // one line per subcategory from now on
    written[i] = true;
    out += CanonicalRow(file.columns, name, i, settings[i]) + file.lineEnd;
  }
  for (size_t i = 0; i < kSubcategoryCount; ++i) {
    if (!written[i]) out += CanonicalRow(file.columns, name, i, settings[i]) + file.lineEnd;
  }
  return out;
}

const char* SettingText(DWORD setting) {
  // Bits outside the mask are ignored, so POLICY_AUDIT_EVENT_NONE (4) reads as "No Auditing", just
  // like 0.
  switch (setting & kSettingMask) {
    case POLICY_AUDIT_EVENT_SUCCESS:
      return "Success";
    case POLICY_AUDIT_EVENT_FAILURE:
      return "Failure";
    case POLICY_AUDIT_EVENT_SUCCESS | POLICY_AUDIT_EVENT_FAILURE:
      return "Success and Failure";
    default:
      return "No Auditing";
  }
}

}  // namespace audit
}  // namespace pal
