// Strict UTF-8 to UTF-16 conversion for the registry's own use. The registry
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

}  // namespace reg
}  // namespace pal
