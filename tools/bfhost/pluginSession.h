// One plug-in object of a loaded module, driven through the steps the agent
// takes. Every step says on standard error what went wrong, HRESULTs in
// words, and returns false then.
#pragma once

#include <string>

#include "sdk/zrPlugin.h"
#include "sdk/zrcomBase.h"
#include "tools/bfhost/hostAgent.h"
#include "tools/bfhost/moduleLoader.h"

namespace bfhost {

// "bfhost: TEXT" on standard error.
void ReportError(const std::string& text);

class PluginSession {
 public:
  PluginSession(const LoadedModule& module, HostAgent& host) : module(module), host(host) {}
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  // DllGetClassObject, CreateInstanceWithContext (or, with plainCreate,
  // CreateInstance and AttachAgent), QueryInterface for IZrPluginRun. A
  // module that succeeds and hands out no object fails here too.
  bool Create(bool plainCreate);
  bool Initialize();
  bool Start();
  bool Stop();  // nothing to do when not started
  bool Uninitialize();
  // Releases the plug-in; false when it kept references to the agent.
  bool Release();

  bool Started() const { return started; }
  bool Created() const { return static_cast<bool>(plugin); }

 private:
  const LoadedModule& module;
  HostAgent& host;
  zrsdk::zrcom::TComPtr<zrsdk::zrcom::IZrPlugin> plugin;
  zrsdk::zrcom::TComPtr<zrsdk::zrcom::IZrPluginRun> run;
  bool started = false;
};

}  // namespace bfhost
