// The reference agent as the replay uses it: it keeps each alert with the
// number of the record whose reading raised it, instead of printing it.
#pragma once

#include <mutex>
#include <vector>

#include "tools/bfhost/hostAgent.h"
#include "tools/bfhost/replaySummary.h"

namespace bfhost {

class ReplayAgent : public HostAgent {
 public:
  ReplayAgent() : HostAgent(nullptr) {}

  // Sent on the reader's thread while the record that raised it is handled.
  int STDMETHODCALLTYPE SendMessage(int subscriptionId, const char* channel, const char* data,
                                    int length) override;

  std::vector<SentAlert> Sent();

 private:
  std::mutex mutex_;
  std::vector<SentAlert> sent_;
};

}  // namespace bfhost
