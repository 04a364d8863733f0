// The reference agent's object: the IAgentHost the plug-in is attached to
// and the IAgentProxy it subscribes and sends through.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pal/win32.h"
#include "sdk/agentInterfaces.h"
#include "tools/common/agentObject.h"

namespace bfhost {

class HostAgent : public toolagent::AgentObject {
 public:
  // Every message the plug-in sends is written to alerts, one line each.
  explicit HostAgent(FILE* alerts) : alerts(alerts) {}
  // Called once, on the sending thread, when writing a message fails (the
  // reader of a pipe went away, the disk is full), with the errno.
  void OnWriteFailure(std::function<void(int)> callback) { writeFailed = std::move(callback); }

  // IAgentHost
  HRESULT STDMETHODCALLTYPE QueryAgentObject(REFIID iid, const GUID* serviceId,
                                             void** out) override;

  // IAgentProxy
  int STDMETHODCALLTYPE Subscribe(const char* topic, int number,
                                  zrsdk::zrcom::IAgentProxyMsgCall* callback) override;
  int STDMETHODCALLTYPE Unsubscribe(int subscriptionId,
                                    zrsdk::zrcom::IAgentProxyMsgCall* callback) override;
  int STDMETHODCALLTYPE SendMessage(int subscriptionId, const char* channel, const char* data,
                                    int length) override;

  // Hands content to every subscriber of topic through OnMessage, on the
  // calling thread. False when nobody subscribed; results holds what each
  // callback returned.
  bool Deliver(const std::string& topic, const char* tag, const std::string& content,
               std::vector<int>& results);

  long References() const { return refs.load(); }

 private:
  struct Subscriber {
    int id;
    std::string topic;
    zrsdk::zrcom::IAgentProxyMsgCall* callback;
  };

  std::mutex subscribersMutex;
  std::vector<Subscriber> subscribers;
  int nextSubscriptionId = 1;
  std::mutex alertsMutex;
  FILE* alerts;
  std::function<void(int)> writeFailed;
  bool writeFailureTold = false;
};

}  // namespace bfhost
