#include "pal/sim/faults.h"

#include <map>
#include <mutex>
#include <string>

#include "pal/posix/base/callHooks.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {
namespace {

struct Fault {
  DWORD error = 0;
  int remaining = 0;
};

struct FaultTable {
  std::mutex mutex;
  std::map<std::string, Fault, std::less<>> faults;
  std::map<std::string, uint64_t, std::less<>> counts;
};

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
  auto counted = t.counts.find(function);
  if (counted == t.counts.end()) counted = t.counts.emplace(function, 0).first;
  ++counted->second;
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
