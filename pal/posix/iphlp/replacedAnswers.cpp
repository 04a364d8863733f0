/*
 * Holds the route and adapter list that stand in for the machine's own, in one process-wide state
 * behind a mutex. The replacing calls write that state; CurrentRouteOverride and
 * TakeAdapterOverride hand out copies, so a caller works on its snapshot after the lock is gone.
 * RestoreMachineAnswers resets everything, including the serial from which generated adapters are
 * numbered.
 */
#include "pal/posix/iphlp/replacedAnswers.h"

#include <mutex>

namespace pal {
namespace iphlp {
namespace {

// Generated adapters take indexes from here up, addresses from 198.18.0.0/15
// (the benchmarking range, never a real neighbour).
constexpr DWORD kFirstGeneratedIndex = 100000;

struct ReplacedState {
  std::mutex mutex;
  RouteOverride route;
  bool adaptersReplaced = false;
  std::vector<ReplacedAdapter> adapters;
  int growthPerCall = 0;
  DWORD generated = 0;
};

ReplacedState& State() {
  static ReplacedState* state = new ReplacedState;  // outlives static destructors
  return *state;
}

ReplacedAdapter GeneratedAdapter(DWORD serial) {
  ReplacedAdapter adapter;
  adapter.ifIndex = kFirstGeneratedIndex + serial;
  adapter.name = "sim" + std::to_string(serial);
  adapter.addresses.push_back("198.18." + std::to_string((serial >> 8) & 0xFF) + "." +
                              std::to_string(serial & 0xFF));
  return adapter;
}

}  // namespace

void ReplaceRoute(const RouteOverride& route) {
  ReplacedState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.route = route;
}

RouteOverride CurrentRouteOverride() {
  ReplacedState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.route;
}

void ReplaceAdapters(const std::vector<ReplacedAdapter>& adapters) {
  ReplacedState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.adaptersReplaced = true;
  s.adapters = adapters;
}

void GrowAdaptersEachCall(int count) {
  ReplacedState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.adaptersReplaced = true;
  s.growthPerCall = count;
}

bool TakeAdapterOverride(std::vector<ReplacedAdapter>* adapters) {
  ReplacedState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.adaptersReplaced) return false;
  // Growth is kept in the stored list, so a caller that sizes its buffer in one call and lists in
  // the next finds more adapters the second time.
  for (int i = 0; i < s.growthPerCall; ++i) s.adapters.push_back(GeneratedAdapter(s.generated++));
  *adapters = s.adapters;
  return true;
}

void RestoreMachineAnswers() {
  ReplacedState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.route = RouteOverride{};
  s.adaptersReplaced = false;
  s.adapters.clear();
  s.growthPerCall = 0;
  s.generated = 0;
}

}  // namespace iphlp
}  // namespace pal
