// The one guard around every emulated export. The call is counted and fails
// at once while an injected fault for it lasts (callHooks.h), and no C++
// exception (an allocation that fails, a thread that cannot start) crosses
// it: that becomes a failure with ERROR_NOT_ENOUGH_MEMORY. The forms differ
// only in how the export reports a failure, as its contract says:
//   GuardedCall        the failure value, the error as the last error
//   GuardedStatusCall  the error as the result; the last error left alone
//   GuardedSilentCall  the failure value only (HeapAlloc sets no last error)
//   GuardedVoidCall    nothing: the call cannot fail, it is only counted
// Calls that keep no state of the emulated system (GetLastError,
// GetCurrentProcessId, the code-page conversions, ...) take no fault and are
// not counted, so they cost nothing more than their work; those that can
// throw take ExportGuard alone. The CRT's calls report through errno
// (CrtGuard). Internal to pal/.
#pragma once

#include <cerrno>
#include <exception>
#include <utility>

#include "pal/posix/base/base.h"
#include "pal/posix/base/callHooks.h"

namespace pal {

// The guard itself: `fail(error)` answers for an injected fault or an
// exception, `body()` for everything else. `function` is a literal.
template <typename Result, typename Fail, typename Body>
Result Guarded(const char* function, Fail&& fail, Body&& body) noexcept {
  try {
    DWORD error = 0;
    if (FaultDue(function, &error)) return fail(error);
    return body();
  } catch (const std::exception&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

template <typename Result, typename Body>
Result GuardedCall(const char* function, Result failed, Body&& body) noexcept {
  auto fail = [failed](DWORD error) {
    SetLastError(error);
    return failed;
  };
  return Guarded<Result>(function, fail, std::forward<Body>(body));
}

template <typename Body>
auto GuardedStatusCall(const char* function, Body&& body) noexcept -> decltype(body()) {
  using Status = decltype(body());
  auto fail = [](DWORD error) { return static_cast<Status>(error); };
  return Guarded<Status>(function, fail, std::forward<Body>(body));
}

template <typename Result, typename Body>
Result GuardedSilentCall(const char* function, Result failed, Body&& body) noexcept {
  auto fail = [failed](DWORD) { return failed; };
  return Guarded<Result>(function, fail, std::forward<Body>(body));
}

template <typename Body>
void GuardedVoidCall(const char* function, Body&& body) noexcept {
  auto fail = [](DWORD) {};
  Guarded<void>(function, fail, std::forward<Body>(body));
}

// The CRT's calls report a failure through errno: no exception out of
// `body`, ENOMEM and `failed` instead.
template <typename Result, typename Body>
Result CrtGuard(Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception&) {
    errno = ENOMEM;
    return failed;
  }
}

// The exception guard alone, for the C++ calls libwinsim exports to tests
// and tools (pal::sim) and for internal calls across areas.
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
