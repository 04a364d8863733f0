#include "tools/bfhost/runCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <csignal>
#include <unistd.h>
#endif

#include "pal/win32.h"
#include "pal/wholeFile.h"
#ifndef _WIN32
#include "pal/sim/sim.h"  // the emulated service tells when the reader waits
#endif
#include "tools/bfhost/banner.h"
#include "tools/bfhost/consoleRedirect.h"
#include "tools/bfhost/moduleThread.h"
#include "tools/bfhost/pluginSession.h"
#include "tools/bfhost/policyMessage.h"
#include "tools/bfhost/runEvents.h"
#include "tools/bfhost/runOptions.h"
#include "tools/bfhost/stopSignals.h"
#include "tools/common/cliSupport.h"

namespace bfhost {

namespace {

using Clock = RunEvents::Clock;

// A call into the module taking longer than this is reported (once).
constexpr auto kSlowCall = std::chrono::seconds(5);
// How long a call may go on after a stop request before bfhost gives up on
// it and exits without it.
constexpr auto kStopGrace = std::chrono::seconds(3);

Clock::time_point Never() { return Clock::time_point::max(); }

Clock::time_point After(double seconds) {
  if (seconds < 0) return Never();
  const auto span = std::chrono::duration<double>(seconds);
  if (span > std::chrono::hours(24 * 365 * 100)) return Never();
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(span);
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g s", seconds);
  return text;
}

bool IsTerminal(FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

bool ReadFile(const std::string& path, std::string& content) {
  pal::ScopedStream file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  content.clear();
  return pal::ReadToEnd(file.get(), &content);
}

bool HasPolicy(const RunOptions& options) {
  return !options.policyFile.empty() || options.hasThreshold || options.off;
}

// The policy document the options name and its message; both empty when
// none was asked for.
bool BuildPolicy(const RunOptions& options, std::string& document, std::string& message,
                 std::string& error) {
  document.clear();
  message.clear();
  if (!options.policyFile.empty()) {
    if (!ReadFile(options.policyFile, document)) {
      error = "cannot read policy file '" + options.policyFile + "'";
      return false;
    }
  } else if (options.hasThreshold || options.off) {
    document = BuildBruteForcePolicy(!options.off, options.hasThreshold ? options.threshold
                                                                         : kDefaultThreshold);
  } else {
    return true;
  }
  if (!WrapPolicyDocument(document, message)) {
    error = "policy file '" + options.policyFile + "' is not UTF-8 text";
    return false;
  }
  return true;
}

#ifdef _WIN32
void WaitForWatcher() {}
std::string SecurityLogFile() { return "the Security log"; }
#else
void WaitForWatcher() { pal::sim::WaitForLogWatcher(W("Security")); }
std::string SecurityLogFile() { return pal::sim::EventLogFilePath(W("Security")); }
#endif

// The run: every call into the module goes to the module thread, and this
// thread waits for its return while it hears signals, the time limit and
// the readiness of the watcher.
class RunSession {
 public:
  RunSession(const RunOptions& options, std::shared_ptr<RunEvents> events, ModuleThread& thread,
             LoadedModule& module, HostAgent& host, const HostPlaces& places)
      : options(options),
        events(std::move(events)),
        thread(thread),
        module(module),
        host(host),
        places(places),
        plugin(module, host),
        stopAt(After(options.seconds)) {}

  int Run(const std::string& document, const std::string& message);

 private:
  // How a call may be cut: a call of the way out (stop, release) only by a
  // second stop request, any other also by the grace after the first.
  enum class Cut { AfterGrace, OnSecondRequest };
  bool Call(const std::string& name, const std::function<bool()>& call,
            Cut cut = Cut::AfterGrace);
  [[noreturn]] void GiveUp(const std::string& name);
  void Take(const Posted& posted);
  void RequestStop(const std::string& why);
  // False when the plug-in refused the policy or cannot apply it; the
  // policy in words goes to description.
  bool Deliver(const std::string& document, const std::string& message, const std::string& what,
               std::string& description);
  int WhileStarted();
  void Reload();
  bool MakeReadyFile();

  const RunOptions& options;
  std::shared_ptr<RunEvents> events;
  ModuleThread& thread;
  LoadedModule& module;
  HostAgent& host;
  const HostPlaces& places;
  PluginSession plugin;
  Clock::time_point stopAt;
  bool stopRequested = false;
  bool forced = false;  // a second stop request
  bool reloadPending = false;
  bool ready = false;
  bool outputLost = false;  // an alert could not be written: the run failed
};

// The call's result; a call that does not return in time ends the process.
bool RunSession::Call(const std::string& name, const std::function<bool()>& call, Cut cut) {
  bool result = false;
  const int number = thread.Submit([&result, &call] { result = call(); });
  const bool graced = cut == Cut::AfterGrace;
  Clock::time_point slowAt = Clock::now() + kSlowCall;
  Clock::time_point graceEnd = Never();
  for (;;) {
    const Clock::time_point until = std::min({slowAt, stopRequested ? Never() : stopAt, graceEnd});
    Posted posted{};
    if (events->Next(until, posted)) {
      if (posted.event == RunEvent::CallReturned && posted.detail == number) return result;
      Take(posted);
    } else {
      const Clock::time_point now = Clock::now();
      if (now >= slowAt) {
        ReportError(name + " has not returned after " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSlowCall).count()) +
                    " s; still waiting (Ctrl-C to give up)");
        slowAt = Never();
      }
      if (!stopRequested && now >= stopAt) RequestStop("the time limit");
      if (now >= graceEnd) GiveUp(name);
    }
    if (forced) GiveUp(name);
    if (stopRequested && graced && graceEnd == Never()) graceEnd = Clock::now() + kStopGrace;
  }
}

// The module's thread is still inside the call: neither stopping nor
// unloading the module is safe now, so the process ends as it is.
void RunSession::GiveUp(const std::string& name) {
  ReportError(name + " did not return; exiting without waiting for it (the plug-in was not " +
              "stopped: audit settings it changed are put back at its next start)");
  thread.Abandon();
  std::fflush(nullptr);
  std::_Exit(kExitFailure);
}

void RunSession::Take(const Posted& posted) {
  switch (posted.event) {
    case RunEvent::Stop:
      if (stopRequested) {
        forced = true;
      } else {
        RequestStop(SignalName(posted.detail));
      }
      break;
    case RunEvent::Reload:
      reloadPending = true;
      break;
    case RunEvent::Ready:
      ready = true;
      break;
    case RunEvent::OutputLost:
      ReportError(std::string("cannot write the alerts to ") +
                  (options.alertsPath.empty() ? "standard output" : options.alertsPath) + ": " +
                  std::strerror(posted.detail) + "; stopping");
      outputLost = true;
      if (!stopRequested) RequestStop("the alerts cannot be written");
      break;
    case RunEvent::CallReturned:
      break;
  }
}

void RunSession::RequestStop(const std::string& why) {
  stopRequested = true;
  if (options.verbose) std::fprintf(stderr, "bfhost: %s: stopping the plug-in\n", why.c_str());
}

bool RunSession::Deliver(const std::string& document, const std::string& message,
                         const std::string& what, std::string& description) {
  bool usable = false;
  description = DescribePolicyDocument(document, usable);
  const bool taken =
      Call("the plug-in's OnMessage", [&] { return DeliverPolicy(host, message, places.logFile); });
  if (!taken) return false;
  if (usable) return true;
  ReportError("the plug-in took " + what + " but cannot apply it: " + description);
  return false;
}

void RunSession::Reload() {
  reloadPending = false;
  if (!HasPolicy(options)) {
    ReportError("SIGHUP: no policy to deliver (give --policy, --threshold or --off)");
    return;
  }
  std::string document;
  std::string message;
  std::string error;
  if (!BuildPolicy(options, document, message, error)) {
    ReportError("SIGHUP: " + error + "; nothing delivered");
    return;
  }
  std::string description;
  const bool taken = Deliver(document, message, "the policy", description);
  std::fprintf(stderr, "bfhost: SIGHUP: delivered %s: %s%s\n", PolicySource(options).c_str(),
               description.c_str(), taken ? "" : " (not applied)");
}

bool RunSession::MakeReadyFile() {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(options.readyFile.c_str(), "w"),
                                             &std::fclose);
  if (file) return true;
  ReportError("cannot create the ready file '" + options.readyFile + "'");
  return false;
}

// Until a stop request or the time limit; the ready file is made once the
// watcher waits, and a watcher that never does ends the run.
int RunSession::WhileStarted() {
  Clock::time_point readyBy = Never();
  if (!options.readyFile.empty()) {
    readyBy = After(options.readyTimeout);
    // It may wait for ever (a watcher that cannot watch): it holds the
    // events, never this run, and is left behind at exit.
    std::thread([events = events] {
      WaitForWatcher();
      events->Post(RunEvent::Ready);
    }).detach();
  }
  for (;;) {
    if (ready && readyBy != Never()) {
      readyBy = Never();
      if (!MakeReadyFile()) return kExitFailure;
    }
    if (stopRequested) break;
    if (reloadPending) {
      Reload();
      continue;
    }
    Posted posted{};
    if (events->Next(std::min(stopAt, readyBy), posted)) {
      Take(posted);
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now >= readyBy) {
      ReportError("the plug-in did not watch the Security log within " +
                  Seconds(options.readyTimeout) + " (waited for its reader to wait for writes to " +
                  SecurityLogFile() + "); '" + options.readyFile +
                  "' was not created. Its console lines and " + places.logFile + " may say why");
      return kExitFailure;
    }
    if (now >= stopAt) RequestStop("the time limit");
  }
  if (readyBy == Never()) return kExitSuccess;
  ReportError("stopped before the plug-in watched the Security log; '" + options.readyFile +
              "' was not created");
  return kExitFailure;
}

// A stop request (a signal, the time limit) skips none of the steps up to
// Start: each is cut only when it does not return in time, and once the
// plug-in has started it is stopped at once.
int RunSession::Run(const std::string& document, const std::string& message) {
  std::string error;
  if (!Call("loading the module", [&] {
        if (module.Load(options.modulePath, error)) return true;
        ReportError(error);
        return false;
      })) {
    return kExitFailure;
  }
  if (!Call("creating the plug-in", [&] { return plugin.Create(options.plainCreate); })) {
    return kExitFailure;
  }
  int exitCode = kExitFailure;
  if (Call("the plug-in's Initialize", [&] { return plugin.Initialize(); }) &&
      Call("the plug-in's Start", [&] { return plugin.Start(); })) {
    const std::string what =
        options.policyFile.empty() ? "the policy" : "the policy in " + options.policyFile;
    std::string description;
    exitCode = message.empty() || Deliver(document, message, what, description) ? kExitSuccess
                                                                                 : kExitFailure;
    const int runCode = WhileStarted();
    if (exitCode == kExitSuccess) exitCode = runCode;
  }
  const Cut wayOut = Cut::OnSecondRequest;
  if (!Call("the plug-in's Stop", [&] { return plugin.Stop(); }, wayOut)) exitCode = kExitFailure;
  if (!Call("the plug-in's Uninitialize", [&] { return plugin.Uninitialize(); }, wayOut)) {
    exitCode = kExitFailure;
  }
  if (!Call("releasing the plug-in", [&] { return plugin.Release(); }, wayOut)) {
    exitCode = kExitFailure;
  }
  return outputLost ? kExitFailure : exitCode;
}

}  // namespace

bool DeliverPolicy(HostAgent& host, const std::string& message, const std::string& logFile) {
  if (message.empty()) return true;
  std::vector<int> results;
  if (!host.Deliver(kPolicyTopic, kPolicyTag, message, results)) {
    ReportError(std::string("the plug-in has not subscribed to \"") + kPolicyTopic +
                "\"; the policy was not delivered");
    return false;
  }
  bool taken = true;
  for (int result : results) {
    if (result == 0) continue;
    ReportError("the plug-in refused the policy message (OnMessage returned " +
                std::to_string(result) + "); " + logFile + " has its reason");
    taken = false;
  }
  return taken;
}

int DrivePlugin(const LoadedModule& module, HostAgent& host, bool plainCreate,
                const std::string& message, const std::function<int()>& whileStarted) {
  PluginSession plugin(module, host);
  if (!plugin.Create(plainCreate)) return kExitFailure;
  int exitCode = kExitFailure;
  if (plugin.Initialize() && plugin.Start()) {
    exitCode = DeliverPolicy(host, message, FindPlaces().logFile) ? kExitSuccess : kExitFailure;
    const int runCode = whileStarted();
    if (exitCode == kExitSuccess) exitCode = runCode;
    if (!plugin.Stop()) exitCode = kExitFailure;
  }
  if (!plugin.Uninitialize()) exitCode = kExitFailure;
  if (!plugin.Release()) exitCode = kExitFailure;
  return exitCode;
}

const char* RunUsage() {
  static const std::string help = RunHelp();
  return help.c_str();
}

int RunCommand(int argc, char** argv) {
  RunOptions options;
  const int parsed = ParseRunOptions(tooltext::Arguments(argc, argv, 0), options);
  if (parsed >= 0) return parsed;
  std::string document;
  std::string message;
  std::string error;
  if (!BuildPolicy(options, document, message, error)) {
    ReportError(error);
    return kExitFailure;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> alertsFile(nullptr, &std::fclose);
  if (!options.alertsPath.empty()) {
    alertsFile.reset(std::fopen(options.alertsPath.c_str(), "w"));
    if (!alertsFile) {
      ReportError("cannot open alerts file '" + options.alertsPath + "'");
      return kExitFailure;
    }
  }
#ifndef _WIN32
  // A reader that went away fails the write, it does not end the process
  // with the plug-in still started.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  auto events = std::make_shared<RunEvents>();
  // Before anything of the module exists, so that no thread of it takes
  // the signals.
  StopSignals signals(events);
  ConsoleRedirect console;
  if (!console.Begin(options.consolePath, error)) {
    ReportError(error);
    return kExitFailure;
  }
  const HostPlaces places = FindPlaces();
  if (options.verbose || IsTerminal(stderr)) ShowBanner(options, places);
  if (!CheckLogFolder(places, options.makeLogFolder)) return kExitFailure;
  // Unloaded last, after the plug-in and the host are gone.
  LoadedModule module;
  HostAgent host(alertsFile ? alertsFile.get() : console.Results());
  host.OnWriteFailure([events](int error) { events->Post(RunEvent::OutputLost, error); });
  ModuleThread thread(events);
  RunSession session(options, events, thread, module, host, places);
  return session.Run(document, message);
}

}  // namespace bfhost
