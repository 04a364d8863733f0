// Keeps a test's background writers in step with its main loop: a writer
// may run at most `perStep` items ahead of the steps done, so how much it
// writes is a count fixed by the test, not by the speed of the build.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace moduletest {

class StepPacer {
 public:
  StepPacer(size_t perStep, size_t steps) : perStep(perStep), total(perStep * (steps + 1)) {}

  // Writer side: blocks until item `index` is due; false once every item
  // the test asked for is written.
  bool WaitForTurn(size_t index) {
    if (index >= total) return false;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return index < (stepsDone + 1) * perStep; });
    return true;
  }

  // Main loop side: one step done.
  void Step() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++stepsDone;
    }
    changed.notify_all();
  }

  // Main loop side: the loop is over; the writers finish their count.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stepsDone = total;
    }
    changed.notify_all();
  }

  size_t Total() const { return total; }

 private:
  const size_t perStep;
  const size_t total;
  std::mutex mutex;
  std::condition_variable changed;
  size_t stepsDone = 0;
};

}  // namespace moduletest
