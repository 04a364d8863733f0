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

// argv[0] is the module path; options follow.
int RunCommand(int argc, char** argv);

// The usage text of the run command.
const char* RunUsage();

// Creates the plug-in of module attached to host, initialises and starts
// it, delivers the policy message (when not empty), runs whileStarted,
// then stops, uninitialises and releases it, and checks that it gave back
// every reference to the agent. Problems go to standard error. Returns the
// exit code: whileStarted's when everything else succeeded.
int DrivePlugin(const LoadedModule& module, HostAgent& host, bool plainCreate,
                const std::string& message, const std::function<int()>& whileStarted);

}  // namespace bfhost
