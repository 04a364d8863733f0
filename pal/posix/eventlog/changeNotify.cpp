/*
 * Turns inotify activity in a log's folder into pulses of the subscribed events. A process-wide
 * table holds one watcher per subscribed path: the first subscription starts its thread, and
 * removing the last one takes it out of the table and joins it. The thread sleeps in poll until
 * the folder changes or the stop eventfd is written, then drains the queue and pulses if the log
 * was concerned. Subscribing and unsubscribing take the table's mutex before the watcher's; the
 * thread takes just the watcher's.
 */
#include "pal/posix/eventlog/changeNotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pal/posix/eventlog/logFile.h"

namespace pal {
namespace evt {
namespace {

// Writes and renames in the log's folder that concern the log file itself.
// The folder is watched rather than the file, so a clear (a new file moved
// over the old one) is seen too.
constexpr uint32_t kWatchMask = IN_MODIFY | IN_MOVED_TO | IN_CREATE;
constexpr size_t kEventBufferSize = 16 * 1024;

class Watcher {
 public:
  Watcher(std::string folder, std::string fileName)
      : folder_(std::move(folder)), fileName_(std::move(fileName)) {}
  // Joins the thread before the members are destroyed, since Run uses the descriptors, the mutex
  // and the event map.
  ~Watcher() { Stop(); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  DWORD Start() {
    inotify_ = UniqueFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    stop_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!inotify_ || !stop_) return ERROR_NOT_ENOUGH_MEMORY;
    // The watch is added before the thread starts, so a change made in between waits in the
    // kernel's queue.
    if (inotify_add_watch(inotify_.get(), folder_.c_str(), kWatchMask) < 0) {
      return ERROR_PATH_NOT_FOUND;
    }
    try {
      thread_ = std::thread([this] { Run(); });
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
    uint64_t one = 1;
    ssize_t written = write(stop_.get(), &one, sizeof(one));
    (void)written;  // an eventfd write of 1 cannot fail here
    thread_.join();
  }

  void Run() {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    for (;;) {
      int rc = poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || (fds[1].revents & POLLIN)) return;
      if (DrainConcernsLog()) PulseAll();
    }
  }

  // Reads every queued notification; true if one names the log file.
  bool DrainConcernsLog() {
    alignas(inotify_event) char buffer[kEventBufferSize];
    bool concerns = false;
    for (;;) {
      ssize_t n = read(inotify_.get(), buffer, sizeof(buffer));
      // The descriptor is non-blocking, so an empty queue ends the loop with -1 instead of a wait.
      if (n <= 0) return concerns;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && fileName_ == event->name) concerns = true;
        // On overflow the kernel has dropped notifications that may have named the log, so it
        // counts as a change.
        if (event->mask & IN_Q_OVERFLOW) concerns = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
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

  const std::string folder_;
  const std::string fileName_;
  UniqueFd inotify_;
  UniqueFd stop_;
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
    size_t slash = path.rfind('/');
    // Needs a path with a slash: "/logs/App.evt" gives the folder "/logs" and the name "App.evt".
    auto watcher = std::make_unique<Watcher>(path.substr(0, slash), path.substr(slash + 1));
    *error = watcher->Start();
    // A watcher that failed to start is not put in the table, so the next subscription tries
    // afresh.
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
