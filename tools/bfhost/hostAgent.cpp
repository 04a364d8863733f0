/*
 * Matches messages to subscribers by topic and writes what the plug-in sends to the alerts stream.
 * QueryAgentObject hands out the proxy, Subscribe records a callback, and Deliver calls it on the
 * caller's thread. Subscriptions and the stream have separate locks, so a callback may send while
 * it is being delivered to.
 */
#include "tools/bfhost/hostAgent.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bfhost {

using zrsdk::zrcom::IAgentProxy;
using zrsdk::zrcom::IAgentProxyMsgCall;

HRESULT HostAgent::QueryAgentObject(REFIID iid, const GUID* /*serviceId*/, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid != zrsdk::zrcom::IID_IAgentProxy) return E_NOINTERFACE;
  *out = static_cast<IAgentProxy*>(this);
  AddRef();
  return S_OK;
}

int HostAgent::Subscribe(const char* topic, int /*number*/, IAgentProxyMsgCall* callback) {
  std::lock_guard<std::mutex> lock(subscribersMutex);
  int id = nextSubscriptionId++;
  subscribers.push_back({id, topic != nullptr ? topic : "", callback});
  return id;
}

int HostAgent::Unsubscribe(int subscriptionId, IAgentProxyMsgCall* callback) {
  std::lock_guard<std::mutex> lock(subscribersMutex);
  // Both must match: id 1 with another callback removes nothing and gives -1.
  auto match = [&](const Subscriber& s) { return s.id == subscriptionId && s.callback == callback; };
  auto end = std::remove_if(subscribers.begin(), subscribers.end(), match);
  bool found = end != subscribers.end();
  subscribers.erase(end, subscribers.end());
  return found ? 0 : -1;
}

int HostAgent::SendMessage(int /*subscriptionId*/, const char* /*channel*/, const char* data,
                           int length) {
  if (data == nullptr) return -1;
  // A negative length means data ends at its NUL; length 3 of "abcdef" writes "abc" and a newline.
  size_t size = length >= 0 ? static_cast<size_t>(length) : std::strlen(data);
  std::lock_guard<std::mutex> lock(alertsMutex);
  // Cleared so that a failure that sets no errno doesn't report a stale one.
  errno = 0;
  const bool written = std::fwrite(data, 1, size, alerts) == size &&
                       std::fputc('\n', alerts) != EOF && std::fflush(alerts) == 0;
  if (!written) {
    // Runs with alertsMutex held, so the callback must not call SendMessage.
    if (writeFailed && !writeFailureTold) writeFailed(errno);
    writeFailureTold = true;
    return -1;
  }
  return 0;
}

bool HostAgent::Deliver(const std::string& topic, const char* tag, const std::string& content,
                        std::vector<int>& results) {
  // Called without the lock, so a callback may unsubscribe meanwhile.
  std::vector<IAgentProxyMsgCall*> callbacks;
  {
    std::lock_guard<std::mutex> lock(subscribersMutex);
    for (const Subscriber& s : subscribers) {
      if (s.topic == topic) callbacks.push_back(s.callback);
    }
  }
  for (IAgentProxyMsgCall* callback : callbacks) {
    // Appended in subscription order, after whatever results already held.
    results.push_back(callback->OnMessage(tag, content.c_str()));
  }
  return !callbacks.empty();
}

}  // namespace bfhost
