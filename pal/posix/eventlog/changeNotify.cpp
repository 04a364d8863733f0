#include "pal/posix/eventlog/changeNotify.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pal/posix/eventlog/changeCounter.h"

namespace pal {
namespace evt {
namespace {

// futex_waitv (Linux 5.16): sleeps until any of the words differs from its
// expected value or is woken. Returns 0 on a wake, else the errno.
int WaitForAny(futex_waitv* waiters, unsigned count) {
  const long rc = syscall(SYS_futex_waitv, waiters, count, 0, nullptr, CLOCK_MONOTONIC);
  return rc >= 0 ? 0 : errno;
}

// Sleeps on the log's change counter and pulses the subscribed events
// whenever it moves; a second, private word ends it.
class Watcher {
 public:
  explicit Watcher(uint32_t* counter) : counter_(counter) {}
  ~Watcher() { Stop(); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  DWORD Start() {
    // Taken now, so a change made once the subscription returns is seen.
    const uint32_t seen = __atomic_load_n(counter_, __ATOMIC_SEQ_CST);
    try {
      thread_ = std::thread([this, seen] { Run(seen); });
    } catch (const std::system_error&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
  }

  void Add(uint64_t id, std::shared_ptr<EventObject> event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace(id, std::move(event));
  }

  // True when no subscription is left.
  bool Remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.erase(id);
    return events_.empty();
  }

 private:
  void Stop() {
    if (!thread_.joinable()) return;
    __atomic_store_n(&stop_, 1u, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &stop_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    thread_.join();
  }

  void Run(uint32_t seen) {
    futex_waitv waiters[2] = {};
    waiters[0].uaddr = reinterpret_cast<uintptr_t>(counter_);
    waiters[0].flags = FUTEX_32;  // shared: writers wake it from any process
    waiters[1].uaddr = reinterpret_cast<uintptr_t>(&stop_);
    waiters[1].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
    for (;;) {
      waiters[0].val = seen;
      waiters[1].val = 0;
      const int error = WaitForAny(waiters, 2);
      // EAGAIN: a word had moved already; EINTR: a signal. Anything else
      // (no futex_waitv) would spin, so the watch ends: the readers'
      // periodic re-check still finds the records.
      if (error != 0 && error != EAGAIN && error != EINTR) return;
      if (__atomic_load_n(&stop_, __ATOMIC_SEQ_CST) != 0) return;
      const uint32_t now = __atomic_load_n(counter_, __ATOMIC_SEQ_CST);
      if (now == seen) continue;
      seen = now;
      PulseAll();
    }
  }

  // Copies the list under the lock and pulses without it. The shared pointers keep the events
  // alive meanwhile, but one removed after the copy may still get a last pulse.
  void PulseAll() {
    std::vector<std::shared_ptr<EventObject>> events;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& entry : events_) events.push_back(entry.second);
    }
    for (const auto& event : events) event->Pulse();
  }

  uint32_t* const counter_;
  uint32_t stop_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<EventObject>> events_;
};

struct WatcherTable {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Watcher>> watchers;
  uint64_t nextId = 1;
};

WatcherTable& Table() {
  static WatcherTable* table = new WatcherTable;  // outlives static destructors
  return *table;
}

}  // namespace

uint64_t SubscribeChanges(const std::string& path, std::shared_ptr<EventObject> event,
                          DWORD* error) {
  WatcherTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.watchers.find(path);
  if (it == table.watchers.end()) {
    uint32_t* counter = ChangeCounterOf(path, error);
    if (counter == nullptr) return 0;
    auto watcher = std::make_unique<Watcher>(counter);
    *error = watcher->Start();
    if (*error != ERROR_SUCCESS) return 0;
    it = table.watchers.emplace(path, std::move(watcher)).first;
  }
  uint64_t id = table.nextId++;
  it->second->Add(id, std::move(event));
  return id;
}

void UnsubscribeChanges(const std::string& path, uint64_t id) {
  // Declared before the lock and so destroyed after it is released; the join then does not hold up
  // other users of the table.
  std::unique_ptr<Watcher> finished;  // joined outside the table lock
  WatcherTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.watchers.find(path);
  if (it == table.watchers.end() || !it->second->Remove(id)) return;
  finished = std::move(it->second);
  table.watchers.erase(it);
}

}  // namespace evt
}  // namespace pal
