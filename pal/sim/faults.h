// The hooks the emulated calls use to honour injected faults, to count
// their calls and to note what a test observes. Internal to pal/.
#pragma once

#include "pal/posix/base/base.h"

namespace pal {
namespace sim {

// Counts one call of `function`; returns true and sets *error when an
// injected fault is due for it.
PAL_API_CPP bool TakeFault(const char* function, DWORD* error);

// Notes the size a ReadEventLogW was offered; kept only while a test
// observes them (ObserveReadSizes), else one relaxed load and nothing more.
PAL_API_CPP void NoteReadSizeOffered(DWORD size);
// Ends an observation of read sizes and forgets what it kept (ResetFaults).
void EndReadSizeObservation();

}  // namespace sim
}  // namespace pal
