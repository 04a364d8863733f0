/*
 * Keeps one process-wide plan, guarded by a mutex, for halting a chosen append. Arming replaces
 * any earlier plan, and taking the stop uses it up.
 */
#include "pal/posix/eventlog/appendStop.h"

#include <mutex>

namespace pal {
namespace evt {
namespace {

// Where the append after `appendsBefore` more stops.
struct AppendStopPlan {
  std::mutex mutex;
  std::optional<AppendStop> where;
  unsigned appendsBefore = 0;
};

AppendStopPlan& StopPlan() {
  static AppendStopPlan* plan = new AppendStopPlan;  // outlives static destructors
  return *plan;
}

}  // namespace

void ArmAppendStop(AppendStop where, unsigned wholeAppends) {
  AppendStopPlan& plan = StopPlan();
  std::lock_guard<std::mutex> lock(plan.mutex);
  plan.where = where;
  plan.appendsBefore = wholeAppends;
}

std::optional<AppendStop> TakeAppendStop() {
  AppendStopPlan& plan = StopPlan();
  std::lock_guard<std::mutex> lock(plan.mutex);
  if (!plan.where) return std::nullopt;
  // With appendsBefore 2, two calls count down and return nothing; the third gets the place and
  // disarms the plan.
  if (plan.appendsBefore > 0) {
    --plan.appendsBefore;
    return std::nullopt;
  }
  std::optional<AppendStop> where = plan.where;
  plan.where.reset();
  return where;
}

}  // namespace evt
}  // namespace pal
