// The alert: the sixteen-member document sent to the agent on
// "Transfer/Hips" for every detection, and the local address it names.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/agentInterfaces.h"

// Where the tracker hands a detection. The texts are zero-terminated UTF-8
// that the caller owns for the call; timestamp is wall-clock seconds.
class AlertSink {
 public:
  virtual void SendBruteForceAlert(const char* user, const char* sip, const char* loginStatus,
                                   int64_t timestamp, const char* serviceType) = 0;

 protected:
  ~AlertSink() = default;
};

// The agent's end: builds the document, logs it and sends it through
// agentProxy's SendMessage under subscriptionId; nothing is sent without a
// proxy. Holds no reference: the proxy outlives the sink.
class AgentAlertSink final : public AlertSink {
 public:
  AgentAlertSink(zrsdk::zrcom::IAgentProxy* agentProxy, int32_t subscriptionId)
      : agentProxy(agentProxy), subscriptionId(subscriptionId) {}
  void SendBruteForceAlert(const char* user, const char* sip, const char* loginStatus,
                           int64_t timestamp, const char* serviceType) override;

 private:
  zrsdk::zrcom::IAgentProxy* agentProxy;
  int32_t subscriptionId;
};

// The placeholder that marks the local address as not found yet.
inline constexpr char kUnknownLocalIpAddress[] = "127.0.0.1";

// The local IPv4 address every alert names as "dip". Created with the
// placeholder by the first alert and kept until the module is unloaded,
// across stop and start; discovery runs while it holds the placeholder.
// Watcher thread only, after its creation.
std::string& LocalIpAddress();
