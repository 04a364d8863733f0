// Text helpers between Windows' UTF-16 and the plug-in's narrow UTF-8, and
// the local address discovery.
#pragma once

#include <string>

#include "abnormal_access/common/wideString.h"
#include "pal/win32.h"

std::string WideToNarrow(const WCHAR* text, UINT codePage);
inline std::string WideToNarrow(const WString& text, UINT codePage) {
  return WideToNarrow(text.c_str(), codePage);
}
WString NarrowToWide(const char* text, UINT codePage);
inline WString NarrowToWide(const std::string& text, UINT codePage) {
  return NarrowToWide(text.c_str(), codePage);
}

// Text from outside (a user name chosen by whoever fails to log on) made
// safe for one log record: control characters U+0000-U+001F and U+007F are
// written as escapes (\n, \r, \t, \xHH), the C1 controls U+0080-U+009F
// and the bidirectional overrides U+202A-U+202E and U+2066-U+2069 (UTF-8)
// as \uHHHH, so no value can start a forged record or reorder what a
// viewer shows. Every other byte is kept.
std::string EscapeForLog(const std::string& text) noexcept;

// The most characters of one outside value a log record holds: a record of
// more than about 2 MiB is dropped whole by the log.
inline constexpr size_t kLogValueChars = 1024;

// UTF-8 text cut after kLogValueChars characters, the cut marked with
// "...[cut N characters]"; shorter text as it is. A character is counted
// at every byte that does not continue a UTF-8 sequence, so the cut never
// splits a sequence.
std::string CutForLog(const std::string& text) noexcept;

// An outside value as a log record takes it: cut, then escaped.
std::string LogValue(const std::string& text) noexcept;

// The local IPv4 address that alerts name: the first unicast address of the
// interface the best route toward a public resolver leaves by, in dotted
// form. The routing table and adapter list are asked; nothing is sent.
// `out` is written only when an address is found; true when `out` ends
// non-empty, false when a step failed.
bool GetLocalIpAddress(std::string& out);
