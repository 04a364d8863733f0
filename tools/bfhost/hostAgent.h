// The reference agent's object: the IAgentHost the plug-in is attached to
// and the IAgentProxy it subscribes and sends through.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pal/win32.h"
#include "sdk/agentInterfaces.h"

namespace bfhost {

class HostAgent : public zrsdk::zrcom::IAgentHost, public zrsdk::zrcom::IAgentProxy {
 public:
  // Every message the plug-in sends is written to alerts, one line each.
  explicit HostAgent(FILE* alerts) : alerts(alerts) {}
  // Called once, on the sending thread, when writing a message fails (the
  // reader of a pipe went away, the disk is full), with the errno.
  void OnWriteFailure(std::function<void(int)> callback) { writeFailed = std::move(callback); }
  HostAgent(const HostAgent&) = delete;
  HostAgent& operator=(const HostAgent&) = delete;

  // IUnknown. The host owns this object and outlives the plug-in, so the
  // count only tells whether the plug-in gave every reference back.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IAgentHost
  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAgentObject(REFIID iid, const GUID* serviceId,
                                             void** out) override;

  // IAgentProxy
  int STDMETHODCALLTYPE Subscribe(const char* topic, int number,
                                  zrsdk::zrcom::IAgentProxyMsgCall* callback) override;
  int STDMETHODCALLTYPE Unsubscribe(int subscriptionId,
                                    zrsdk::zrcom::IAgentProxyMsgCall* callback) override;
  int STDMETHODCALLTYPE SendMessage(int subscriptionId, const char* channel, const char* data,
                                    int length) override;

  IUnknown* Unknown() { return static_cast<zrsdk::zrcom::IAgentHost*>(this); }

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

  std::atomic<long> refs{0};
  std::mutex subscribersMutex;
  std::vector<Subscriber> subscribers;
  int nextSubscriptionId = 1;
  std::mutex alertsMutex;
  FILE* alerts;
  std::function<void(int)> writeFailed;
  bool writeFailureTold = false;
};

}  // namespace bfhost
