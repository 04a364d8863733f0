// Strict UTF-8 to UTF-16 conversion for the registry's own use. The registry
// calls report errors by their return value only, so the thread's last
// error is put back after the conversion calls. Internal to pal/.
#pragma once

#include <string>

#include "pal/posix/base/base.h"
#include "pal/utf16.h"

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
  return ToUtf16(in.data(), in.size(), &out, IllFormed::kFail);
}

}  // namespace reg
}  // namespace pal
