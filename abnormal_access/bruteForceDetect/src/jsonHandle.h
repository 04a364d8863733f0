// The alert: the sixteen-member document sent to the agent on
// "Transfer/Hips" for every detection (PluginRegister::SendBruteForceAlert).
#pragma once

#include <string>

// The placeholder that marks the local address as not found yet.
inline constexpr char kUnknownLocalIpAddress[] = "127.0.0.1";

// The local IPv4 address every alert names as "dip". Created with the
// placeholder by the first alert and kept until the module is unloaded,
// across stop and start; discovery runs while it holds the placeholder.
// Watcher thread only, after its creation.
std::string& LocalIpAddress();
