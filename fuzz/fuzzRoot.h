// What every fuzz target shares: a private emulated system and agent root,
// and a check that stops the run the way a sanitizer report does.
#pragma once

#include <string>

namespace fuzz {

// Creates a fresh temporary folder (once per process) and points
// WINSIM_ROOT at it and AGENT_ROOT_DIR at "agent" inside it. The agent root
// has no "log" folder and nothing creates one, so every diagnostic log line
// is formatted and then dropped by the appender: the code's logging runs,
// nothing is written to disk. The folder is removed at exit.
const std::string& PrepareRoot();

// Aborts with the message when a property of the code under test fails, so
// libFuzzer records the input as a crash.
void Require(bool holds, const char* what);

}  // namespace fuzz
