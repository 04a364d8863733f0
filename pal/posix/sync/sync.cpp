/*
 * Implements events and the waits on them. Calls on an existing handle look up the shared event
 * object, then use its methods or WaitForEvents. A wait first tries to take signals already
 * present; failing that, it puts a Waiter from its own stack on the list of each event and sleeps.
 * Set and Pulse complete the wait on the sleeper's behalf, consuming the signals and storing the
 * result before waking it. One mutex covers the flags, the lists and the results, and the Waiter
 * helpers expect it to be held.
 */
#include "pal/posix/sync/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "pal/posix/base/exportGuard.h"
#include "pal/posix/sync/eventObject.h"

namespace pal {
namespace {

// Marks a wait as unfinished; it cannot be mistaken for a result, which is a small index into the
// waited events.
constexpr DWORD kNotYet = WAIT_FAILED;

struct SyncState {
  std::mutex mutex;
  std::condition_variable waiterAdded;  // for WaitForEventWaiters
};

SyncState& State() {
  static SyncState* state = new SyncState;  // outlives static destructors
  return *state;
}

}  // namespace

// One thread blocked in a wait, registered with every event it waits on.
struct Waiter {
  // Refers to the caller's vector, which stays valid because WaitForEvents does not return while
  // its Waiter exists.
  const std::vector<std::shared_ptr<EventObject>>& events;
  const bool waitAll;
  std::condition_variable wake;
  DWORD result = kNotYet;

  Waiter(const std::vector<std::shared_ptr<EventObject>>& e, bool all) : events(e), waitAll(all) {}

  void Attach() {
    for (const auto& event : events) event->waiters_.push_back(this);
  }
  void Detach() {
    for (const auto& event : events) {
      auto& list = event->waiters_;
      // Removes every entry of this waiter, since a wait for any event may list the same one
      // twice.
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
  }
  static bool AllSignaled(const std::vector<std::shared_ptr<EventObject>>& list) {
    return std::all_of(list.begin(), list.end(), [](const auto& e) { return e->signaled_; });
  }
  static void Consume(EventObject& event) {
    if (!event.manualReset_) event.signaled_ = false;
  }
  // Called with the lock held while `by` is signalled.
  void TrySatisfy(EventObject& by) {
    // The result is the event's position in the waiter's own list: if B is set for a wait on A, B,
    // C, it is 1.
    if (!waitAll) {
      auto it = std::find_if(events.begin(), events.end(),
                             [&](const auto& e) { return e.get() == &by; });
      result = static_cast<DWORD>(it - events.begin());
      Consume(by);
    } else {
      // Nothing is consumed and the waiter stays attached, so the signal remains for the next
      // waiter in line.
      if (!AllSignaled(events)) return;
      for (const auto& event : events) Consume(*event);
      result = 0;
    }
    // Detaching under the same lock keeps a later Set from spending a second signal on this waiter
    // before its thread runs.
    Detach();
    wake.notify_one();
  }
};

void EventObject::ReleaseWaiters() {
  std::vector<Waiter*> waiting = waiters_;  // satisfied waiters detach themselves
  for (Waiter* waiter : waiting) {
    // With three threads each waiting on this event alone, an auto-reset event stops after the
    // first, while a manual-reset one releases all three.
    if (!signaled_) break;
    waiter->TrySatisfy(*this);
  }
}

void EventObject::Set() {
  std::lock_guard<std::mutex> lock(State().mutex);
  signaled_ = true;
  ReleaseWaiters();
}

void EventObject::Reset() {
  std::lock_guard<std::mutex> lock(State().mutex);
  signaled_ = false;
}

void EventObject::Pulse() {
  std::lock_guard<std::mutex> lock(State().mutex);
  signaled_ = true;
  ReleaseWaiters();
  // Drops a signal that no waiter consumed, so a wait that starts later does not see the pulse.
  signaled_ = false;
}

DWORD WaitForEvents(const std::vector<std::shared_ptr<EventObject>>& events, bool waitAll,
                    DWORD milliseconds) {
  // Held from the first check until the waiter is attached, so no Set can slip in between and be
  // missed.
  std::unique_lock<std::mutex> lock(State().mutex);
  if (!waitAll) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (!events[i]->signaled_) continue;
      Waiter::Consume(*events[i]);
      return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
  } else if (Waiter::AllSignaled(events)) {
    for (const auto& event : events) Waiter::Consume(*event);
    return WAIT_OBJECT_0;
  }
  if (milliseconds == 0) return WAIT_TIMEOUT;

  Waiter waiter(events, waitAll);
  waiter.Attach();
  State().waiterAdded.notify_all();
  auto done = [&] { return waiter.result != kNotYet; };
  if (milliseconds == INFINITE) {
    waiter.wake.wait(lock, done);
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    waiter.wake.wait_until(lock, deadline, done);
  }
  // The result decides, not the clock: a signal handed over right at the deadline still counts. On
  // a real timeout the events must drop their pointers before the waiter leaves the stack.
  if (!done()) {
    waiter.Detach();
    return WAIT_TIMEOUT;
  }
  return WAIT_OBJECT_0 + waiter.result;
}

void WaitForEventWaiters(const EventObject& event, size_t count) {
  std::unique_lock<std::mutex> lock(State().mutex);
  State().waiterAdded.wait(lock, [&] { return event.waiters_.size() >= count; });
}

}  // namespace pal

namespace {

// The returned shared pointer keeps the event alive for the whole call, even if its handle is
// closed meanwhile.
std::shared_ptr<pal::EventObject> EventOf(HANDLE handle) {
  auto event = pal::LookupHandle<pal::EventObject>(handle);
  if (!event) SetLastError(ERROR_INVALID_HANDLE);
  return event;
}

// SetEvent, ResetEvent and PulseEvent: one change of an open event.
BOOL SignalCall(const char* function, HANDLE hEvent, void (pal::EventObject::*change)()) {
  return pal::GuardedCall(function, FALSE, [&]() -> BOOL {
    auto event = EventOf(hEvent);
    if (!event) return FALSE;
    ((*event).*change)();
    return TRUE;
  });
}

}  // namespace

PAL_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                            LPCWSTR lpName) {
  return pal::GuardedCall("CreateEventW", static_cast<HANDLE>(nullptr), [&]() -> HANDLE {
    if (lpName != nullptr) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    HANDLE handle =
        pal::InsertHandle(std::make_shared<pal::EventObject>(bManualReset != FALSE, bInitialState != FALSE));
    SetLastError(ERROR_SUCCESS);
    return handle;
  });
}

PAL_API BOOL SetEvent(HANDLE hEvent) {
  return SignalCall("SetEvent", hEvent, &pal::EventObject::Set);
}

PAL_API BOOL ResetEvent(HANDLE hEvent) {
  return SignalCall("ResetEvent", hEvent, &pal::EventObject::Reset);
}

PAL_API BOOL PulseEvent(HANDLE hEvent) {
  return SignalCall("PulseEvent", hEvent, &pal::EventObject::Pulse);
}

PAL_API DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                     DWORD dwMilliseconds) {
  return pal::GuardedCall("WaitForMultipleObjects", WAIT_FAILED, [&]() -> DWORD {
    // An empty list must not get through: a wait for all would succeed at once, and an infinite
    // wait for any would never end.
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<pal::EventObject>> events;
    for (DWORD i = 0; i < nCount; ++i) {
      auto event = EventOf(lpHandles[i]);
      // One bad handle fails the call before any signal has been consumed.
      if (!event) return WAIT_FAILED;
      // Waiting for all of one object twice cannot be satisfied consistently.
      if (bWaitAll && std::find(events.begin(), events.end(), event) != events.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
      events.push_back(std::move(event));
    }
    return pal::WaitForEvents(events, bWaitAll != FALSE, dwMilliseconds);
  });
}

PAL_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return pal::GuardedCall("WaitForSingleObject", WAIT_FAILED, [&]() -> DWORD {
    auto event = EventOf(hHandle);
    if (!event) return WAIT_FAILED;
    // The temporary vector lasts until the call returns, as the Waiter's reference to it requires.
    return pal::WaitForEvents({event}, false, dwMilliseconds);
  });
}
