/*
 * Stores each non-null message with the record last read on the calling thread, under the mutex
 * that Sent holds while copying the list.
 */
#include "tools/bfhost/replayAgent.h"

#include <cstring>
#include <string>

#include "pal/sim/sim.h"

namespace bfhost {

int ReplayAgent::SendMessage(int /*subscriptionId*/, const char* /*channel*/, const char* data,
                             int length) {
  if (data == nullptr) return -1;
  // A negative length means that data ends at its NUL.
  const size_t size = length >= 0 ? static_cast<size_t>(length) : std::strlen(data);
  const DWORD record = pal::sim::LastRecordReadOnThisThread();
  std::lock_guard<std::mutex> lock(mutex_);
  sent_.push_back({record, std::string(data, size)});
  return 0;
}

std::vector<SentAlert> ReplayAgent::Sent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

}  // namespace bfhost
