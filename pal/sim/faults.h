// The hooks the emulated calls use to honour injected faults and to count
// their calls. Internal to pal/.
#pragma once

#include "pal/posix/base/base.h"

namespace pal {
namespace sim {

// Counts one call of `function`; returns true and sets *error when an
// injected fault is due for it.
PAL_API_CPP bool TakeFault(const char* function, DWORD* error);

}  // namespace sim
}  // namespace pal
