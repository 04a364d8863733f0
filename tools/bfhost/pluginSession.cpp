/*
 * Takes one plug-in object from class factory to final release, keeping two interfaces to it:
 * plugin for its lifetime and run for starting and stopping. Create must succeed before Initialize
 * and Start, which use those pointers without testing them. Stop, Uninitialize and Release can
 * also be called after a partial start, because they test or merely reset what is there.
 */
#include "tools/bfhost/pluginSession.h"

#include <cstdio>

#include "sdk/zrClassFactory.h"
#include "tools/common/errorText.h"

namespace bfhost {

namespace {

using zrsdk::zrcom::IZRClassFactory;
using zrsdk::zrcom::TComPtr;

// The brute-force plug-in's class, as the agent knows it.
constexpr CLSID kPluginClassId = {0xC99DF22E, 0x29FF, 0x44C3,
                                  {0xB6, 0xAE, 0x9E, 0x7D, 0xE8, 0x4D, 0x67, 0xC8}};

bool Check(const char* call, HRESULT hr) {
  if (SUCCEEDED(hr)) return true;
  ReportError(std::string(call) + " failed: " + tooltext::HResult(static_cast<uint32_t>(hr)));
  return false;
}

// A call that succeeded must have handed out what it was asked for.
bool CheckGiven(const char* call, HRESULT hr, const void* given, const char* what) {
  if (!Check(call, hr)) return false;
  if (given != nullptr) return true;
  ReportError(std::string(call) + " succeeded but gave no " + what + "; the module is broken");
  return false;
}

}  // namespace

void ReportError(const std::string& text) { std::fprintf(stderr, "bfhost: %s\n", text.c_str()); }

bool PluginSession::Create(bool plainCreate) {
  TComPtr<IZRClassFactory> factory;
  HRESULT hr = module.GetFactory(kPluginClassId, factory.ResetAndGetAddress());
  if (!CheckGiven("DllGetClassObject", hr, factory.Get(), "class factory")) return false;
  if (plainCreate) {
    hr = factory->CreateInstance(nullptr, zrsdk::zrcom::IID_IZrPlugin, plugin.ResetAndGetAddress());
    // The order of the two tests matters: AttachAgent is called through plugin, which CheckGiven
    // has just shown to be non-null.
    if (!CheckGiven("CreateInstance", hr, plugin.Get(), "plug-in object") ||
        !Check("AttachAgent", plugin->AttachAgent(host.Unknown(), nullptr))) {
      plugin.Reset();
      return false;
    }
  } else {
    hr = factory->CreateInstanceWithContext(host.Unknown(), nullptr, zrsdk::zrcom::IID_IZrPlugin,
                                            plugin.ResetAndGetAddress());
    if (!CheckGiven("CreateInstanceWithContext", hr, plugin.Get(), "plug-in object")) {
      plugin.Reset();
      return false;
    }
  }
  // A failure from here on leaves plugin set, so Created() is true and Uninitialize still reaches
  // the object.
  hr = plugin->QueryInterface(zrsdk::zrcom::IID_IZrPluginRun, run.ResetAndGetAddress());
  if (!CheckGiven("QueryInterface(IZrPluginRun)", hr, run.Get(), "interface")) {
    run.Reset();
    return false;
  }
  return true;
}

bool PluginSession::Initialize() { return Check("Initialize", plugin->Initialize()); }

bool PluginSession::Start() {
  started = Check("Start", run->Start());
  return started;
}

bool PluginSession::Stop() {
  if (!started) return true;
  // Cleared before the call, so a Stop that fails is not tried again by a second Stop.
  started = false;
  return Check("Stop", run->Stop());
}

bool PluginSession::Uninitialize() {
  if (!plugin) return true;
  return Check("Uninitialize", plugin->Uninitialize());
}

bool PluginSession::Release() {
  // Both interfaces must go before the count is read, since a live plug-in may rightly hold
  // references to the agent.
  run.Reset();
  plugin.Reset();
  if (host.References() == 0) return true;
  ReportError("the plug-in kept " + std::to_string(host.References()) +
              " references to the agent");
  return false;
}

}  // namespace bfhost
