// Control of the IP helper's answers: a replaced route, a replaced adapter
// list that may grow between calls, refused heap blocks.
#include <mutex>
#include <string>
#include <vector>

#include "pal/posix/iphlp/iphlpSim.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {
namespace {

// Generated adapters take indexes from here up, addresses from 198.18.0.0/15
// (the benchmarking range, never a real neighbour).
constexpr DWORD kFirstGeneratedIndex = 100000;

struct IpHelperState {
  std::mutex mutex;
  RouteOverride route;
  bool adaptersReplaced = false;
  std::vector<SimAdapter> adapters;
  int growthPerCall = 0;
  DWORD generated = 0;
};

IpHelperState& State() {
  static IpHelperState* state = new IpHelperState;  // outlives static destructors
  return *state;
}

SimAdapter GeneratedAdapter(DWORD serial) {
  SimAdapter adapter;
  adapter.ifIndex = kFirstGeneratedIndex + serial;
  adapter.name = "sim" + std::to_string(serial);
  adapter.addresses.push_back("198.18." + std::to_string((serial >> 8) & 0xFF) + "." +
                              std::to_string(serial & 0xFF));
  return adapter;
}

}  // namespace

void ReplaceBestRoute(DWORD ifIndex) {
  IpHelperState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.route = RouteOverride{true, true, ifIndex, 0};
}

void RemoveBestRoute(DWORD status) {
  IpHelperState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.route = RouteOverride{true, false, 0, status};
}

void ReplaceAdapters(const std::vector<SimAdapter>& adapters) {
  IpHelperState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.adaptersReplaced = true;
  s.adapters = adapters;
}

void GrowAdaptersEachCall(int count) {
  IpHelperState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.adaptersReplaced = true;
  s.growthPerCall = count;
}

void RefuseHeapAlloc(int times) { FailNextCall("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY, times); }

void RestoreIpHelper() {
  IpHelperState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.route = RouteOverride{};
  s.adaptersReplaced = false;
  s.adapters.clear();
  s.growthPerCall = 0;
  s.generated = 0;
}

RouteOverride CurrentRouteOverride() {
  IpHelperState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.route;
}

bool TakeAdapterOverride(std::vector<SimAdapter>* adapters) {
  IpHelperState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.adaptersReplaced) return false;
  for (int i = 0; i < s.growthPerCall; ++i) s.adapters.push_back(GeneratedAdapter(s.generated++));
  *adapters = s.adapters;
  return true;
}

}  // namespace sim
}  // namespace pal
