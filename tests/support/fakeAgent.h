// The one fake agent of the tests and benchmarks: the agent object of the
// tools (tools/common/agentObject.h) that records what the plug-in asks of
// it. It lives on the caller's stack or in a static.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pal/win32.h"
#include "sdk/agentInterfaces.h"
#include "tools/common/agentObject.h"

namespace testsupport {

using zrsdk::zrcom::IAgentHost;
using zrsdk::zrcom::IAgentProxy;
using zrsdk::zrcom::IAgentProxyMsgCall;

// What QueryAgentObject hands out.
enum class ProxyAnswer { Give, Fail, GiveNull };

struct Subscription {
  std::string topic;  // "<null>" for a null pointer
  int number;
  IAgentProxyMsgCall* callback;
  int id;
};

struct Unsubscription {
  int id;
  IAgentProxyMsgCall* callback;
};

struct SentMessage {
  int subscriptionId;
  std::string channel;
  std::string data;
  int length;
};

class FakeAgent : public toolagent::AgentObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryAgentObject(REFIID iid, const GUID* serviceId,
                                             void** out) override;

  int STDMETHODCALLTYPE Subscribe(const char* topic, int number,
                                  IAgentProxyMsgCall* callback) override;
  int STDMETHODCALLTYPE Unsubscribe(int subscriptionId, IAgentProxyMsgCall* callback) override;
  // Records the message (or only counts it, see keepMessages), then calls
  // onSend on the sending thread.
  int STDMETHODCALLTYPE SendMessage(int subscriptionId, const char* channel, const char* data,
                                    int length) override;

  // The messages sent so far; the watcher thread may be sending meanwhile.
  std::vector<SentMessage> Sent() const;
  size_t SentCount() const;
  // The last message kept; an empty one before any.
  SentMessage LastSent() const;
  int LastLength() const;
  // Blocks until `count` messages have arrived; false after `limit`.
  bool WaitForSent(size_t count, std::chrono::milliseconds limit);
  // The ids of the unsubscriptions, in order.
  std::vector<int> UnsubscribedIds() const;

  // Set before the plug-in is attached.
  ProxyAnswer answer = ProxyAnswer::Give;
  HRESULT failure = E_NOINTERFACE;
  static constexpr int kFirstSubscriptionId = 700;
  int nextSubscriptionId = kFirstSubscriptionId;
  bool keepMessages = true;  // false: counted only, as a benchmark wants
  std::function<void(const SentMessage&)> onSend;

  int queries = 0;
  int badQueries = 0;  // wrong interface or service identifier
  std::vector<Subscription> subscriptions;
  std::vector<Unsubscription> unsubscriptions;

 private:
  mutable std::mutex mutex;
  std::condition_variable sentChanged;
  std::vector<SentMessage> sent;
  size_t sentCount = 0;
  int lastLength = 0;
};

}  // namespace testsupport
