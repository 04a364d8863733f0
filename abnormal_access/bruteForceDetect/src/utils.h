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

// The local IPv4 address that alerts name: the first unicast address of the
// interface the best route toward a public resolver leaves by, in dotted
// form. The routing table and adapter list are asked; nothing is sent.
// `out` is written only when an address is found; true when `out` ends
// non-empty, false when a step failed.
bool GetLocalIpAddress(std::string& out);
