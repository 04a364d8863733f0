// The failed-logon tracker: the rule's rhythm, the dropping of entries that
// no longer matter, and the alerts over real Security-log captures.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "abnormal_access/bruteForceDetect/src/jsonHandle.h"
#include "abnormal_access/bruteForceDetect/src/utils.h"
#include "abnormal_access/bruteForceDetect/src/winLogHandle.h"
#include "pal/sim/sim.h"
#include "tests/abnormal_access/bruteForceDetect/src/detectionSupport.h"

namespace {

using detection_test::FakeAgent;
using detection_test::MakeEntry;

// Event numbers of the Windows Security log. The tests feed all three kinds to the tracker and
// expect just the failed logon to be counted.
constexpr int32_t kFailedLogon = 4625;
constexpr int32_t kLogon = 4624;
constexpr int32_t kLogoff = 4634;

// step is the index of the record in the stream that was fed, which pins down when an alert came
// and not merely that it did.
struct ObservedAlert {
  size_t step;
  std::string user;
  std::string sip;
  int32_t count;
  bool operator==(const ObservedAlert& o) const {
    return step == o.step && user == o.user && sip == o.sip && count == o.count;
  }
};

// Lets GoogleTest print readable alerts when two lists differ.
std::ostream& operator<<(std::ostream& out, const ObservedAlert& a) {
  return out << "{step " << a.step << ", user " << a.user << ", sip " << a.sip << ", count "
             << a.count << "}";
}

// A plug-in's policy, a stand-in agent, a table, and the alerts they produced:
// the count of an alert is the entry's count right after it (an alert
// leaves the count as it was).
class TrackerRig {
 public:
  explicit TrackerRig(int32_t threshold) { detection_test::SetPolicy(plugin, true, threshold); }
  // Returns whether the record raised an alert.
  bool Track(const EventLogEntry& entry, size_t step) {
    const size_t before = proxy.SentCount();
    TrackFailedLogon(plugin, table, entry, sink);
    if (proxy.SentCount() == before) return false;
    const nlohmann::json alert = nlohmann::json::parse(proxy.LastSent().data);
    const AttackRecord* record = table.Find(entry.ipAddress);
    // User and address are read from the JSON that was sent, the count from the table. If the
    // entry is gone, -1 makes the comparison fail instead of dereferencing null.
    alerts.push_back({step, alert["loginUser"].get<std::string>(), alert["sip"].get<std::string>(),
                      record != nullptr ? record->atkCount : -1});
    return true;
  }

  FakeAgent proxy;
  PluginRegister plugin;
  // Points at this rig's own proxy, so a rig must not be copied or moved. proxy is declared
  // earlier and therefore outlives the sink.
  AgentAlertSink sink{&proxy, 0};
  AttackTable table;
  std::vector<ObservedAlert> alerts;
};

// Each test builds its own TrackerRig, so table, policy and alerts start fresh. What is set here
// is state shared by the whole process.
class Tracker : public ::testing::Test {
 protected:
  void SetUp() override {
    detection_test::ProcessLogFile();
    pal::sim::RestoreIpHelper();
    LocalIpAddress() = "10.0.0.20";  // no discovery in these tests
  }
};

// ---- The rule, scenario by scenario ----

struct Step {
  // When this is set, isOpen and threshold are the fields that count; otherwise they are ignored
  // and the event fields below are used.
  bool policy = false;  // a policy change instead of a record
  bool isOpen = true;
  int32_t threshold = 0;
  int32_t eventId = kFailedLogon;
  int64_t time = 0;
  std::u16string address;
  std::u16string user;
};

const std::u16string kA = u"10.0.0.5";
const std::u16string kB = u"10.0.0.6";

Step Fail(int64_t time, const std::u16string& address = kA,
          const std::u16string& user = u"administrator") {
  Step step;
  step.time = time;
  step.address = address;
  step.user = user;
  return step;
}
// Starts from a failure with a valid address and user, so the event number is the one reason for
// the tracker to pass it over.
Step Other(int32_t eventId, int64_t time, const std::u16string& address = kA) {
  Step step = Fail(time, address);
  step.eventId = eventId;
  return step;
}
// A policy change takes up a step number. In {Fail, Fail, Policy, Fail} the last failure is step
// 3, and alerts are expected under that number.
Step Policy(bool isOpen, int32_t threshold) {
  Step step;
  step.policy = true;
  step.isOpen = isOpen;
  step.threshold = threshold;
  return step;
}

// alerted stands for two flags of the table's entry, alertSent and underAttack, which these
// scenarios expect to agree.
struct EntryState {
  std::u16string address;
  int32_t atkCount;
  int64_t windowStart;
  bool alerted;
};

// An empty finalStates or an unset tableSize means that the scenario does not check it, not that
// the table has to be empty.
struct Scenario {
  const char* name;
  int32_t threshold;
  std::vector<Step> steps;
  std::vector<ObservedAlert> alerts;  // step, user, sip, count
  std::vector<EntryState> finalStates;
  std::optional<size_t> tableSize;
};

// At exactly 60 s the alert is tested before the restart: with threshold 2 the second failure
// alerts, with threshold 5 it opens a new window with count 1. In the quiet-interval row the alert
// comes at time 40, the failures at 50 and 99 stay silent, and the one at 100 is 60 s after the
// alert and restarts with count 1. Those at 101 and 102 bring the count to 3 and the second alert,
// at step 7.
std::vector<Scenario> Scenarios() {
  const std::string a = "10.0.0.5";
  const std::string admin = "administrator";
  return {
      {"the alert comes with the fifth failure", 5,
       {Fail(0), Fail(10), Fail(20), Fail(30), Fail(40)},
       {{4, admin, a, 5}}, {{kA, 5, 0, true}}, 1},
      {"60 s restarts a window below the threshold", 5, {Fail(0), Fail(60)}, {},
       {{kA, 1, 60, false}}, 1},
      {"59 s stays in the window", 5, {Fail(0), Fail(59)}, {}, {{kA, 2, 0, false}}, 1},
      {"60 s still counts as inside for the alert", 2, {Fail(0), Fail(60)}, {{1, admin, a, 2}},
       {{kA, 2, 0, true}}, 1},
      {"threshold 1: never the first failure", 1, {Fail(0), Fail(30)}, {{1, admin, a, 2}}, {}, {}},
      {"threshold 0: never the first failure", 0, {Fail(0), Fail(30)}, {{1, admin, a, 2}}, {}, {}},
      {"negative threshold: never the first failure", -4, {Fail(0), Fail(30)},
       {{1, admin, a, 2}}, {}, {}},
      {"a restarted window alerts on its own count", 3, {Fail(0), Fail(61), Fail(62), Fail(63)},
       {{3, admin, a, 3}}, {{kA, 3, 61, true}}, {}},
      {"quiet interval, then re-arm with count 1", 3,
       {Fail(20), Fail(30), Fail(40), Fail(50), Fail(99), Fail(100), Fail(101), Fail(102)},
       {{2, admin, a, 3}, {7, admin, a, 3}}, {{kA, 3, 100, true}}, {}},
      {"re-armed after an hour without alerting", 2, {Fail(0), Fail(1), Fail(3601), Fail(3602)},
       {{1, admin, a, 2}, {3, admin, a, 2}}, {}, {}},
      {"users from one address count together", 3,
       {Fail(0, kA, u"alice"), Fail(1, kA, u"bob"), Fail(2, kA, u"carol")},
       {{2, "carol", a, 3}}, {}, 1},
      {"logons and logoffs change nothing", 2,
       {Other(kLogon, 0), Other(kLogoff, 1), Fail(2), Other(kLogon, 3), Other(kLogoff, 90),
        Fail(4)},
       {{5, admin, a, 2}}, {{kA, 2, 2, true}}, 1},
      {"short addresses and users are ignored", 1,
       {Fail(0, u"-"), Fail(1, u""), Fail(2, kA, u"x"), Fail(3, kA, u""), Fail(4, u"-"),
        Fail(5, kA, u"x")},
       {}, {}, 0},
      {"two code units are enough", 1, {Fail(0, u"::", u"ab"), Fail(1, u"::", u"ab")},
       {{1, "ab", "::", 2}}, {}, 1},
      {"letter case makes two sources", 2,
       {Fail(0, u"FE80::1"), Fail(1, u"fe80::1"), Fail(2, u"FE80::1")},
       {{2, admin, "FE80::1", 2}}, {{u"fe80::1", 1, 1, false}}, 2},
      {"a non-ASCII address is a key of its own", 2,
       {Fail(0, u"fe80::1%\u00e9th0"), Fail(1, u"fe80::1%\u00c9th0"), Fail(2, u"fe80::1%\u00e9th0")},
       {{2, admin, "fe80::1%\xc3\xa9th0", 2}}, {}, 2},
      {"detection off freezes the table", 2,
       {Fail(0), Policy(false, 2), Fail(1), Fail(2, kB), Policy(true, 2), Fail(3)},
       {{5, admin, a, 2}}, {{kA, 2, 0, true}}, 1},
      {"an earlier event time counts as inside", 3, {Fail(100), Fail(50), Fail(40)},
       {{2, admin, a, 3}}, {{kA, 3, 100, true}}, 1},
      {"a new threshold holds from the next record", 5,
       {Fail(0), Fail(1), Policy(true, 2), Fail(2)}, {{3, admin, a, 3}}, {}, {}},
  };
}

TEST_F(Tracker, FollowsTheRuleInEveryScenario) {
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.name);
    // A fresh rig per scenario: table entries left by one would shift the counts of the next, as
    // most of them use the same address.
    TrackerRig rig(scenario.threshold);
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      if (step.policy) {
        detection_test::SetPolicy(rig.plugin, step.isOpen, step.threshold);
        continue;
      }
      rig.Track(MakeEntry(step.eventId, step.time, step.address, step.user), i);
    }
    // The whole list is compared, so an alert too many fails the scenario just as a missing one
    // does.
    EXPECT_EQ(rig.alerts, scenario.alerts);
    for (const EntryState& expected : scenario.finalStates) {
      const AttackRecord* record = rig.table.Find(expected.address);
      // Fatal, because the checks that follow dereference the record.
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->atkCount, expected.atkCount);
      EXPECT_EQ(record->windowStart, expected.windowStart);
      EXPECT_EQ(record->alertSent, expected.alerted);
      EXPECT_EQ(record->underAttack, expected.alerted);
    }
    if (scenario.tableSize) {
      EXPECT_EQ(rig.table.Size(), *scenario.tableSize);
    }
  }
}

// Two clocks meet here. Windows are measured in the event times of the records, here 0 and 10,
// while the alert's timestamp is the machine's time when the first failure was handled. The two
// readings around the first call bracket that moment.
TEST_F(Tracker, AlertCarriesTheClockOfTheWindowsFirstFailure) {
  TrackerRig rig(2);
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  rig.Track(MakeEntry(kFailedLogon, 0, kA, u"administrator"), 0);
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  ASSERT_TRUE(rig.Track(MakeEntry(kFailedLogon, 10, kA, u"administrator"), 1));

  const nlohmann::json alert = nlohmann::json::parse(rig.proxy.LastSent().data);
  EXPECT_GE(alert["timestamp"].get<int64_t>(), before);
  EXPECT_LE(alert["timestamp"].get<int64_t>(), after);
  EXPECT_EQ(rig.table.Find(kA)->windowStartClock, alert["timestamp"].get<int64_t>());
  EXPECT_EQ(rig.table.Find(kA)->sip, "10.0.0.5");
  // In event time, unlike windowStartClock, because the quiet interval is compared with the times
  // of later records.
  EXPECT_EQ(rig.table.Find(kA)->lastAlertTime, 10);
}

// Spreads the low 24 bits of n over the last three octets, so numbers below 16,777,216 give
// distinct addresses: 7919 is 30 * 256 + 239 and becomes 10.0.30.239.
std::u16string NumberedAddress(uint32_t n) {
  return NarrowToWide("10." + std::to_string((n >> 16) & 0xFF) + "." +
                          std::to_string((n >> 8) & 0xFF) + "." + std::to_string(n & 0xFF),
                      CP_UTF8);
}

TEST_F(Tracker, KeepsTenThousandQuietSourcesOfOneMinute) {
  TrackerRig rig(5);
  // Event times run from 1000 to 1009, a thousand sources for each second. All windows are still
  // open at the end, so a table that dropped entries by size alone would fail here.
  for (uint32_t i = 0; i < 10000; ++i)
    rig.Track(MakeEntry(kFailedLogon, 1000 + i / 1000, NumberedAddress(i), u"administrator"), i);
  EXPECT_EQ(rig.table.Size(), 10000u);
  EXPECT_TRUE(rig.alerts.empty());
}

// Alerted sources go 60 s after their alert, the others when their window
// opened more than 60 s before the newest event time.
TEST_F(Tracker, DropsSourcesThatCanNoLongerChangeADecision) {
  TrackerRig rig(2);
  size_t step = 0;
  // Two failures at time 0 reach the threshold of 2, so these thousand sources have alerted. The
  // next thousand fail once and stay below it.
  for (uint32_t i = 0; i < 1000; ++i) {
    rig.Track(MakeEntry(kFailedLogon, 0, NumberedAddress(i), u"administrator"), step++);
    rig.Track(MakeEntry(kFailedLogon, 0, NumberedAddress(i), u"administrator"), step++);
  }
  for (uint32_t i = 1000; i < 2000; ++i)
    rig.Track(MakeEntry(kFailedLogon, 0, NumberedAddress(i), u"administrator"), step++);
  ASSERT_EQ(rig.alerts.size(), 1000u);
  ASSERT_EQ(rig.table.Size(), 2000u);

  const std::u16string busy = u"192.168.50.1";
  // At 60 s the alerted sources can go: their next failure would restart them with count 1, just
  // like a new source. The others have to stay, since a second failure at exactly 60 s still
  // alerts. That leaves 1000 sources and the busy one. Sending 600 records means the test does not
  // demand that the dropping happens at the first of them.
  for (int i = 0; i < 600; ++i) rig.Track(MakeEntry(kFailedLogon, 60, busy, u"root"), step++);
  EXPECT_EQ(rig.table.Size(), 1001u);
  EXPECT_EQ(rig.table.Find(NumberedAddress(0)), nullptr);
  EXPECT_NE(rig.table.Find(NumberedAddress(1000)), nullptr);

  // One second later a failure from the remaining sources would open a new window anyway, so they
  // go too. The busy source alerted at 60 and is still in its quiet interval.
  for (int i = 0; i < 600; ++i) rig.Track(MakeEntry(kFailedLogon, 61, busy, u"root"), step++);
  EXPECT_EQ(rig.table.Size(), 1u);
  EXPECT_NE(rig.table.Find(busy), nullptr);
}

// ---- Dropping changes no decision: against the rule without it ----

// The rule exactly as written, over an ordered map that keeps every entry.
class ReferenceTracker {
 public:
  // The decision depends on these four values alone. lastAlertTime has a meaning only while
  // alerted is set.
  struct Record {
    int64_t windowStart = 0;
    int32_t atkCount = 0;
    bool alerted = false;
    int64_t lastAlertTime = 0;
  };

  // The alert's count, if the record raised one.
  std::optional<int32_t> Track(const EventLogEntry& entry, bool isOpen, int32_t threshold) {
    // A record that is not counted returns before the table is touched, so neither a logon nor a
    // failure during a closed policy moves a window.
    if (entry.eventId != kFailedLogon || !isOpen) return std::nullopt;
    if (entry.ipAddress.size() < 2 || entry.userName.size() < 2) return std::nullopt;
    const int64_t t = entry.timeGenerated;
    auto found = table.find(entry.ipAddress);
    if (found == table.end()) {
      // A new source returns before the threshold is looked at. This is why a threshold of 1, 0 or
      // less still needs a second failure.
      table[entry.ipAddress] = Record{t, 1, false, 0};
      return std::nullopt;
    }
    Record& r = found->second;
    ++r.atkCount;
    // Negative for a record older than the window's start, which then counts as inside.
    const int64_t elapsed = t - r.windowStart;
    // This test precedes the restart, so a failure at exactly 60 s that reaches the threshold
    // alerts. A source that has alerted enters this branch whatever its count or age.
    if ((r.atkCount >= threshold && elapsed <= 60) || r.alerted) {
      if (!r.alerted) {
        r.alerted = true;
        r.lastAlertTime = t;
        return r.atkCount;
      }
      if (t - r.lastAlertTime < 60) return std::nullopt;
      // The quiet interval is over. Control falls through to the restart below and the record
      // raises no alert, even if the threshold is 1.
      r.alerted = false;
    } else if (elapsed < 60) {
      return std::nullopt;
    }
    // Reached after a quiet interval or when a window aged out below the threshold. The current
    // failure is the first of the new window, hence the count of 1 and not 0.
    r.windowStart = t;
    r.atkCount = 1;
    return std::nullopt;
  }

  std::map<std::u16string, Record> table;
};

// TimeGenerated is 32 bits: the latest time a record can carry.
constexpr int64_t kLatestEventTime = 4294967295;

// One seeded stream, record by record against the reference; at
// `futureStep`, if given, one failure dated kLatestEventTime from a source
// seen nowhere else.
void CompareWithReference(uint64_t seed, std::optional<size_t> futureStep = std::nullopt) {
  // The engine's sequence is fixed by the C++ standard, and the values are reduced with % instead
  // of a library distribution, whose results may differ between implementations. A failing seed
  // and step can thus be replayed.
  std::mt19937_64 random(seed);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  std::vector<std::u16string> addresses;
  for (uint32_t i = 0; i < 300; ++i) addresses.push_back(NumberedAddress(i * 7919));
  // These two differ only in the case of ASCII letters and must stay separate sources.
  addresses.push_back(u"fe80::1%\u00e9th0");
  addresses.push_back(u"FE80::1%\u00e9th0");
  const std::vector<std::u16string> users = {u"administrator", u"root", u"guest", u"J\u00f6rg"};

  // The threshold here and the two variables below have to start out equal, since the rig and the
  // reference receive the policy by different ways.
  TrackerRig rig(3);
  ReferenceTracker reference;
  bool isOpen = true;
  int32_t threshold = 3;
  int64_t time = 1600000000;
  size_t referenceAlerts = 0;
  size_t largestTable = 0;
  // Segments of different pace: few or many sources, seconds that hold
  // one record or dozens, and now and then a pause longer than the window.
  size_t hotSources = 20;
  int advancePercent = 30;
  for (size_t step = 0; step < 80000; ++step) {
    if (step % 5000 == 0) {
      // A few busy sources reach the threshold quickly, while the full list of 302 makes many
      // windows expire below it.
      const size_t sizes[] = {3, 20, 60, addresses.size()};
      const int paces[] = {5, 30, 90, 100};
      hotSources = sizes[random() % 4];
      advancePercent = paces[random() % 4];
    }
    // One percent of twenty percent is about one step in 500, or some 160 policy changes in a run.
    // Thresholds range from -1 to 8 and one change in ten switches detection off. The step then
    // ends without a record.
    if (chance(1) && chance(20)) {
      isOpen = !chance(10);
      threshold = static_cast<int32_t>(random() % 10) - 1;
      detection_test::SetPolicy(rig.plugin, isOpen, threshold);
      continue;
    }
    // A jump of 61 to 360 s is longer than the window, so open windows expire together.
    if (chance(1)) time += 61 + static_cast<int64_t>(random() % 300);
    else if (advancePercent == 100) time += 1;  // sources met about a window apart
    else if (chance(advancePercent)) time += 1 + static_cast<int64_t>(random() % 3);
    // Four records in five come from the first hotSources addresses, the rest from the whole list,
    // so rarely seen sources keep turning up.
    const std::u16string& address = addresses[random() % (chance(80) ? hotSources : addresses.size())];
    const std::u16string& user = users[random() % users.size()];
    const int32_t eventId = chance(3) ? kLogon : kFailedLogon;
    const bool future = futureStep && step == *futureStep;
    // The ordinary records mix in logons, one-character addresses and one-character users, which
    // both trackers have to pass over.
    const EventLogEntry entry =
        future ? MakeEntry(kFailedLogon, kLatestEventTime, u"203.0.113.250", u"root")
               : MakeEntry(eventId, time, chance(1) ? u"-" : address, chance(1) ? u"x" : user);

    const std::optional<int32_t> expected = reference.Track(entry, isOpen, threshold);
    const bool alerted = rig.Track(entry, step);
    // Compared after every record, so a failure names the first step at which the two disagree and
    // not some later effect of it.
    ASSERT_EQ(alerted, expected.has_value()) << "step " << step;
    if (expected) {
      ++referenceAlerts;
      ASSERT_EQ(rig.alerts.back().count, *expected) << "step " << step;
      ASSERT_EQ(rig.alerts.back().user, WideToNarrow(entry.userName, CP_UTF8));
      ASSERT_EQ(rig.alerts.back().sip, WideToNarrow(entry.ipAddress, CP_UTF8));
    }
    // A failure that was just counted must have its entry, however much was dropped around it.
    const bool counted = eventId == kFailedLogon && isOpen && entry.ipAddress.size() >= 2 &&
                         entry.userName.size() >= 2;
    auto kept = reference.table.find(entry.ipAddress);
    const AttackRecord* record = rig.table.Find(entry.ipAddress);
    if (counted) {
      ASSERT_NE(record, nullptr) << "step " << step;
    }
    // An entry missing from the table is allowed, as it may have been dropped. One that is present
    // has to agree with the reference field by field.
    if (record != nullptr) {
      ASSERT_NE(kept, reference.table.end()) << "step " << step;
      ASSERT_EQ(record->atkCount, kept->second.atkCount) << "step " << step;
      ASSERT_EQ(record->windowStart, kept->second.windowStart) << "step " << step;
      ASSERT_EQ(record->alertSent, kept->second.alerted) << "step " << step;
      // The reference keeps the old alert time after a re-arm, where it no longer affects a
      // decision, so the times are compared only while the alert is in force.
      if (record->alertSent) {
        ASSERT_EQ(record->lastAlertTime, kept->second.lastAlertTime) << "step " << step;
      }
    }
    largestTable = std::max(largestTable, rig.table.Size());
  }
  EXPECT_EQ(rig.alerts.size(), referenceAlerts);
  // Guards against a stream so tame that both sides agree merely because hardly anything happened.
  EXPECT_GT(referenceAlerts, 100u);
  // The stream had time to forget sources: dropping happened.
  EXPECT_LT(rig.table.Size(), reference.table.size());
  // The reference never erases an entry, so its final size is the most the table could hold
  // without dropping.
  EXPECT_LE(largestTable, reference.table.size());
}

TEST_F(Tracker, DecidesAsTheFullTableDoesForRecordsInTimeOrder) {
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The assertions inside the helper end just the helper. This macro carries the failure over,
    // so the remaining seeds are not run.
    ASSERT_NO_FATAL_FAILURE(CompareWithReference(seed));
  }
}

// One record dated at the end of 32-bit time changes no decision about the
// others, wherever it falls among the sweeps.
TEST_F(Tracker, DecidesAsTheFullTableDoesAroundAFutureDatedRecord) {
  // Places the record near the start, in the middle and near the end of the 80,000 steps.
  const std::pair<uint64_t, size_t> runs[] = {{1, 100}, {2, 40000}, {3, 79000}};
  for (const auto& [seed, futureStep] : runs) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", future record at step " +
                 std::to_string(futureStep));
    ASSERT_NO_FATAL_FAILURE(CompareWithReference(seed, futureStep));
  }
}

// Whatever times the records carry, the table holds about the sources of
// the last two windows of the stream's time: 200 new sources a second over
// 300 s, disturbed by a single record far in the future or by the clock
// going back an hour.
TEST_F(Tracker, StaysBoundedWhateverTimesTheRecordsCarry) {
  struct Disturbance {
    const char* what;
    int64_t futureTime;    // one record at this time after the first second, 0: none
    int64_t clockBackAt;   // from this second on the clock is an hour behind, 0: never
  };
  const Disturbance rows[] = {
      {"none", 0, 0},
      {"one record near 2^32", kLatestEventTime - 1, 0},
      {"one record a year ahead", 1700000000 + 365 * 86400, 0},
      {"clock set back an hour", 0, 100},
  };
  constexpr int64_t kSeconds = 300;
  constexpr uint32_t kSourcesPerSecond = 200;
  // Twice the window with two seconds of slack, times the sources per second. With attackWindow at
  // 60 that is 2 * 62 * 200 = 24,800 entries, against 60,000 sources sent in a run, so a table
  // that drops nothing fails.
  constexpr size_t kBound = 2 * (attackWindow + 2) * kSourcesPerSecond;
  for (const Disturbance& row : rows) {
    SCOPED_TRACE(row.what);
    TrackerRig rig(5);
    uint32_t source = 0;
    size_t largest = 0;
    for (int64_t second = 0; second < kSeconds; ++second) {
      // The shift applies to all later seconds, so event times fall by an hour once and then move
      // forward again from there.
      const int64_t time = 1700000000 + second - (row.clockBackAt != 0 && second >= row.clockBackAt ? 3600 : 0);
      // source moves on with every record, so no address fails twice and a threshold of 5 is out
      // of reach; the test expects no alerts for that reason.
      for (uint32_t i = 0; i < kSourcesPerSecond; ++i, ++source)
        rig.Track(MakeEntry(kFailedLogon, time, NumberedAddress(source), u"administrator"), source);
      // Sent once, after two seconds of ordinary traffic, so the table is already in use when the
      // odd time arrives.
      if (second == 1 && row.futureTime != 0)
        rig.Track(MakeEntry(kFailedLogon, row.futureTime, u"203.0.113.251", u"root"), source);
      // Sizes count only after two full windows, when the oldest sources should be gone. Before
      // that the table is still filling.
      if (second > 2 * attackWindow) largest = std::max(largest, rig.table.Size());
    }
    EXPECT_LE(largest, kBound);
    // The source dated far ahead must be dropped as well, although the stream never reaches its
    // time. Age by event time alone would keep it to the end.
    EXPECT_EQ(rig.table.Find(u"203.0.113.251"), nullptr);
    EXPECT_TRUE(rig.alerts.empty());
  }
}

// ---- Real Security-log captures ----

namespace fs = std::filesystem;

// Names the record by its own number in the log instead of its position in the replay, so a
// finding can be looked up in the capture.
struct CaptureAlert {
  uint32_t record;
  std::string ip;
  std::string user;
  int32_t count;
  bool operator==(const CaptureAlert& o) const {
    return record == o.record && ip == o.ip && user == o.user && count == o.count;
  }
};

std::ostream& operator<<(std::ostream& out, const CaptureAlert& a) {
  return out << "{record " << a.record << ", ip " << a.ip << ", user " << a.user << ", count "
             << a.count << "}";
}

// What the decoder hands on for one exported record: a 4625 with its 21
// strings gives user [5] and address [19]; one with fewer is refused.
std::optional<EventLogEntry> EntryOfExportedRecord(const nlohmann::json& record) {
  EventLogEntry entry;
  entry.eventId = record["event_id"].get<int32_t>();
  entry.timeGenerated = record["time"].get<int64_t>();
  entry.recordNumber = record["record"].get<uint32_t>();
  const nlohmann::json& strings = record["strings"];
  // Other events, and failed logons without strings, go on with an empty user and address. The
  // tracker passes them over.
  if (entry.eventId != kFailedLogon || strings.empty()) return entry;
  // Index 19 is the highest one read, so 20 strings are the least that will do.
  if (strings.size() < 20) return std::nullopt;
  entry.userName = NarrowToWide(strings[5].get<std::string>(), CP_UTF8);
  entry.ipAddress = NarrowToWide(strings[19].get<std::string>(), CP_UTF8);
  return entry;
}

// Feeds a capture, one JSON object per line, through a fresh rig in file order. The order matters,
// as windows and alerts depend on the records that came before.
std::vector<CaptureAlert> ReplayCapture(const fs::path& jsonl, int32_t threshold) {
  TrackerRig rig(threshold);
  std::vector<CaptureAlert> alerts;
  std::ifstream file(jsonl);
  std::string line;
  size_t step = 0;
  while (std::getline(file, line)) {
    const std::optional<EventLogEntry> entry = EntryOfExportedRecord(nlohmann::json::parse(line));
    // A refused record does not reach the tracker and uses up no step.
    if (!entry) continue;
    if (rig.Track(*entry, step++))
      alerts.push_back({entry->recordNumber, rig.alerts.back().sip, rig.alerts.back().user,
                        rig.alerts.back().count});
  }
  return alerts;
}

std::vector<CaptureAlert> ExpectedAlerts(const nlohmann::json& expected, const char* threshold) {
  std::vector<CaptureAlert> alerts;
  // The thresholds are object keys, hence text such as "5". Indexing a const object adds no
  // missing key, so the file must hold a list for each threshold asked for, even an empty one.
  for (const nlohmann::json& a : expected["alerts"][threshold])
    alerts.push_back({a["record"].get<uint32_t>(), a["ip"].get<std::string>(),
                      a["user"].get<std::string>(), a["count"].get<int32_t>()});
  return alerts;
}

TEST_F(Tracker, RaisesExactlyTheExpectedAlertsOverRealCaptures) {
  const fs::path samples = BF_EVTX_SAMPLES_DIR;
  // The samples may be absent from a machine, which skips the test. A folder that exists but holds
  // no capture fails further down, so the test cannot pass without having compared anything.
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no capture samples at " << samples.string();
  std::vector<fs::path> captures;
  for (const fs::directory_entry& item : fs::directory_iterator(samples))
    if (item.path().extension() == ".jsonl") captures.push_back(item.path());
  // A directory is listed in no fixed order; sorting gives the same order of traces on each run.
  std::sort(captures.begin(), captures.end());
  ASSERT_FALSE(captures.empty());

  size_t alertsSeen = 0;
  for (const fs::path& capture : captures) {
    SCOPED_TRACE(capture.filename().string());
    fs::path expectedFile = capture;
    // Only the last extension is replaced: "name.jsonl" leads to "name.expected.json" beside it.
    expectedFile.replace_extension(".expected.json");
    std::ifstream expectedStream(expectedFile);
    ASSERT_TRUE(expectedStream) << expectedFile.string();
    const nlohmann::json expected = nlohmann::json::parse(expectedStream);
    // Text and not numbers, because the same value selects the expected list and, through stoi,
    // sets the policy.
    for (const char* threshold : {"5", "3"}) {
      SCOPED_TRACE(std::string("threshold ") + threshold);
      const std::vector<CaptureAlert> alerts = ReplayCapture(capture, std::stoi(threshold));
      EXPECT_EQ(alerts, ExpectedAlerts(expected, threshold));
      alertsSeen += alerts.size();
    }
  }
  // Comparing empty lists with empty lists would satisfy the checks above, so at least one alert
  // must have been seen over all captures.
  EXPECT_GT(alertsSeen, 0u);
}

}  // namespace

namespace {

// A user name is chosen by whoever fails to log on: its control characters
// must not start a record of their own in the diagnostic log, while the
// alert carries the name as it is.
TEST_F(Tracker, DetectionLineEscapesControlCharactersOfTheAttackersValues) {
  TrackerRig rig(2);
  // After the line feed the name imitates the head of a log record. Written raw, a reader that
  // splits the log at such heads would take the rest of the name for a record.
  const std::u16string user = u"eve\n20261222 00:00:00 [P:1][T:1]Level: INFO forged\x1b\x7f\t";
  const detection_test::LogTail tail;
  rig.Track(detection_test::MakeEntry(4625, 0, u"198.51.100.77", user), 0);
  // The second failure reaches the threshold of 2 and so causes the detection line that is
  // examined below.
  rig.Track(detection_test::MakeEntry(4625, 1, u"198.51.100.77", user), 1);

  ASSERT_EQ(rig.alerts.size(), 1u);
  // Escaping belongs to the log alone: the receiver of the alert gets the name with its control
  // characters.
  EXPECT_EQ(rig.alerts[0].user, WideToNarrow(user.c_str(), CP_UTF8));
  const std::string text = tail.Text();
  EXPECT_NE(text.find("user:[eve\\n20261222 00:00:00 [P:1][T:1]Level: INFO forged\\x1b\\x7f\\t] "
                      "sip:[198.51.100.77]"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\nforged"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

}  // namespace

namespace {

// A user name of three million characters would make records too large for
// the log: both lines keep the first kLogValueChars characters and say how
// many were cut, while the alert carries the whole name.
TEST_F(Tracker, DetectionAndSendLinesCutAHugeUserNameWhileTheAlertKeepsIt) {
  TrackerRig rig(2);
  constexpr size_t kUserChars = 3000000;
  const std::u16string user(kUserChars, u'u');
  // With 1024 characters kept, 3000000 - 1024 = 2998976 are reported as cut.
  const std::string logged = std::string(kLogValueChars, 'u') + "...[cut 2998976 characters]";
  const detection_test::LogTail tail;
  rig.Track(detection_test::MakeEntry(4625, 0, u"198.51.100.78", user), 0);
  rig.Track(detection_test::MakeEntry(4625, 1, u"198.51.100.78", user), 1);

  ASSERT_EQ(rig.alerts.size(), 1u);
  EXPECT_EQ(rig.alerts[0].user, std::string(kUserChars, 'u'));
  const std::string text = tail.Text();
  EXPECT_NE(text.find("capture brute force attack, user:[" + logged + "] sip:[198.51.100.78]"),
            std::string::npos);
  EXPECT_NE(text.find("bruteforce send json:[{"), std::string::npos);
  // The quote and the next field right after the marker show that the name alone was shortened and
  // the JSON around it was logged on.
  EXPECT_NE(text.find("\"loginUser\":\"" + logged + "\",\"pid\":0"), std::string::npos);
  // The limit is 60,000 bytes for everything logged since the tail was made. One uncut copy of the
  // name, in whichever line, would exceed it fifty times over.
  EXPECT_LT(text.size(), 2 * kUserChars / 100);
}

}  // namespace
