// The IP helper section of the sim control API: a replaced route, a
// replaced adapter list that may grow between calls, refused heap blocks.
#include "pal/posix/iphlp/replacedAnswers.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {

void ReplaceBestRoute(DWORD ifIndex) {
  iphlp::ReplaceRoute(iphlp::RouteOverride{true, true, ifIndex, 0});
}

void RemoveBestRoute(DWORD status) {
  iphlp::ReplaceRoute(iphlp::RouteOverride{true, false, 0, status});
}

void ReplaceAdapters(const std::vector<SimAdapter>& adapters) { iphlp::ReplaceAdapters(adapters); }

void GrowAdaptersEachCall(int count) { iphlp::GrowAdaptersEachCall(count); }

void RefuseHeapAlloc(int times) { FailNextCall("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY, times); }

void RestoreIpHelper() { iphlp::RestoreMachineAnswers(); }

}  // namespace sim
}  // namespace pal
