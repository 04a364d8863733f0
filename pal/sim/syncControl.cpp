// The events section of the sim control API.
#include "pal/posix/base/handles.h"
#include "pal/posix/sync/eventObject.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {

void WaitForEventWaiters(HANDLE event, size_t count) {
  auto object = LookupHandle<EventObject>(event);
  if (object) pal::WaitForEventWaiters(*object, count);
}

}  // namespace sim
}  // namespace pal
