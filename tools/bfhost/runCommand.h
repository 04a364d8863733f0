// bfhost's default command: load a module, run its plug-in, stop it.
#pragma once

#include <functional>
#include <string>

#include "tools/bfhost/hostAgent.h"
#include "tools/bfhost/moduleLoader.h"

namespace bfhost {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// argv holds the arguments after the command's name: MODULE and options.
int RunCommand(int argc, char** argv);

// The usage text of the run command.
const char* RunUsage();

// Creates the plug-in of module attached to host, initialises and starts
// it, delivers the policy message (when not empty), runs whileStarted,
// then stops, uninitialises and releases it, and checks that it gave back
// every reference to the agent, all on the calling thread. Problems go to
// standard error. Returns the exit code: whileStarted's when everything
// else succeeded.
int DrivePlugin(const LoadedModule& module, HostAgent& host, bool plainCreate,
                const std::string& message, const std::function<int()>& whileStarted);

// Hands message to the plug-in's policy subscription; false, said on
// standard error, when nobody subscribed or OnMessage refused it.
// logFile names where the plug-in's reasons are.
bool DeliverPolicy(HostAgent& host, const std::string& message, const std::string& logFile);

}  // namespace bfhost
