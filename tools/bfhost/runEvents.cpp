/*
 * Queues events under one mutex and hands them out oldest first.
 */
#include "tools/bfhost/runEvents.h"

namespace bfhost {

void RunEvents::Post(RunEvent event, int detail) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back({event, detail});
  }
  posted.notify_all();
}

bool RunEvents::Next(Clock::time_point until, Posted& taken) {
  std::unique_lock<std::mutex> lock(mutex);
  // An event already queued is taken even when until has passed.
  if (!posted.wait_until(lock, until, [&] { return !queue.empty(); })) return false;
  taken = queue.front();
  queue.pop_front();
  return true;
}

}  // namespace bfhost
