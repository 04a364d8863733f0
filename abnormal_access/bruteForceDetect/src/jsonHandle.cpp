#include "abnormal_access/bruteForceDetect/src/jsonHandle.h"

#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "abnormal_access/bruteForceDetect/src/utils.h"
#include "abnormal_access/common/bfLog.h"

namespace {

constexpr char kAlertChannel[] = "Transfer/Hips";
constexpr char kAlertType[] = "violence_crack";
constexpr char kAlertDescription[] = "violence_crack detection.";
constexpr int kCompact = -1;

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The document keeps its members ordered by key, so the printed text lists
// them in byte order whatever order they are set in.
nlohmann::json BuildAlert(const char* user, const char* sip, const char* loginStatus,
                          int64_t timestamp, const char* serviceType,
                          const std::string& localAddress) {
  nlohmann::json alert = nlohmann::json::object();
  alert["containerid"] = "";
  alert["desc"] = kAlertDescription;
  alert["dip"] = localAddress;
  alert["filePath"] = "";
  alert["imageid"] = "";
  alert["imagename"] = "";
  alert["log"] = "";
  alert["loginStatus"] = TextOrEmpty(loginStatus);
  alert["loginUser"] = TextOrEmpty(user);
  alert["pid"] = 0;
  alert["processName"] = "";
  alert["processPath"] = "";
  alert["serviceType"] = TextOrEmpty(serviceType);
  alert["sip"] = TextOrEmpty(sip);
  alert["timestamp"] = static_cast<uint64_t>(timestamp);
  alert["type"] = kAlertType;
  return alert;
}

std::string PrintAlert(const nlohmann::json& alert) {
  return alert.dump(kCompact, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

std::string& LocalIpAddress() {
  static std::string localIpAddress(kUnknownLocalIpAddress);
  return localIpAddress;
}

void AgentAlertSink::SendBruteForceAlert(const char* user, const char* sip,
                                         const char* loginStatus, int64_t timestamp,
                                         const char* serviceType) {
  std::string& localIpAddress = LocalIpAddress();
  // Until one discovery succeeds every alert tries again; its result is
  // seen in the address itself.
  if (localIpAddress == kUnknownLocalIpAddress) GetLocalIpAddress(localIpAddress);

  std::string text;
  std::string logText;
  try {
    text = PrintAlert(BuildAlert(user, sip, loginStatus, timestamp, serviceType, localIpAddress));
    // The record shows the alert with the outside values cut; the agent
    // gets them whole.
    logText = PrintAlert(BuildAlert(CutForLog(TextOrEmpty(user)).c_str(),
                                    CutForLog(TextOrEmpty(sip)).c_str(), loginStatus, timestamp,
                                    serviceType, localIpAddress));
  } catch (const std::exception& error) {
    // Only text that is not UTF-8 gets here; the tracker never passes any.
    BF_LOG_ERROR("bruteforce alert dropped, cause:[%s]", error.what());
    return;
  }
  BF_LOG_INFO("bruteforce send json:[%s]", EscapeForLog(logText).c_str());
  if (agentProxy == nullptr) return;
  agentProxy->SendMessage(subscriptionId, kAlertChannel, text.c_str(),
                          static_cast<int>(text.size()));
}
