#include "pal/sim/faults.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "pal/posix/base/callHooks.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {
namespace {

struct Fault {
  DWORD error = 0;
  int remaining = 0;
};

using CallCounts = std::map<std::string, uint64_t, std::less<>>;

struct FaultTable {
  std::mutex mutex;
  std::map<std::string, Fault, std::less<>> faults;
  CallCounts counts;
  // Every call is counted, most of them by a name that is a literal: its
  // address finds its count without comparing names along the map. The
  // name is still compared once, since a caller may build it.
  std::unordered_map<const char*, CallCounts::iterator> byAddress;
};

uint64_t& CountOf(FaultTable& t, const char* function) {
  auto cached = t.byAddress.find(function);
  if (cached != t.byAddress.end() && std::strcmp(cached->second->first.c_str(), function) == 0) {
    return cached->second->second;
  }
  auto counted = t.counts.find(function);
  if (counted == t.counts.end()) counted = t.counts.emplace(function, 0).first;
  t.byAddress[function] = counted;
  return counted->second;
}

FaultTable& Table() {
  static FaultTable* table = new FaultTable;  // outlives static destructors
  return *table;
}

}  // namespace

void FailNextCall(const char* function, DWORD error, int times) {
  FaultTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.faults[function] = Fault{error, times};
}

void ResetFaults() {
  FaultTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.faults.clear();
  t.byAddress.clear();
  t.counts.clear();
  EndReadSizeObservation();
}

uint64_t CallCount(const char* function) {
  FaultTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.counts.find(function);
  return it == t.counts.end() ? 0 : it->second;
}

namespace {

// Behind pal::FaultDue: every emulated call is counted, and fails while an
// injected fault for it lasts.
bool TakeFault(const char* function, DWORD* error) {
  FaultTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  ++CountOf(t, function);
  if (t.faults.empty()) return false;
  auto it = t.faults.find(function);
  if (it == t.faults.end() || it->second.remaining <= 0) return false;
  *error = it->second.error;
  if (--it->second.remaining == 0) t.faults.erase(it);
  return true;
}

const CallObserver kObserver{&TakeFault, &NoteReadSizeOffered};

// Installed when libwinsim loads, so calls are counted from the start.
const bool kObserverInstalled = (InstallCallObserver(&kObserver), true);

}  // namespace

}  // namespace sim
}  // namespace pal
