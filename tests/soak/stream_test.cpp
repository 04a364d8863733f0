// A long attack stream through the running plug-in, record by record from
// the emulated Security log, against the tracker alone on the same stream
// (soak_tracker_alone, a process of its own): the same alerts, in the same
// order.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pal/sim/sim.h"
#include "tests/soak/attackStream.h"
#include "tests/soak/soakSupport.h"
#include "tests/support/testFolders.h"
#include "tools/winsim/logonEvents.h"

namespace soak {
namespace {

constexpr size_t kFullRecords = 1000000;
constexpr size_t kFullSources = 100000;

using testsupport::ProgramFolder;

struct PipeCloser {
  void operator()(FILE* pipe) const { pclose(pipe); }
};

// The tracker alone, started before the plug-in's run so both work at once.
class TrackerAlone {
 public:
  TrackerAlone(size_t records, size_t sources) {
    const std::string command = "'" + ProgramFolder() + "/soak_tracker_alone' " +
                                std::to_string(records) + " " + std::to_string(sources);
    pipe.reset(popen(command.c_str(), "r"));
  }

  // Its alerts; `complete` tells whether it reached its last line.
  std::vector<Alert> Alerts(bool* complete) {
    std::vector<Alert> alerts;
    *complete = false;
    if (!pipe) return alerts;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe.get()) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text == "end") {
        *complete = true;
        break;
      }
      const size_t space = text.find(' ');
      alerts.push_back(Alert{text.substr(0, space), text.substr(space + 1), ""});
    }
    return alerts;
  }

 private:
  std::unique_ptr<FILE, PipeCloser> pipe;
};

// Index of the first alert that differs, or the shorter length.
size_t FirstDifference(const std::vector<Alert>& a, const std::vector<Alert>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

TEST(SoakStream, TheRunningPluginRaisesExactlyTheAlertsOfTheTrackerAlone) {
  moduletest::Module();
  pal::sim::ResetFaults();
  const AttackStream stream(Scaled(kFullRecords), Scaled(kFullSources));
  TrackerAlone tracker(stream.Size(), Scaled(kFullSources));

  AlertAgent agent;
  Plugin detector(agent);
  ASSERT_EQ(detector.Start(), S_OK);
  for (size_t i = 0; i < stream.Size(); ++i) {
    const StreamFailure failure = stream.At(i);
    winsim::LogonDetails details;
    details.ip = failure.ip;
    details.user = failure.user;
    details.time = failure.time;
    ASSERT_NE(pal::sim::AppendEventLogRecord(kSecurity, winsim::LogonFailureRecord(details)), 0u)
        << "record " << i;
  }
  pal::sim::WaitForReadersToCatchUp(kSecurity);
  ASSERT_EQ(detector.Stop(), S_OK);  // the join: the last record read is handled too

  bool complete = false;
  const std::vector<Alert> expected = tracker.Alerts(&complete);
  ASSERT_TRUE(complete) << "soak_tracker_alone did not finish";
  const std::vector<Alert> alerts = agent.Alerts();
  ASSERT_GT(expected.size(), 0u);
  EXPECT_EQ(alerts.size(), expected.size());
  const size_t differs = FirstDifference(alerts, expected);
  EXPECT_EQ(differs, std::max(alerts.size(), expected.size()))
      << "alert " << differs << ": plug-in "
      << (differs < alerts.size() ? alerts[differs].sip + " " + alerts[differs].user : "none")
      << ", tracker alone "
      << (differs < expected.size() ? expected[differs].sip + " " + expected[differs].user : "none");
  EXPECT_GE(pal::sim::CallCount("ReadEventLogW"), 2 * stream.Size())
      << "every record is read alone, after a probe for its size";
  RecordProperty("records", static_cast<int>(stream.Size()));
  RecordProperty("alerts", static_cast<int>(alerts.size()));
  std::printf("soak stream: %zu records, %zu alerts\n", stream.Size(), alerts.size());
}

}  // namespace
}  // namespace soak
