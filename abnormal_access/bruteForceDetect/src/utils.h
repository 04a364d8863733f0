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
// written as escapes (\n, \r, \t, \xHH), so no value can start a forged
// record. Every other byte is kept.
std::string EscapeForLog(const std::string& text) noexcept;

// The local IPv4 address that alerts name: the first unicast address of the
// interface the best route toward a public resolver leaves by, in dotted
// form. The routing table and adapter list are asked; nothing is sent.
// `out` is written only when an address is found; true when `out` ends
// non-empty, false when a step failed.
bool GetLocalIpAddress(std::string& out);
