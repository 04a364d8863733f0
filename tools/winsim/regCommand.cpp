// winsim reg: sets and shows values of the emulated registry, for example
// the agent's install path (one command line):
//   winsim reg set "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Varnel"
//       InstallPath REG_SZ "D:\Varnel"
// Reading goes through the same registry calls the plug-in makes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <memory>

#include "pal/sim/sim.h"
#include "pal/utf16.h"
#include "pal/win32.h"
#include "tools/common/cliSupport.h"
#include "tools/common/errorText.h"
#include "tools/winsim/commands.h"
#include "tools/winsim/options.h"

namespace winsim {
namespace {

constexpr int kExitFailure = kExitFailed;
constexpr char kDefaultValueName[] = "@";

struct TypeName {
  const char* name;
  DWORD type;
};
// Read in both directions: ParseType looks up the number for a name, TypeText the name for a
// number.
constexpr TypeName kTypes[] = {
    {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_BINARY", REG_BINARY},
    {"REG_DWORD", REG_DWORD},   {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_QWORD", REG_QWORD},
};
// What `set` takes; the others are only shown by `get`.
constexpr DWORD kSettableTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY};

struct RootName {
  const char* full;
  const char* abbreviation;
  HKEY key;
};

// Folds only A to Z, independent of the locale. The length test comes first, so the loop cannot
// run past the end of b.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A name must be in kTypes and its number in kSettableTypes: "reg_sz" gives REG_SZ, while
// REG_MULTI_SZ is known but refused. On false, type keeps the caller's value.
bool ParseType(const char* text, DWORD& type) {
  for (const TypeName& entry : kTypes) {
    if (!EqualsIgnoringCase(text, entry.name)) continue;
    for (DWORD settable : kSettableTypes) {
      if (settable == entry.type) {
        type = entry.type;
        return true;
      }
    }
  }
  return false;
}

std::string TypeText(DWORD type) {
  for (const TypeName& entry : kTypes) {
    if (entry.type == type) return entry.name;
  }
  // A type without a name is shown as its number, for example 0x8; the longest, 0xffffffff, fits
  // the buffer.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", type);
  return text;
}

// Failure is reported only through ok, so callers must test it before they use the result.
std::u16string ToWide(const std::string& text, bool& ok) {
  std::u16string wide;
  ok = pal::ToUtf16(text.data(), text.size(), &wide, pal::IllFormed::kFail);
  return wide;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Commas and spaces are dropped before the digits are paired, so "01,ff", "01 ff" and "01ff" all
// give the bytes 0x01 0xff. An odd number of digits fails, and so does "0x01" because of its x.
// Empty text succeeds with no bytes.
bool ParseBinary(const std::string& text, std::vector<uint8_t>& data) {
  std::string digits;
  for (char c : text) {
    if (c == ',' || c == ' ') continue;
    if (HexDigit(c) < 0) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    data.push_back(static_cast<uint8_t>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
  }
  return true;
}

bool ParseDword(const std::string& text, std::vector<uint8_t>& data) {
  // strtoull would accept a sign and wrap a negative number round to a large positive one, and it
  // turns empty text into 0, so these are refused beforehand.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtoull sets errno on overflow but does not clear it on success; without the reset an older
  // error would make a good number fail.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16. The end pointer then
  // exposes trailing text, as in "16k".
  unsigned long long number = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || number > 0xFFFFFFFFull) return false;
  // Lowest byte first, the order DataText reads back: 0x12345678 is stored as 78 56 34 12.
  for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<uint8_t>(number >> shift));
  return true;
}

// A string value is stored with its terminator, as RegSetValueExW callers do.
bool EncodeData(DWORD type, const std::string& text, std::vector<uint8_t>& data) {
  if (type == REG_DWORD) return ParseDword(text, data);
  if (type == REG_BINARY) return ParseBinary(text, data);
  // Whatever is neither REG_DWORD nor REG_BINARY is encoded as text. That fits the two string
  // types left in kSettableTypes; a new settable type with another layout needs its own branch
  // above.
  bool ok = false;
  std::u16string wide = ToWide(text, ok);
  if (!ok) return false;
  wide.push_back(u'\0');
  // Each UTF-16 unit goes in low byte first: "A" becomes 41 00, followed by 00 00 for the
  // terminator.
  for (char16_t c : wide) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  return true;
}

// The result has the form ParseBinary takes, so the output of get for REG_BINARY can be passed to
// set again. No data gives an empty string.
std::string HexList(const std::vector<uint8_t>& data) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x", data[i]);
    text += byte;
  }
  return text;
}

std::string DataText(DWORD type, const std::vector<uint8_t>& data) {
  // A REG_DWORD whose data is not exactly four bytes falls through to the hex list, so the
  // indexing below stays in bounds and odd data can still be seen.
  if (type == REG_DWORD && data.size() == 4) {
    // The top byte is cast before the shift, because 0x80 or more moved up 24 bits does not fit a
    // signed int.
    DWORD number = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", number);
    return text;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return HexList(data);
  std::u16string text;
  // The text ends at the first zero unit or with the data, so a value stored without a terminator
  // is shown too; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return pal::Utf8Of(text);
}

// The registry calls know a key's default value by the empty name, which "@" stands for on the
// command line.
std::string ValueName(const char* name) {
  return std::strcmp(name, kDefaultValueName) == 0 ? std::string() : std::string(name);
}

// "HKLM\SOFTWARE\X" into the predefined key and the rest.
bool SplitKey(const std::string& path, HKEY& root, std::string& subKey) {
  static const RootName kRoots[] = {
      {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
      {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
      {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
      {"HKEY_USERS", "HKU", HKEY_USERS},
      {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
  };
  size_t separator = path.find('\\');
  std::string first = path.substr(0, separator);
  // A path without a backslash, such as "HKLM", is a root with an empty subkey. It needs its own
  // case: npos + 1 wraps to 0, and substr would return the whole path as the subkey.
  subKey = separator == std::string::npos ? std::string() : path.substr(separator + 1);
  for (const RootName& name : kRoots) {
    if (EqualsIgnoringCase(first, name.full) || EqualsIgnoringCase(first, name.abbreviation)) {
      root = name.key;
      return true;
    }
  }
  return false;
}

// The option texts as typed. The get command fills only key and name.
struct RegOptions {
  std::string key;
  std::string name;
  std::string type;
  std::string data;
};

// Attached to get only; SetValue makes the same test itself.
CLI::Validator KeyPath() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        HKEY root = nullptr;
        std::string subKey;
        if (SplitKey(text, root, subKey)) return {};
        return "must start with HKLM, HKCU, HKCR, HKU or HKCC (or their full names), not '" +
               text + "'";
      },
      "");
}

// Uses the same ParseType as SetValue, which is why SetValue can ignore the result of its own
// call.
CLI::Validator SettableType() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        DWORD type = REG_NONE;
        if (ParseType(text.c_str(), type)) return {};
        return "must be REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY, not '" + text + "'";
      },
      "");
}

int SetValue(const RegOptions& o) {
  DWORD type = REG_NONE;
  ParseType(o.type.c_str(), type);  // checked by SettableType
  std::vector<uint8_t> data;
  if (!EncodeData(type, o.data, data)) {
    // DATA can only be judged once TYPE is known, so this check waits for the callback. It throws
    // the exception type CLI11 uses for a failed validator.
    throw CLI::ValidationError("DATA", "'" + o.data + "' is not " + o.type + " data");
  }
  // Here the split only tests the root: SetRegistryValue receives the full path, and root and
  // subKey are not used further.
  HKEY root = nullptr;
  std::string subKey;
  if (!SplitKey(o.key, root, subKey)) {
    std::fprintf(stderr, "winsim: reg set: %s does not start with a root key (HKLM, HKCU, HKCR, "
                         "HKU, HKCC or their full names)\n", o.key.c_str());
    return kExitFailure;
  }
  if (!pal::sim::SetRegistryValue(o.key, ValueName(o.name.c_str()), type, data)) {
    std::fprintf(stderr, "winsim: reg set: cannot write %s\n", pal::sim::RegistryFilePath().c_str());
    return kExitFailure;
  }
  return kExitOk;
}

// The registry calls return their status; there is no last error to read.
int GetValue(const RegOptions& o) {
  HKEY root = nullptr;
  std::string subKey;
  SplitKey(o.key, root, subKey);  // checked by KeyPath
  bool subKeyOk = false;
  bool nameOk = false;
  std::u16string wideSubKey = ToWide(subKey, subKeyOk);
  std::u16string wideName = ToWide(ValueName(o.name.c_str()), nameOk);
  if (!subKeyOk || !nameOk) throw CLI::ValidationError("KEY", "the key or name is not UTF-8 text");
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, wideSubKey.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "winsim: reg get: key %s: %s\n", o.key.c_str(),
                 tooltext::WindowsError(static_cast<uint32_t>(status)).c_str());
    return kExitFailure;
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  // The first query passes no buffer and returns only type and size; the second fetches the data.
  // A value of size 0 skips the second query, as there is nothing to fetch.
  status = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size);
  std::vector<uint8_t> data(size);
  if (status == ERROR_SUCCESS && size != 0) {
    status = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, data.data(), &size);
    // The second query writes back how many bytes it delivered, which may be fewer than the first
    // one announced.
    data.resize(size);
  }
  // Closed before the status is examined, so the failure path releases the key as well.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "winsim: reg get: value %s: %s\n", o.name.c_str(),
                 tooltext::WindowsError(static_cast<uint32_t>(status)).c_str());
    return kExitFailure;
  }
  std::printf("%s\t%s\n", TypeText(type).c_str(), DataText(type, data).c_str());
  return kExitOk;
}

// CLI11 keeps references to the strings of o and fills them during parsing, so o must outlive the
// parse. Positional options are filled in the order they are added: KEY and NAME come before set's
// TYPE and DATA.
void AddKeyAndName(CLI::App& command, RegOptions& o) {
  command.add_option("KEY", o.key, "the key's full path, e.g. HKLM\\SOFTWARE\\Vendor")
      ->required();
  command.add_option("NAME", o.name, "the value's name; @ is the key's default value")->required();
}

}  // namespace

void AddRegCommand(CLI::App& app, int& exitCode) {
  CLI::App* command = app.add_subcommand("reg", "get or set values of the emulated registry");
  command->require_subcommand(1);
  // Parsing happens after this function has returned. The callback's copy of the shared pointer
  // keeps the options alive until then; exitCode is held by reference and belongs to the caller.
  auto set = std::make_shared<RegOptions>();
  CLI::App* setCommand = command->add_subcommand("set", "set a value, creating its key");
  AddKeyAndName(*setCommand, *set);
  setCommand->add_option("TYPE", set->type, "REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY")
      ->required()
      ->check(SettableType());
  setCommand->add_option("DATA", set->data,
                         "text; for REG_DWORD decimal or 0x hex; for REG_BINARY hex bytes,\n"
                         "commas allowed (01,ff)")
      ->required();
  setCommand->callback([set, &exitCode] { exitCode = SetValue(*set); });
  auto get = std::make_shared<RegOptions>();
  CLI::App* getCommand = command->add_subcommand("get", "show a value's type and data");
  AddKeyAndName(*getCommand, *get);
  // get_option throws for a name it does not know, so this has to come after AddKeyAndName.
  getCommand->get_option("KEY")->check(KeyPath());
  getCommand->callback([get, &exitCode] { exitCode = GetValue(*get); });
}

}  // namespace winsim

// Offers reg without the other winsim commands. The app still requires a subcommand, so the word
// reg itself must be among the arguments; they are taken with 0 here, where main.cpp passes 1.
int RunRegCommand(int argc, char** argv) {
  CLI::App app{"", "winsim"};
  tooltext::SetUp(app, "winsim", "");
  app.require_subcommand(1);
  int exitCode = winsim::kExitOk;
  winsim::AddRegCommand(app, exitCode);
  const int code = tooltext::Parse(app, tooltext::Arguments(argc, argv, 0), "winsim", "winsim reg");
  return code >= 0 ? code : exitCode;
}
