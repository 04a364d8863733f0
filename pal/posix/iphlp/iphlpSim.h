// What the IP helper asks of the emulated system's control state (set
// through pal/sim/sim.h). Internal to pal/.
#pragma once

#include <vector>

#include "pal/posix/base/base.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {

// How GetBestRoute answers while a test has replaced the route.
struct RouteOverride {
  bool active = false;   // false: ask the kernel
  bool found = false;    // a route exists ...
  DWORD ifIndex = 0;     // ... leaving by this interface
  DWORD status = 0;      // otherwise this status
};

RouteOverride CurrentRouteOverride();

// True with the replaced adapter list (grown first when growth is on);
// false when the machine's interfaces are to be listed.
bool TakeAdapterOverride(std::vector<SimAdapter>* adapters);

}  // namespace sim
}  // namespace pal
