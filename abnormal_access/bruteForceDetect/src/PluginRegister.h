// The plug-in object: its faces towards the agent, the agent references it
// holds, the policy settings and the detection's lifecycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "abnormal_access/bruteForceDetect/src/jsonHandle.h"
#include "abnormal_access/bruteForceDetect/src/winLogHandle.h"
#include "abnormal_access/common/auditPolicyHandle.h"
#include "abnormal_access/common/scopedHandle.h"
#include "pal/win32.h"
#include "sdk/agentInterfaces.h"
#include "sdk/zrPlugin.h"

// {C99DF22E-29FF-44C3-B6AE-9E7DE84D67C8}
inline constexpr CLSID CLSID_PluginRegister = {
    0xC99DF22E, 0x29FF, 0x44C3, {0xB6, 0xAE, 0x9E, 0x7D, 0xE8, 0x4D, 0x67, 0xC8}};

class PluginRegister : public zrsdk::zrcom::CommProxyBase<PluginRegister>,
                       public zrsdk::zrcom::IAgentProxyMsgCall,
                       public PolicySource,
                       public AlertSink {
 public:
  PluginRegister();
  ~PluginRegister() override;

  // IUnknown, shared by IZrPlugin and IZrPluginRun.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IZrPlugin; every call the agent makes lets no exception out.
  HRESULT STDMETHODCALLTYPE Initialize() override;
  HRESULT STDMETHODCALLTYPE Uninitialize() override;
  HRESULT STDMETHODCALLTYPE OnAfterStart() override;
  HRESULT STDMETHODCALLTYPE OnStop() override;
  HRESULT STDMETHODCALLTYPE AttachAgent(IUnknown* agent, IUnknown* outer) override;

  // IAgentProxyMsgCall
  int STDMETHODCALLTYPE OnMessage(const char* tag, const char* content) override;

  // Applies the last policy the agent stored on disk.
  void LoadStoredPolicy();
  // Builds, logs and sends one alert on "Transfer/Hips" to the agent proxy
  // that start obtained, under the subscription's number.
  void SendBruteForceAlert(const char* user, const char* sip, const char* loginStatus,
                           int64_t timestamp, const char* serviceType) override;

  // isOpen and threshold, copied under policyMutex.
  PolicySnapshot CopyPolicy() override;
  // The same without waiting: false while another thread holds the lock.
  bool TryCopyPolicy(PolicySnapshot& out);
  // Both settings at once, under policyMutex.
  void SetPolicy(bool isOpen, int32_t threshold);

  // The watcher's side of a stop: the flag it polls, the event that wakes
  // its wait, and the request that sets both.
  const std::atomic<bool>& StopFlag() const { return stopFlag; }
  HANDLE StopEvent() const { return stopEvent.Get(); }
  void RequestStop();

 private:
  // Sets isOpen, then threshold, as it reads them.
  friend int ApplyPolicyDocument(nlohmann::json& document, PluginRegister& plugin);

  // The bodies of OnAfterStart, OnStop and OnMessage.
  HRESULT StartDetection();
  HRESULT StopDetection();
  int HandleMessage(const char* tag, const char* content);
  // Clears the stop request and creates the watcher thread.
  bool LaunchWatcher();

  zrsdk::zrcom::TComPtr<zrsdk::zrcom::IAgentProxy> agentProxy;
  int32_t subscriptionId = 0;
  bool isOpen = true;          // guarded by policyMutex
  int32_t threshold = 0;       // guarded by policyMutex
  std::mutex policyMutex;
  std::atomic<bool> stopFlag{false};
  KernelHandle stopEvent;      // wakes the watcher's wait at stop
  bool started = false;        // agent's thread only
  auditPolicyHandle auditGuard;
};

// Turns a parsed policy document into isOpen and threshold under
// policyMutex. 0 when set or the type is not "threat", -1 when an inner
// level does not parse; JSON type errors leave as exceptions.
int ApplyPolicyDocument(nlohmann::json& document, PluginRegister& plugin);

// The agent's root directory: "AGENT_ROOT_DIR" when set and not empty, else
// the install path in the registry, else the default; never empty.
std::string GetAgentRootDir();
// The folder where the agent keeps the last policy of a type:
// root + "/policy" + "/" + type, the root taken as it is.
std::string GetPolicyDirPath(const std::string& type);
// The file's bytes, unchanged; empty if it cannot be opened or a read fails.
std::string ReadWholeFile(const std::string& path);
