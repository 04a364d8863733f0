// Argument checks and text helpers shared by winsim's commands.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "pal/win32.h"

namespace winsim {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The emulated log the event-log commands work on unless told otherwise.
constexpr char kDefaultLog[] = "Security";

// The checks of winsim's option values (CLI11), each naming what it wants
// and what it was given.
CLI::Validator IpAddressValue();  // a literal IPv4 or IPv6 address
CLI::Validator TimeValue();       // as ParseTime reads it
CLI::Validator NonEmptyValue();

// A decimal number within [min, max].
bool ParseNumber(const std::string& text, uint64_t min, uint64_t max, uint64_t* value);

// Seconds since 1970 (UTC): a decimal number, or "YYYY-MM-DDTHH:MM:SS[Z]".
bool ParseTime(const std::string& text, DWORD* seconds);
std::string FormatTime(DWORD seconds);  // "YYYY-MM-DDTHH:MM:SSZ"

// A literal IPv4 or IPv6 address.
bool IsIpAddress(const std::string& text);

}  // namespace winsim
