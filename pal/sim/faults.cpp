#include "pal/sim/faults.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "pal/posix/base/callHooks.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {
namespace {

struct Fault {
  DWORD error = 0;
  int remaining = 0;
};

// A count is never removed once made (a reset sets it to 0), so a thread
// can keep where it is and count without the table's lock.
using CallCounts = std::map<std::string, std::atomic<uint64_t>, std::less<>>;

struct FaultTable {
  std::mutex mutex;
  std::map<std::string, Fault, std::less<>> faults;
  std::atomic<size_t> armed{0};  // faults.size(), read without the lock
  CallCounts counts;
};

FaultTable& Table() {
  static FaultTable* table = new FaultTable;  // outlives static destructors
  return *table;
}

// Where this thread last found the counts of the literal names it calls
// with, by the name's address.
struct KnownCount {
  const char* function = nullptr;
  CallCounts::value_type* count = nullptr;
};

constexpr size_t kKnownCounts = 32;
thread_local std::array<KnownCount, kKnownCounts> knownCounts;

std::atomic<uint64_t>& CountOf(FaultTable& t, const char* function, bool lasting) {
  KnownCount& known = knownCounts[(reinterpret_cast<uintptr_t>(function) >> 3) % kKnownCounts];
  if (lasting && known.function == function) return known.count->second;
  std::lock_guard<std::mutex> lock(t.mutex);
  auto counted = t.counts.find(function);
  if (counted == t.counts.end()) {
    counted = t.counts.emplace(std::piecewise_construct, std::forward_as_tuple(function),
                               std::forward_as_tuple(0)).first;
  }
  if (lasting) known = KnownCount{function, &*counted};
  return counted->second;
}

}  // namespace

void FailNextCall(const char* function, DWORD error, int times) {
  FaultTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.faults[function] = Fault{error, times};
  t.armed.store(t.faults.size());
}

void ResetFaults() {
  FaultTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.faults.clear();
  t.armed.store(0);
  for (auto& counted : t.counts) counted.second.store(0);
  EndReadSizeObservation();
}

uint64_t CallCount(const char* function) {
  FaultTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.counts.find(function);
  return it == t.counts.end() ? 0 : it->second.load();
}

namespace {

// Behind pal::FaultDue: every emulated call is counted, and fails while an
// injected fault for it lasts. Only an armed fault takes the lock.
bool TakeFault(const char* function, bool lasting, DWORD* error) {
  FaultTable& t = Table();
  CountOf(t, function, lasting).fetch_add(1, std::memory_order_relaxed);
  if (t.armed.load() == 0) return false;
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.faults.find(function);
  if (it == t.faults.end() || it->second.remaining <= 0) return false;
  *error = it->second.error;
  if (--it->second.remaining == 0) {
    t.faults.erase(it);
    t.armed.store(t.faults.size());
  }
  return true;
}

const CallObserver kObserver{&TakeFault, &NoteReadSizeOffered};

// Installed when libwinsim loads, so calls are counted from the start.
const bool kObserverInstalled = (InstallCallObserver(&kObserver), true);

}  // namespace

}  // namespace sim
}  // namespace pal
