// Keeps C++ exceptions (an allocation that fails, a thread that cannot
// start) from crossing an exported call: they become a Win32 failure.
// Internal to pal/.
#pragma once

#include <exception>

#include "pal/posix/base/base.h"

namespace pal {

template <typename Result, typename Body>
Result ExportGuard(Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return failed;
  }
}

}  // namespace pal
