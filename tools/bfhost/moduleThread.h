// The calls into the module, made one after another on a thread of their
// own, so that the run command's thread stays free to hear signals and
// time limits while a call blocks in the module.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/bfhost/runEvents.h"

namespace bfhost {

class ModuleThread {
 public:
  explicit ModuleThread(std::shared_ptr<RunEvents> events);
  // Joins the thread: only once no call is under way (see Abandon).
  ~ModuleThread();
  ModuleThread(const ModuleThread&) = delete;
  ModuleThread& operator=(const ModuleThread&) = delete;

  // Runs call on the thread once the one before has returned; posts
  // CallReturned with the number returned here when it has.
  int Submit(std::function<void()> call);

  // Leaves a call that never returned to run on: the thread is detached,
  // so the process must end without unloading the module.
  void Abandon();

 private:
  void Serve();

  std::shared_ptr<RunEvents> events;
  std::mutex mutex;
  std::condition_variable wake;
  std::function<void()> pending;
  int pendingNumber = 0;
  int lastNumber = 0;
  bool closing = false;
  std::thread thread;
};

}  // namespace bfhost
