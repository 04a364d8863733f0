// Strict UTF-8 / UTF-16 conversion for the registry's own use. The registry
// calls report errors by their return value only, so the thread's last
// error is put back after the conversion calls. Internal to pal/.
#pragma once

#include <string>

#include "pal/posix/base/base.h"

namespace pal {
namespace reg {

class PreservedLastError {
 public:
  PreservedLastError() : saved(GetLastError()) {}
  PreservedLastError(const PreservedLastError&) = delete;
  PreservedLastError& operator=(const PreservedLastError&) = delete;
  ~PreservedLastError() { SetLastError(saved); }

 private:
  DWORD saved;
};

// False for text that is not well-formed UTF-8.
inline bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
  PreservedLastError keep;
  out.clear();
  if (in.empty()) return true;
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(),
                                 static_cast<int>(in.size()), nullptr, 0);
  if (size <= 0) return false;
  out.resize(static_cast<size_t>(size));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                             out.data(), size) == size;
}

// Lone surrogates become U+FFFD.
inline std::string Utf16ToUtf8(const std::u16string& in) {
  PreservedLastError keep;
  if (in.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace reg
}  // namespace pal
