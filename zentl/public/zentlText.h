// Text between UTF-16, the narrow code pages and log4cplus's own characters.
#pragma once

#include <log4cplus/tstring.h>

#include <cstddef>
#include <string>

#include "pal/win32.h"

namespace zentl {

using WideString = std::basic_string<WCHAR>;

constexpr UINT kCodePageUtf8 = 65001;
constexpr UINT kCodePageGbk = 936;

// length bytes of text in codePage to UTF-16, flags 0: an invalid sequence
// becomes a replacement character, it does not fail. Empty on failure.
WideString toWide(const char* text, size_t length, UINT codePage);
// UTF-16 to codePage, flags 0, no default character. Empty on failure.
std::string toNarrow(const WideString& text, UINT codePage);

// UTF-16 as it comes, with every unpaired surrogate replaced by U+FFFD, so
// that its conversion to UTF-8 cannot fail.
WideString wellFormed(const WideString& text);

// log4cplus takes UTF-8 in a narrow build and UTF-16 in a wide one; the
// overload that matches log4cplus::tstring is the one used.
inline void assignLogText(std::string& out, const WideString& text) {
  out = toNarrow(text, kCodePageUtf8);
}
inline void assignLogText(std::wstring& out, const WideString& text) {
  WideString checked = wellFormed(text);
  out.assign(checked.begin(), checked.end());
}
inline log4cplus::tstring toLogText(const WideString& text) {
  log4cplus::tstring out;
  assignLogText(out, text);
  return out;
}

}  // namespace zentl
