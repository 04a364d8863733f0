// Shared pieces of the detection tests: the emulated system and log folder
// of this test process, attaching the fake agent, and record building.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "abnormal_access/common/eventLogHandle.h"
#include "pal/win32.h"
#include "tests/abnormal_access/common/decodedEntry.h"
#include "sdk/agentInterfaces.h"
#include "tests/support/fakeAgent.h"

namespace detection_test {

// Sets WINSIM_ROOT and AGENT_ROOT_DIR (with its log/ folder) to fresh
// folders of this process; idempotent, to be called before any pal or log
// call. Returns the log file the plug-in writes.
const std::string& ProcessLogFile();

// The log file's content from the moment of construction on.
class LogTail {
 public:
  LogTail();
  std::string Text() const;

 private:
  size_t start;
};

// The agent's messaging object as the plug-in sees it: the shared fake
// agent, which keeps every message.
using testsupport::FakeAgent;
using testsupport::SentMessage;

// A decoded failed logon (or another event) as the reader hands it on.
using ::MakeEntry;

void SetPolicy(PluginRegister& plugin, bool isOpen, int32_t threshold);

// Output of a shell command, or empty when it fails.
std::string CommandOutput(const std::string& command);

}  // namespace detection_test
