#include "zentl/public/hostProcess.h"

namespace zentl {

namespace {
constexpr DWORD kModulePathUnits = MAX_PATH;
}

HostProcessPath hostProcessPath() {
  WCHAR buffer[kModulePathUnits] = {};
  DWORD length = GetModuleFileNameW(nullptr, buffer, kModulePathUnits);
  // A truncated path reports the buffer size; its last unit is the terminator.
  if (length >= kModulePathUnits) length = kModulePathUnits - 1;
  WideString path(buffer, length);
  size_t cut = path.rfind(PAL_PATH_SEPARATOR_W);
  if (cut == WideString::npos) return HostProcessPath{path, WideString()};
  return HostProcessPath{path.substr(cut + 1), path.substr(0, cut)};
}

}  // namespace zentl
