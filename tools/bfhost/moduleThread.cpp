/*
 * Hands calls to one thread through a single slot: Submit fills it under the mutex and wakes
 * Serve, which runs the call with the mutex released and then posts its number to events.
 */
#include "tools/bfhost/moduleThread.h"

#include <utility>

namespace bfhost {

ModuleThread::ModuleThread(std::shared_ptr<RunEvents> events)
    : events(std::move(events)), thread([this] { Serve(); }) {}

ModuleThread::~ModuleThread() {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
  }
  wake.notify_all();
  thread.join();
}

int ModuleThread::Submit(std::function<void()> call) {
  int number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    number = ++lastNumber;
    pending = std::move(call);
    pendingNumber = number;
  }
  wake.notify_all();
  return number;
}

void ModuleThread::Abandon() {
  if (thread.joinable()) thread.detach();
}

void ModuleThread::Serve() {
  for (;;) {
    std::function<void()> call;
    int number = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return closing || pending; });
      // A pending call goes before closing, so one submitted just ahead of the destructor still
      // runs and is posted.
      if (!pending) return;
      call = std::move(pending);
      pending = nullptr;
      number = pendingNumber;
    }
    call();
    events->Post(RunEvent::CallReturned, number);
  }
}

}  // namespace bfhost
