// What the fault table of pal/sim shares with the other control sections.
// Internal to pal/sim.
#pragma once

#include "pal/posix/base/base.h"

namespace pal {
namespace sim {

// Keeps the size a ReadEventLogW was offered while a test observes them
// (ObserveReadSizes), else one relaxed load and nothing more.
void NoteReadSizeOffered(DWORD size);
// Ends an observation of read sizes and forgets what it kept (ResetFaults).
void EndReadSizeObservation();

}  // namespace sim
}  // namespace pal
