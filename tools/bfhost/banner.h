// Where things are for the plug-in bfhost runs, as the module's own rules
// find them, and the start banner that shows them.
#pragma once

#include <string>

#include "tools/bfhost/runOptions.h"

namespace bfhost {

struct HostPlaces {
  std::string hostFolder;  // the folder of bfhost's executable
  std::string logFolder;   // the diagnostic log's folder
  std::string logFile;
  bool logFromAgentRoot = false;  // AGENT_ROOT_DIR set and not empty
  std::string zentlIni;           // beside the host executable
  std::string winsimRoot;         // the emulated state; empty on Windows
};

HostPlaces FindPlaces();

// What the plug-in gets as its policy, in words, for the banner and for
// SIGHUP's report.
std::string PolicySource(const RunOptions& options);

// Module, policy, state, log, zentl.ini, alerts, console, how to stop; on
// standard error.
void ShowBanner(const RunOptions& options, const HostPlaces& places);

// The module does not create the log's folder: says so when it is missing
// and, with make, creates it. False when it could not be created.
bool CheckLogFolder(const HostPlaces& places, bool make);

}  // namespace bfhost
