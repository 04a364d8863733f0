/*
 * Checks and converts the text that winsim's options take. The address and time validators run the
 * same parsers that commands can call, and throw the parsed result away, so a command has to parse
 * the text again to get the value. A validator accepts by returning an empty string and otherwise
 * returns the message. The parsers return false on bad input and leave the caller's output
 * untouched.
 */
#include "tools/winsim/options.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace winsim {

namespace {

std::string Given(const std::string& text) { return ", not '" + text + "'"; }

}  // namespace

CLI::Validator IpAddressValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (IsIpAddress(text)) return {};
        return "must be an IPv4 or IPv6 address" + Given(text);
      },
      "");
}

CLI::Validator TimeValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        DWORD seconds = 0;
        if (ParseTime(text, &seconds)) return {};
        return "must be seconds since 1970 or YYYY-MM-DDTHH:MM:SS[Z] (UTC)" + Given(text);
      },
      "");
}

CLI::Validator NonEmptyValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return text.empty() ? "must not be empty" : ""; }, "");
}

bool ParseNumber(const std::string& text, uint64_t min, uint64_t max, uint64_t* value) {
  // Nineteen digits stay below 2^64, so n cannot overflow in the loop; leading zeros count towards
  // the limit.
  if (text.empty() || text.size() > 19) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n < min || n > max) return false;
  *value = n;
  return true;
}

bool ParseTime(const std::string& text, DWORD* seconds) {
  uint64_t n = 0;
  // Plain digits are tried first, so "2024" means 2024 seconds, not a year.
  if (ParseNumber(text, 0, 0xFFFFFFFFu, &n)) {
    *seconds = static_cast<DWORD>(n);
    return true;
  }
  std::tm tm{};
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &used) != 6) {
    return false;
  }
  // The text after the seconds may be nothing or a single Z, so "+01:00" is refused.
  std::string rest = text.substr(static_cast<size_t>(used));
  if (!rest.empty() && rest != "Z") return false;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  time_t t = timegm(&tm);
  // DWORD seconds end at 2106-02-07T06:28:15Z; the test for negative values also catches timegm's
  // -1 for failure.
  if (t < 0 || static_cast<uint64_t>(t) > 0xFFFFFFFFu) return false;
  *seconds = static_cast<DWORD>(t);
  return true;
}

std::string FormatTime(DWORD seconds) {
  time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

bool IsIpAddress(const std::string& text) {
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

}  // namespace winsim
