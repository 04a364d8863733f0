// What the run command waits for, posted from any thread: stop and reload
// requests (signals), module calls that returned, the watcher's readiness.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace bfhost {

enum class RunEvent {
  Stop,          // detail: the signal number
  Reload,        // SIGHUP
  CallReturned,  // detail: the call's number (ModuleThread)
  Ready,         // the plug-in's reader waits for writes to the Security log
  OutputLost,    // detail: the errno of a failed write of an alert
};

struct Posted {
  RunEvent event;
  int detail;
};

class RunEvents {
 public:
  using Clock = std::chrono::steady_clock;

  void Post(RunEvent event, int detail = 0);

  // Takes the oldest event; false when `until` came first.
  bool Next(Clock::time_point until, Posted& taken);

 private:
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<Posted> queue;
};

}  // namespace bfhost
