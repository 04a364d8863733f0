// The tracker alone on the stream soak's failures: no log, no reader, no
// module. Prints one line "sip user" per alert, in the order raised, then
// "end". Run as its own process by the stream soak, so the module under
// test and this copy of the plug-in's code never share a process.
//
//   soak_tracker_alone RECORDS SOURCES
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "abnormal_access/bruteForceDetect/src/jsonHandle.h"
#include "abnormal_access/bruteForceDetect/src/utils.h"
#include "abnormal_access/bruteForceDetect/src/winLogHandle.h"
#include "abnormal_access/common/eventLogHandle.h"
#include "sdk/agentInterfaces.h"
#include "tests/soak/attackStream.h"
#include "tests/support/fakeAgent.h"
#include "tests/support/testFolders.h"

namespace {

constexpr int32_t kFailedLogon = 4625;
constexpr int32_t kDefaultThreshold = 5;

// Prints the source and user of an alert the tracker sends.
void PrintAlert(const testsupport::SentMessage& message) {
  const nlohmann::json alert = nlohmann::json::parse(message.data);
  std::printf("%s %s\n", alert["sip"].get<std::string>().c_str(),
              alert["loginUser"].get<std::string>().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s RECORDS SOURCES\n", argv[0]);
    return 2;
  }
  // Alerts write log lines: they go to a folder of this run's own.
  const testsupport::PrivateRoot root("bf-soak-tracker");
  LocalIpAddress() = "192.0.2.10";  // no discovery: nothing here asks the network
  const soak::AttackStream stream(std::strtoull(argv[1], nullptr, 10),
                                  std::strtoull(argv[2], nullptr, 10));
  testsupport::FakeAgent agent;
  agent.keepMessages = false;
  agent.onSend = PrintAlert;
  PluginRegister plugin;
  AgentAlertSink sink(&agent, 0);
  plugin.SetPolicy(true, kDefaultThreshold);
  AttackTable table;
  EventLogEntry entry;
  entry.eventId = kFailedLogon;
  for (size_t i = 0; i < stream.Size(); ++i) {
    const soak::StreamFailure failure = stream.At(i);
    entry.ipAddress = NarrowToWide(failure.ip, CP_UTF8);
    entry.userName = NarrowToWide(failure.user, CP_UTF8);
    entry.timeGenerated = failure.time;
    TrackFailedLogon(plugin, table, entry, sink);
  }
  std::printf("end\n");
  return 0;
}
