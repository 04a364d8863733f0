// UTF-8 <-> UTF-16 over the code-page calls, on Windows and on the
// emulation alike: the one conversion helper of the tree (pal, tools and
// tests). Failures set the last error as the calls do.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

#ifdef _WIN32
#include "pal/win32.h"
#else
#include "pal/posix/base/base.h"
#endif

namespace pal {

// UTF-16 text in the platform's unit: wchar_t on Windows, char16_t on POSIX.
using WideString = std::basic_string<WCHAR>;

// Text that is not well formed: each ill-formed part becomes U+FFFD (the
// calls' default), or the conversion fails.
enum class IllFormed { kReplace, kFail };

// Both directions alike: ask for the size, then convert; `call(buffer,
// capacity)` is the code-page call over the input.
template <typename Text, typename Call>
bool ConvertWhole(size_t inputLength, Text* out, Call call) {
  out->clear();
  if (inputLength == 0) return true;
  if (inputLength > static_cast<size_t>(INT_MAX)) return false;
  const int size = call(nullptr, 0);
  if (size <= 0) return false;
  out->resize(static_cast<size_t>(size));
  if (call(&(*out)[0], size) != size) {
    out->clear();
    return false;
  }
  return true;
}

// `units` UTF-16 units as UTF-8. False, *out empty, when the text is ill
// formed under kFail or too long for the calls.
inline bool ToUtf8(const WCHAR* text, size_t units, std::string* out,
                   IllFormed illFormed = IllFormed::kReplace) {
  const DWORD flags = illFormed == IllFormed::kFail ? WC_ERR_INVALID_CHARS : 0;
  return ConvertWhole(units, out, [&](char* buffer, int capacity) {
    return WideCharToMultiByte(CP_UTF8, flags, text, static_cast<int>(units), buffer, capacity,
                               nullptr, nullptr);
  });
}

// `bytes` bytes of UTF-8 as UTF-16; false, *out empty, as above.
inline bool ToUtf16(const char* text, size_t bytes, WideString* out,
                    IllFormed illFormed = IllFormed::kReplace) {
  const DWORD flags = illFormed == IllFormed::kFail ? MB_ERR_INVALID_CHARS : 0;
  return ConvertWhole(bytes, out, [&](WCHAR* buffer, int capacity) {
    return MultiByteToWideChar(CP_UTF8, flags, text, static_cast<int>(bytes), buffer, capacity);
  });
}

// Whole strings, ill-formed parts replaced; empty when the call fails.
inline std::string Utf8Of(const WideString& text) {
  std::string out;
  ToUtf8(text.data(), text.size(), &out);
  return out;
}

inline WideString Utf16Of(const std::string& text) {
  WideString out;
  ToUtf16(text.data(), text.size(), &out);
  return out;
}

}  // namespace pal
