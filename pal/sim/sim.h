// Control API of the emulated system, for tests and tools only. Production
// code never includes this header. Each area adds its own section below.
#pragma once

#include <cstdint>
#include <string>

#include "pal/posix/base/base.h"

namespace pal {
namespace sim {

// ---- Faults and call counts (every area) ----

// The next `times` calls of the named function (e.g. "ReadEventLogW") fail
// with `error` as their last error, in any thread of this process.
PAL_API_CPP void FailNextCall(const char* function, DWORD error, int times = 1);
// Forgets every injected fault and call count.
PAL_API_CPP void ResetFaults();
// Calls of the named function since the last ResetFaults.
PAL_API_CPP uint64_t CallCount(const char* function);

}  // namespace sim
}  // namespace pal
