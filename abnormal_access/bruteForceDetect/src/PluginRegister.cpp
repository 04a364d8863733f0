#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "abnormal_access/bruteForceDetect/src/utils.h"
#include "abnormal_access/bruteForceDetect/src/winLogHandle.h"
#include "abnormal_access/common/bfLog.h"
#include "pal/wholeFile.h"
#include "sdk/entryGuard.h"

// ===== Lifecycle: construction, IUnknown, start and stop =====

namespace {
// The agent's topic for threat policies, and the number it is subscribed with.
constexpr char kPolicyTopic[] = "threat";
constexpr int kPolicySubscriptionNumber = 20400;
// Failures from one source that raise an alert until a policy says otherwise.
constexpr int32_t kDefaultThreshold = 5;
}  // namespace

PluginRegister::PluginRegister() = default;

// The agent holds a plain pointer to our callback while we are subscribed,
// so an object released while started first stops (OnStop lets nothing out).
PluginRegister::~PluginRegister() {
  if (started) PluginRegister::OnStop();
}

HRESULT PluginRegister::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == zrsdk::zrcom::IID_IZrPlugin) {
    *out = static_cast<zrsdk::zrcom::IZrPlugin*>(this);
  } else if (iid == zrsdk::zrcom::IID_IZrPluginRun) {
    *out = static_cast<zrsdk::zrcom::IZrPluginRun*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG PluginRegister::AddRef() { return AddRefImp(); }
ULONG PluginRegister::Release() { return ReleaseImp(); }

HRESULT PluginRegister::Initialize() {
  return zrsdk::zrcom::GuardEntry("Initialize", E_UNEXPECTED,
                                  [this] { return CommProxyBase::Initialize(); });
}

HRESULT PluginRegister::Uninitialize() {
  return zrsdk::zrcom::GuardEntry("Uninitialize", E_UNEXPECTED,
                                  [this] { return CommProxyBase::Uninitialize(); });
}

// The agent's QueryInterface runs inside: whatever it throws stays here.
HRESULT PluginRegister::AttachAgent(IUnknown* agent, IUnknown* outer) {
  return zrsdk::zrcom::GuardEntry("AttachAgent", E_UNEXPECTED,
                                  [&] { return CommProxyBase::AttachAgent(agent, outer); });
}

HRESULT PluginRegister::OnAfterStart() {
  try {
    return StartDetection();
  } catch (...) {
    zrsdk::zrcom::ReportCurrentException("OnAfterStart");
  }
  // Whatever the start did is undone, so the agent may try again.
  if (started) {
    PluginRegister::OnStop();
  } else {
    zrsdk::zrcom::GuardEntry("OnAfterStart", 0, [this] {
      JoinWatcherThread(this);  // gives a claim back
      return 0;
    });
  }
  return E_UNEXPECTED;
}

HRESULT PluginRegister::StartDetection() {
  BF_LOG_INFO("bruteForce OnAfterStart call");
  // A second subscription could never be ended: refuse, change nothing.
  if (started) return E_UNEXPECTED;
  if (!agentHost) return E_UNEXPECTED;
  // One watcher per process: another object's start would replace a thread
  // that still runs.
  if (!ClaimWatcher(this)) {
    BF_LOG_ERROR("another plug-in object is started, start refused");
    return E_UNEXPECTED;
  }

  HRESULT hr = agentHost->QueryAgentObject(zrsdk::zrcom::IID_IAgentProxy,
                                           &zrsdk::zrcom::serviceId,
                                           agentProxy.ResetAndGetAddress());
  if (FAILED(hr) || !agentProxy) {
    JoinWatcherThread(this);  // gives the claim back
    if (FAILED(hr)) return hr;
    BF_LOG_ERROR("Cannot IAgentProxy handle!");
    return E_FAIL;
  }

  // The default comes before the stored policy, so a stored threshold holds
  // until the next policy message.
  {
    std::lock_guard<std::mutex> lock(policyMutex);
    threshold = kDefaultThreshold;
  }
  subscriptionId = agentProxy->Subscribe(kPolicyTopic, kPolicySubscriptionNumber,
                                         static_cast<zrsdk::zrcom::IAgentProxyMsgCall*>(this));
  // From here on stop has a subscription to end.
  started = true;
  LoadStoredPolicy();
  auditGuard.EnableLogonAudit();
  if (!LaunchWatcher()) {
    // Without a watcher the start is undone, so the agent may try again.
    PluginRegister::OnStop();
    return E_FAIL;
  }
  return S_OK;
}

bool PluginRegister::LaunchWatcher() {
  if (!stopEvent) stopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stopEvent) return false;
  ResetEvent(stopEvent.Get());
  stopFlag = false;
  return StartWatcherThread(this);
}

void PluginRegister::RequestStop() {
  stopFlag = true;
  if (stopEvent) SetEvent(stopEvent.Get());
}

HRESULT PluginRegister::OnStop() {
  return zrsdk::zrcom::GuardEntry("OnStop", E_UNEXPECTED, [this] { return StopDetection(); });
}

// Each step runs whatever the one before it threw: a watcher left running
// or auditing left on would outlast the stop.
HRESULT PluginRegister::StopDetection() {
  using zrsdk::zrcom::GuardEntry;
  if (!started) return S_OK;
  started = false;
  HRESULT result = GuardEntry("OnStop", E_UNEXPECTED, [this] {
    agentProxy->Unsubscribe(subscriptionId, static_cast<zrsdk::zrcom::IAgentProxyMsgCall*>(this));
    return S_OK;
  });
  RequestStop();
  // Joined before the audit settings go back, so no record is handled then.
  const HRESULT joined = GuardEntry("OnStop", E_UNEXPECTED, [this] {
    JoinWatcherThread(this);
    return S_OK;
  });
  const HRESULT restored = GuardEntry("OnStop", E_UNEXPECTED, [this] {
    auditGuard.RestoreLogonAudit();
    return S_OK;
  });
  if (FAILED(joined) || FAILED(restored)) result = E_UNEXPECTED;
  return result;
}

// ===== Policy settings and messages =====

PolicySnapshot PluginRegister::CopyPolicy() {
  std::lock_guard<std::mutex> lock(policyMutex);
  return PolicySnapshot{isOpen, threshold};
}

bool PluginRegister::TryCopyPolicy(PolicySnapshot& out) {
  std::unique_lock<std::mutex> lock(policyMutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  out = PolicySnapshot{isOpen, threshold};
  return true;
}

void PluginRegister::SetPolicy(bool open, int32_t failures) {
  std::lock_guard<std::mutex> lock(policyMutex);
  isOpen = open;
  threshold = failures;
}

// The alert itself is built and sent by the alert's code.
void PluginRegister::SendBruteForceAlert(const char* user, const char* sip,
                                         const char* loginStatus, int64_t timestamp,
                                         const char* serviceType) {
  AgentAlertSink(agentProxy.Get(), subscriptionId)
      .SendBruteForceAlert(user, sip, loginStatus, timestamp, serviceType);
}

namespace {

constexpr char kPolicyTag[] = "Plugin.Policy";
constexpr char kThreatType[] = "threat";
constexpr std::size_t kFirstElement = 0;
constexpr int kMessageHandled = 0;  // taken, or not ours to take
constexpr int kMessageUnusable = -1;
constexpr int kDocumentHandled = 0;  // applied, or of another type
constexpr int kDocumentUnparsable = -1;

// One JSON value, no comments, a leading UTF-8 byte-order mark accepted;
// text that is not JSON gives a discarded value, not an exception.
nlohmann::json ParseStrict(const std::string& text) {
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                               /*ignore_comments=*/false);
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// "number" read as the C library's decimal conversion reads it: leading
// white space, an optional sign, the digits up to the first other
// character; no digits give 0, values beyond 32 bits the nearest limit.
int32_t DecimalToInt32(const std::string& text) {
  constexpr int64_t kMagnitudeCap = static_cast<int64_t>(INT32_MAX) + 1;
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), kMagnitudeCap);
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(std::min<int64_t>(magnitude, INT32_MAX));
}

// No indentation, members in key order (the default object is a sorted
// map), non-ASCII characters as their UTF-8 bytes.
std::string CompactJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
}

// A message is an array whose element 0 holds the policy document as text.
int ApplyPolicyMessage(const char* content, PluginRegister& plugin) {
  nlohmann::json message = ParseStrict(content);
  if (message.is_discarded()) {
    BF_LOG_ERROR("json parse failed!");
    return kMessageUnusable;
  }
  nlohmann::json document = ParseStrict(message[kFirstElement].get<std::string>());
  if (document.is_discarded()) {
    BF_LOG_ERROR("json parse failed!");
    return kMessageUnusable;
  }
  ApplyPolicyDocument(document, plugin);
  return kMessageHandled;
}

}  // namespace

int PluginRegister::OnMessage(const char* tag, const char* content) {
  return zrsdk::zrcom::GuardEntry("OnMessage", kMessageUnusable,
                                  [&] { return HandleMessage(tag, content); });
}

int PluginRegister::HandleMessage(const char* tag, const char* content) {
  if (tag == nullptr || std::strcmp(tag, kPolicyTag) != 0) {
    BF_LOG_ERROR("Not parse the strtag:[%s]\n", tag == nullptr ? "" : LogValue(tag).c_str());
    return kMessageHandled;
  }
  if (content == nullptr || content[0] == '\0') {
    BF_LOG_INFO("msg content is null!");
    return kMessageHandled;
  }
  try {
    return ApplyPolicyMessage(content, *this);
  } catch (const std::exception& e) {
    // JSON type errors ("[json.exception.type_error...") and exhausted memory.
    BF_LOG_ERROR("abnormal:[%s]", e.what());
    return kMessageUnusable;
  }
}

// Each setting is assigned as soon as it is read, so a document whose
// "number" is bad still changes isOpen before the type error leaves.
int ApplyPolicyDocument(nlohmann::json& document, PluginRegister& plugin) {
  if (document["type"].get<std::string>() != kThreatType) {
    BF_LOG_ERROR("not support policy type!");
    return kDocumentHandled;
  }
  nlohmann::json value = ParseStrict(document["value"].get<std::string>());
  if (value.is_discarded()) {
    BF_LOG_ERROR("json parse failed!");
    return kDocumentUnparsable;
  }
  nlohmann::json policy =
      ParseStrict(value["inbreakConfs"][kFirstElement]["policy"].get<std::string>());
  if (policy.is_discarded()) {
    BF_LOG_ERROR("json parse failed!");
    return kDocumentUnparsable;
  }
  nlohmann::json& violenceCrack = policy["violence_crack"];
  std::lock_guard<std::mutex> lock(plugin.policyMutex);
  plugin.isOpen = violenceCrack["is_open"].get<bool>();
  plugin.threshold = DecimalToInt32(violenceCrack["number"].get<std::string>());
  BF_LOG_INFO("bruteforce policy:[%s]", LogValue(CompactJson(violenceCrack)).c_str());
  return kDocumentHandled;
}

// ===== Stored policy =====

namespace {

constexpr char kAgentRootVariable[] = "AGENT_ROOT_DIR";
constexpr char kDefaultAgentRoot[] = "C:\\Program Files\\Varnel";
constexpr const WCHAR* kInstallKey =
    W("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel");
constexpr const WCHAR* kInstallPathValue = W("InstallPath");
constexpr DWORD kInstallPathUnits = MAX_PATH;
constexpr char kStoredPolicyFile[] = "/threat";

class ScopedRegKey {
 public:
  ScopedRegKey() = default;
  ScopedRegKey(const ScopedRegKey&) = delete;
  ScopedRegKey& operator=(const ScopedRegKey&) = delete;
  ~ScopedRegKey() {
    if (key != nullptr) RegCloseKey(key);
  }
  HKEY Get() const { return key; }
  PHKEY Address() { return &key; }

 private:
  HKEY key = nullptr;
};

using pal::ScopedStream;

// A string (an expandable one is taken as it stands) that ends in a zero
// code unit within the buffer, or an empty value.
bool IsUsableInstallPath(DWORD type, const std::vector<WCHAR>& buffer, DWORD size) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  if (size == 0) return true;
  if (size % sizeof(WCHAR) != 0 || size > buffer.size() * sizeof(WCHAR)) return false;
  return buffer[size / sizeof(WCHAR) - 1] == 0;
}

// The agent installer's record of where it put the agent; empty when absent
// or unusable. A value longer than the buffer fails the query.
std::string InstallPathFromRegistry() {
  ScopedRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ, key.Address()) !=
      ERROR_SUCCESS) {
    return std::string();
  }
  std::vector<WCHAR> buffer(kInstallPathUnits, 0);
  DWORD type = REG_NONE;
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
  LSTATUS status = RegQueryValueExW(key.Get(), kInstallPathValue, nullptr, &type,
                                    reinterpret_cast<LPBYTE>(buffer.data()), &size);
  if (status != ERROR_SUCCESS || !IsUsableInstallPath(type, buffer, size)) return std::string();
  return WideToNarrow(buffer.data(), CP_UTF8);
}

// A failure here only means that no stored policy is looked for.
std::string StoredPolicyDirectory() {
  try {
    std::string directory = GetPolicyDirPath(kThreatType);
    BF_LOG_INFO("last policy dir path:[%s]", directory.c_str());
    return directory;
  } catch (const std::exception& e) {
    BF_LOG_ERROR("catch exception, cause:[%s]", e.what());
    return std::string();
  }
}

}  // namespace

std::string GetAgentRootDir() {
  const char* fromEnvironment = std::getenv(kAgentRootVariable);
  if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
  std::string installPath = InstallPathFromRegistry();
  if (!installPath.empty()) return installPath;
  return kDefaultAgentRoot;
}

std::string GetPolicyDirPath(const std::string& type) {
  return GetAgentRootDir() + "/policy" + "/" + type;
}

// Opened shared, as the agent may rewrite the file while we read it. A read
// error anywhere drops what was read before: half a policy is none. Memory
// running out counts as a read error.
std::string ReadWholeFile(const std::string& path) {
  if (path.empty()) return std::string();
  try {
    ScopedStream file(_wfsopen(NarrowToWide(path, CP_UTF8).c_str(), W("rb"), _SH_DENYNO));
    if (!file) return std::string();
    std::fseek(file.get(), 0, SEEK_SET);
    std::string content;
    // The piece on the heap: memory running out while reading is caught
    // below like any other allocation.
    std::vector<char> piece(pal::kReadPieceBytes);
    if (!pal::ReadToEnd(file.get(), &content, piece.data(), piece.size())) return std::string();
    return content;
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

void PluginRegister::LoadStoredPolicy() {
  std::string directory = StoredPolicyDirectory();
  if (directory.empty()) return;
  nlohmann::json document;
  try {
    const std::string content = ReadWholeFile(directory + kStoredPolicyFile);
    if (content.empty()) return;
    document = ParseStrict(content);
  } catch (const std::bad_alloc&) {
    return;  // as if the file were missing
  }
  if (document.is_discarded()) return;
  try {
    ApplyPolicyDocument(document, *this);
  } catch (const std::exception& e) {
    BF_LOG_ERROR("bruteforcePolicyParse:[%s]", e.what());
  }
}

// ===== Entry guards =====

void zrsdk::zrcom::ReportEscapedException(const char* entry, const char* cause) noexcept {
  BF_LOG_ERROR("%s caught exception, cause:[%s]", entry, cause);
}
