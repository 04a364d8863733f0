#include "tools/bfhost/runCommand.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pal/win32.h"
#ifndef _WIN32
#include "pal/sim/sim.h"  // the emulated service tells when the reader waits
#endif
#include "sdk/zrClassFactory.h"
#include "sdk/zrPlugin.h"
#include "sdk/zrcomBase.h"
#include "tools/bfhost/hostAgent.h"
#include "tools/bfhost/moduleLoader.h"
#include "tools/bfhost/policyMessage.h"
#include "tools/bfhost/stopSignals.h"

namespace bfhost {

namespace {

using zrsdk::zrcom::IZRClassFactory;
using zrsdk::zrcom::IZrPlugin;
using zrsdk::zrcom::IZrPluginRun;
using zrsdk::zrcom::TComPtr;

// The brute-force plug-in's class, as the agent knows it.
constexpr CLSID kPluginClassId = {0xC99DF22E, 0x29FF, 0x44C3,
                                  {0xB6, 0xAE, 0x9E, 0x7D, 0xE8, 0x4D, 0x67, 0xC8}};
constexpr double kNoTimeLimit = -1;

const char kUsage[] =
    "usage: bfhost [run] MODULE [options]\n"
    "  Loads MODULE, creates, attaches and starts its plug-in, and stops it on\n"
    "  SIGINT or SIGTERM.\n"
    "  --policy FILE     deliver the policy document in FILE after start\n"
    "  --threshold N     deliver a brute-force policy with threshold N\n"
    "  --off             deliver a brute-force policy that switches detection off\n"
    "  --alerts PATH     write every message the plug-in sends to PATH, one a line\n"
    "                    (default: standard output)\n"
    "  --for SECONDS     stop after SECONDS\n"
    "  --ready-file PATH create PATH once the plug-in watches the Security log\n"
    "  --plain-create    CreateInstance and AttachAgent instead of\n"
    "                    CreateInstanceWithContext\n";

struct RunOptions {
  std::string modulePath;
  std::string policyFile;
  bool hasThreshold = false;
  int threshold = kDefaultThreshold;
  bool off = false;
  std::string alertsPath;
  double seconds = kNoTimeLimit;
  bool plainCreate = false;
  std::string readyFile;
};

void Report(const std::string& text) { std::fprintf(stderr, "bfhost: %s\n", text.c_str()); }

// False, with the call and its HRESULT in hex on standard error, on failure.
bool Check(const char* call, HRESULT hr) {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "bfhost: %s failed: 0x%08X\n", call, static_cast<unsigned>(hr));
  return false;
}

bool ParseInt(const char* text, int& value) {
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

bool ParseSeconds(const char* text, double& value) {
  errno = 0;
  char* end = nullptr;
  double parsed = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(parsed) || parsed < 0) {
    return false;
  }
  value = parsed;
  return true;
}

bool ParseOptions(int argc, char** argv, RunOptions& options, std::string& error) {
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    const bool takesValue =
        arg == "--policy" || arg == "--threshold" || arg == "--alerts" || arg == "--for" ||
        arg == "--ready-file";
    if (takesValue && !hasValue) {
      error = "option " + arg + " needs a value";
      return false;
    }
    if (arg == "--policy") {
      options.policyFile = argv[++i];
    } else if (arg == "--threshold") {
      if (!ParseInt(argv[++i], options.threshold)) {
        error = "--threshold needs an integer, not '" + std::string(argv[i]) + "'";
        return false;
      }
      options.hasThreshold = true;
    } else if (arg == "--alerts") {
      options.alertsPath = argv[++i];
    } else if (arg == "--for") {
      if (!ParseSeconds(argv[++i], options.seconds)) {
        error = "--for needs a number of seconds, not '" + std::string(argv[i]) + "'";
        return false;
      }
    } else if (arg == "--ready-file") {
      options.readyFile = argv[++i];
    } else if (arg == "--off") {
      options.off = true;
    } else if (arg == "--plain-create") {
      options.plainCreate = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + arg;
      return false;
    } else if (options.modulePath.empty()) {
      options.modulePath = arg;
    } else {
      error = "unexpected argument '" + arg + "'";
      return false;
    }
  }
  if (options.modulePath.empty()) {
    error = "no module given";
    return false;
  }
  if (!options.policyFile.empty() && (options.hasThreshold || options.off)) {
    error = "--policy cannot be combined with --threshold or --off";
    return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

// The policy message to deliver after start; empty when none was asked for.
bool BuildMessage(const RunOptions& options, std::string& message, std::string& error) {
  if (!options.policyFile.empty()) {
    std::string document;
    if (!ReadFile(options.policyFile, document)) {
      error = "cannot read policy file '" + options.policyFile + "'";
      return false;
    }
    if (!WrapPolicyDocument(document, message)) {
      error = "policy file '" + options.policyFile + "' is not UTF-8 text";
      return false;
    }
    return true;
  }
  if (options.hasThreshold || options.off) {
    return WrapPolicyDocument(BuildBruteForcePolicy(!options.off, options.threshold), message);
  }
  return true;
}

bool CreatePlugin(IZRClassFactory& factory, HostAgent& host, bool plainCreate,
                  TComPtr<IZrPlugin>& plugin) {
  if (!plainCreate) {
    return Check("CreateInstanceWithContext",
                 factory.CreateInstanceWithContext(host.Unknown(), nullptr,
                                                   zrsdk::zrcom::IID_IZrPlugin,
                                                   plugin.ResetAndGetAddress()));
  }
  return Check("CreateInstance", factory.CreateInstance(nullptr, zrsdk::zrcom::IID_IZrPlugin,
                                                        plugin.ResetAndGetAddress())) &&
         Check("AttachAgent", plugin->AttachAgent(host.Unknown(), nullptr));
}

// False when the plug-in could not take the message.
bool DeliverPolicy(HostAgent& host, const std::string& message) {
  if (message.empty()) return true;
  std::vector<int> results;
  if (!host.Deliver(kPolicyTopic, kPolicyTag, message, results)) {
    Report(std::string("the plug-in has not subscribed to \"") + kPolicyTopic +
           "\"; the policy was not delivered");
    return false;
  }
  bool taken = true;
  for (int result : results) {
    if (result == 0) continue;
    Report("the plug-in refused the policy message (OnMessage returned " +
           std::to_string(result) + ")");
    taken = false;
  }
  return taken;
}

// Blocks until the plug-in's reader waits for writes to the Security log,
// then creates path, so a script knows that what it writes now is seen.
bool SignalReady(const std::string& path) {
#ifndef _WIN32
  pal::sim::WaitForLogWatcher(W("Security"));
#endif
  std::unique_ptr<FILE, int (*)(FILE*)> ready(std::fopen(path.c_str(), "w"), &std::fclose);
  if (ready) return true;
  Report("cannot create the ready file '" + path + "'");
  return false;
}

}  // namespace

// Create, attach, start, deliver, run, stop, uninitialise, release.
int DrivePlugin(const LoadedModule& module, HostAgent& host, bool plainCreate,
                const std::string& message, const std::function<int()>& whileStarted) {
  TComPtr<IZRClassFactory> factory;
  if (!Check("DllGetClassObject",
             module.GetFactory(kPluginClassId, factory.ResetAndGetAddress()))) {
    return kExitFailure;
  }
  TComPtr<IZrPlugin> plugin;
  if (!CreatePlugin(*factory.Get(), host, plainCreate, plugin)) return kExitFailure;
  factory.Reset();
  TComPtr<IZrPluginRun> run;
  if (!Check("QueryInterface(IZrPluginRun)",
             plugin->QueryInterface(zrsdk::zrcom::IID_IZrPluginRun,
                                    run.ResetAndGetAddress()))) {
    return kExitFailure;
  }

  int exitCode = kExitFailure;
  if (Check("Initialize", plugin->Initialize()) && Check("Start", run->Start())) {
    exitCode = DeliverPolicy(host, message) ? kExitSuccess : kExitFailure;
    const int runCode = whileStarted();
    if (exitCode == kExitSuccess) exitCode = runCode;
    if (!Check("Stop", run->Stop())) exitCode = kExitFailure;
  }
  if (!Check("Uninitialize", plugin->Uninitialize())) exitCode = kExitFailure;
  run.Reset();
  plugin.Reset();
  if (host.References() != 0) {
    Report("the plug-in kept " + std::to_string(host.References()) +
           " references to the agent");
    exitCode = kExitFailure;
  }
  return exitCode;
}

const char* RunUsage() { return kUsage; }

int RunCommand(int argc, char** argv) {
  RunOptions options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    Report(error + " (bfhost --help shows the usage)");
    return kExitUsage;
  }
  std::string message;
  if (!BuildMessage(options, message, error)) {
    Report(error);
    return kExitFailure;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> alertsFile(nullptr, &std::fclose);
  if (!options.alertsPath.empty()) {
    alertsFile.reset(std::fopen(options.alertsPath.c_str(), "w"));
    if (!alertsFile) {
      Report("cannot open alerts file '" + options.alertsPath + "'");
      return kExitFailure;
    }
  }
  // Before the module exists, so that no thread of it takes the signals.
  StopSignals stopSignals;
  // The module is unloaded last, after the plug-in and the host are gone.
  LoadedModule module;
  if (!module.Load(options.modulePath, error)) {
    Report(error);
    return kExitFailure;
  }
  HostAgent host(alertsFile ? alertsFile.get() : stdout);
  return DrivePlugin(module, host, options.plainCreate, message, [&]() {
    if (!options.readyFile.empty() && !SignalReady(options.readyFile)) return kExitFailure;
    stopSignals.Wait(options.seconds);
    return kExitSuccess;
  });
}

}  // namespace bfhost
