// The answers a test or tool has put in place of the machine's routes and
// interfaces (through pal/sim/sim.h), as the IP helper calls see them.
// Internal to pal/.
#pragma once

#include <string>
#include <vector>

#include "pal/posix/base/base.h"

namespace pal {
namespace iphlp {

// One adapter of a replaced list: its interface index, name and unicast
// addresses in list order, as text ("10.0.0.5", "10.0.0.5/16", "fe80::1";
// the on-link prefix is /24 or /64 when not given).
struct ReplacedAdapter {
  DWORD ifIndex = 0;
  std::string name;
  std::vector<std::string> addresses;
};

// How GetBestRoute answers while a test has replaced the route.
struct RouteOverride {
  bool active = false;   // false: ask the kernel
  bool found = false;    // a route exists ...
  DWORD ifIndex = 0;     // ... leaving by this interface
  DWORD status = 0;      // otherwise this status
};

void ReplaceRoute(const RouteOverride& route);
RouteOverride CurrentRouteOverride();

// Replaces the adapter list; GrowAdaptersEachCall makes every later listing
// append `count` generated adapters first (to an empty list when none was
// given).
void ReplaceAdapters(const std::vector<ReplacedAdapter>& adapters);
void GrowAdaptersEachCall(int count);

// True with the replaced adapter list (grown first when growth is on);
// false when the machine's interfaces are to be listed.
bool TakeAdapterOverride(std::vector<ReplacedAdapter>* adapters);

// Back to the kernel's routes and the machine's interfaces, without growth.
void RestoreMachineAnswers();

}  // namespace iphlp
}  // namespace pal
