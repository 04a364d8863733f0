// The emulated event object, shared with the areas that signal events on
// their own (the event log's change notification). Internal to pal/.
#pragma once

#include <memory>
#include <vector>

#include "pal/posix/base/handles.h"

namespace pal {

struct Waiter;

// All event state is guarded by one lock of the sync area: a wait may span
// several events, and Windows hands a signal directly to a waiting thread.
class EventObject final : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kEvent;
  explicit EventObject(bool manualReset, bool initialState)
      : KernelObject(kKind), manualReset_(manualReset), signaled_(initialState) {}

  void Set();
  void Reset();
  // Releases the threads waiting now and leaves the event unsignalled.
  void Pulse();

 private:
  friend struct Waiter;
  friend DWORD WaitForEvents(const std::vector<std::shared_ptr<EventObject>>& events,
                             bool waitAll, DWORD milliseconds);
  friend void WaitForEventWaiters(const EventObject& event, size_t count);
  // Hands the signal to waiters, oldest first, while it lasts.
  void ReleaseWaiters();

  const bool manualReset_;
  bool signaled_;
  std::vector<Waiter*> waiters_;
};

// WAIT_OBJECT_0 + i, WAIT_TIMEOUT; never fails.
DWORD WaitForEvents(const std::vector<std::shared_ptr<EventObject>>& events, bool waitAll,
                    DWORD milliseconds);

// Blocks until at least `count` threads wait on the event.
void WaitForEventWaiters(const EventObject& event, size_t count);

}  // namespace pal
