// Argument parsing shared by winsim's event-log commands.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pal/win32.h"

namespace winsim {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// "--name value" options, "--flag" flags and positional words.
struct ParsedArgs {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positional;

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = {}) const;
};

// Parses argv[1..argc) (argv[0] is the command). Fails on an option that is
// not listed, or a valued option without its value.
bool ParseArgs(int argc, char** argv, const std::set<std::string>& valued,
               const std::set<std::string>& flags, ParsedArgs* out);

// A decimal number within [min, max].
bool ParseNumber(const std::string& text, uint64_t min, uint64_t max, uint64_t* value);

// Seconds since 1970 (UTC): a decimal number, or "YYYY-MM-DDTHH:MM:SS[Z]".
bool ParseTime(const std::string& text, DWORD* seconds);
std::string FormatTime(DWORD seconds);  // "YYYY-MM-DDTHH:MM:SSZ"

// A literal IPv4 or IPv6 address.
bool IsIpAddress(const std::string& text);

std::u16string ToUtf16(const std::string& text);
std::string ToUtf8(const std::u16string& text);

}  // namespace winsim
