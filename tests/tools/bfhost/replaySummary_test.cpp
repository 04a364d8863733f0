// The replay's summary of one file, from records and alerts made up here,
// and the report's forms of it.
#include "tools/bfhost/replaySummary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/bfhost/replayReport.h"
#include "tests/support/caseName.h"

namespace bfhost {
namespace {

constexpr DWORD kFailedLogon = 4625;
constexpr DWORD kLogon = 4624;
constexpr size_t kFailedLogonStrings = 21;
constexpr size_t kLogonStrings = 27;
const char16_t kAuditing[] = u"Microsoft-Windows-Security-Auditing";

// The computer name follows from the id: id % 3 picks HOST-A, HOST-B or HOST-C, so record 42 (42 %
// 3 = 0) is from HOST-A. Tests below that expect a computer name rely on this.
evtximport::ExportedRecord Record(DWORD eventId, uint64_t id, int64_t time,
                                  std::vector<std::u16string> strings,
                                  const char16_t* source = kAuditing) {
  evtximport::ExportedRecord record;
  record.eventRecordId = id;
  record.timeCreated = time;
  record.classic.eventId = eventId;
  record.classic.sourceName = source;
  record.classic.computerName = u"HOST-" + std::u16string(1, static_cast<char16_t>(u'A' + id % 3));
  record.classic.strings = std::move(strings);
  return record;
}

evtximport::ExportedRecord Failure(uint64_t id, int64_t time, const std::u16string& ip,
                                   const std::u16string& user = u"Administrator") {
  // The filler "x" makes a wrong index show up: code that read the user or address from another
  // position would get "x" instead of the value set here.
  std::vector<std::u16string> strings(kFailedLogonStrings, u"x");
  strings[5] = user;
  strings[19] = ip;
  return Record(kFailedLogon, id, time, strings);
}

evtximport::ExportedRecord Logon(uint64_t id, int64_t time, const std::u16string& ip,
                                 const std::u16string& user) {
  // The address sits at index 18 here but at 19 in a failed logon, so the two builders cannot
  // share one layout.
  std::vector<std::u16string> strings(kLogonStrings, u"x");
  strings[5] = user;
  strings[18] = ip;
  return Record(kLogon, id, time, strings);
}

std::string AlertData(const std::string& ip, const std::string& user) {
  return nlohmann::json{{"sip", ip}, {"loginUser", user}, {"type", 1}}.dump();
}

// Records numbered 1.. in the emulated log, in the order given.
FileSummary Summarise(const std::vector<evtximport::ExportedRecord>& records,
                      const std::vector<SentAlert>& sent, int threshold = 5) {
  // An alert names its record by this running number, not by the record's own id. With ids 40, 41
  // and 42, an alert on number 3 belongs to record 42.
  SummaryBuilder builder(threshold);
  DWORD number = 0;
  for (const evtximport::ExportedRecord& record : records) builder.Add(record, ++number);
  return builder.Build(sent);
}

TEST(ReplaySummary, SortsFailedLogonsIntoCountedAndSkippedByReason) {
  std::vector<std::u16string> fewStrings(3, u"x");
  const FileSummary s = Summarise(
      {Failure(1, 100, u"10.0.0.1"), Failure(2, 101, u"-"), Failure(3, 102, u"10.0.0.2", u"a"),
       Record(kFailedLogon, 4, 103, fewStrings), Failure(5, 104, u"10.0.0.1"),
       Record(4648, 6, 105, {}), Record(kFailedLogon | 0x80000000u, 7, 106, fewStrings)},
      {});
  EXPECT_EQ(s.records, 7u);
  EXPECT_EQ(s.failedLogons, 6u);  // the qualifiers set aside
  EXPECT_EQ(s.counted, 2u);
  EXPECT_EQ(s.skipped.noAddress, 2u);
  EXPECT_EQ(s.skipped.shortAddress, 1u);
  EXPECT_EQ(s.skipped.shortUser, 1u);
  EXPECT_EQ(s.sources, 1u);
  EXPECT_TRUE(s.securityLog);
}

TEST(ReplaySummary, AnAlertTakesTheRecordItCameWithAndTheThresholdAsItsCount) {
  // Ids start at 40 so that a mix-up of log number and record id shows: number 3 must lead to
  // record 42 and its time 102.
  const FileSummary s =
      Summarise({Failure(40, 100, u"10.0.0.1"), Failure(41, 101, u"10.0.0.1"),
                 Failure(42, 102, u"10.0.0.1")},
                {{3, AlertData("10.0.0.1", "Administrator")}}, 3);
  ASSERT_EQ(s.alerts.size(), 1u);
  const ReplayAlert& alert = s.alerts[0];
  EXPECT_EQ(alert.record, std::optional<uint64_t>(42));
  EXPECT_EQ(alert.time, std::optional<int64_t>(102));
  EXPECT_EQ(alert.computer, "HOST-A");
  EXPECT_EQ(alert.ip, "10.0.0.1");
  EXPECT_EQ(alert.user, "Administrator");
  EXPECT_EQ(alert.count, 3);
  EXPECT_FALSE(alert.followedBy);
}

struct CountCase {
  int threshold;
  int count;
};

// Only the threshold is printed, and it becomes the test's name through CaseName, so thresholds in
// the table must differ once cleaned up. "threshold -4" turns into "threshold__4".
void PrintTo(const CountCase& c, std::ostream* os) { *os << "threshold " << c.threshold; }

class AlertCount : public testing::TestWithParam<CountCase> {};

// A source's first failure only opens its window.
TEST_P(AlertCount, IsTheThresholdButNeverBelowTwo) {
  // The log holds two failures whatever the threshold, so the case with threshold 5 shows that the
  // count comes from the threshold and not from counting records.
  const FileSummary s = Summarise({Failure(1, 100, u"10.0.0.1"), Failure(2, 100, u"10.0.0.1")},
                                  {{2, AlertData("10.0.0.1", "Administrator")}},
                                  GetParam().threshold);
  ASSERT_EQ(s.alerts.size(), 1u);
  EXPECT_EQ(s.alerts[0].count, GetParam().count);
}

// Thresholds 1, 0 and -4 all give 2, since the first failure opens the window and the second is
// the earliest that can raise an alert.
INSTANTIATE_TEST_SUITE_P(Thresholds, AlertCount,
                         testing::Values(CountCase{5, 5}, CountCase{2, 2}, CountCase{1, 2},
                                         CountCase{0, 2}, CountCase{-4, 2}),
                         testsupport::CaseName());

TEST(ReplaySummary, AnAlertOnARecordThatIsNoCountedFailureHasNoRecord) {
  // Number 2 is an event of another kind, and number 9 lies past the end of the two-record log.
  // Both alerts are still listed; the address comes from the alert's own data, and stays empty
  // when that data does not parse.
  const FileSummary s =
      Summarise({Failure(1, 100, u"-"), Record(4648, 2, 101, {})},
                {{2, AlertData("10.0.0.1", "u1")}, {9, "not json"}});
  ASSERT_EQ(s.alerts.size(), 2u);
  EXPECT_FALSE(s.alerts[0].record);
  EXPECT_FALSE(s.alerts[0].time);
  EXPECT_EQ(s.alerts[0].ip, "10.0.0.1");
  EXPECT_EQ(s.alerts[1].ip, "");
}

TEST(ReplaySummary, FindsTheFirstSuccessfulLogonFromTheAlertedAddressAfterTheAlert) {
  // The alert is on number 3. Logon 1 came before it, 4 is from another address and 5 has none, so
  // 6 is the match; 7 fits as well but comes later. Ids equal log numbers here.
  const FileSummary s = Summarise(
      {Logon(1, 90, u"10.0.0.1", u"before"), Failure(2, 100, u"10.0.0.1"),
       Failure(3, 101, u"10.0.0.1"), Logon(4, 102, u"10.0.0.9", u"elsewhere"),
       Logon(5, 103, u"-", u"local"), Logon(6, 104, u"10.0.0.1", u"admin"),
       Logon(7, 105, u"10.0.0.1", u"later")},
      {{3, AlertData("10.0.0.1", "Administrator")}}, 2);
  ASSERT_EQ(s.alerts.size(), 1u);
  ASSERT_TRUE(s.alerts[0].followedBy);
  EXPECT_EQ(s.alerts[0].followedBy->record, 6u);
  EXPECT_EQ(s.alerts[0].followedBy->time, 104);
  EXPECT_EQ(s.alerts[0].followedBy->user, "admin");
}

TEST(ReplaySummary, ListsTheSourcesWithoutAnAlertByFailuresMostFirst) {
  std::vector<evtximport::ExportedRecord> records;
  uint64_t id = 0;
  auto fail = [&](const std::u16string& ip, int times) {
    for (int i = 0; i < times; ++i) records.push_back(Failure(++id, 100, ip));
  };
  // This source has the most failures but must not be listed, because the alert on number 5 names
  // its address. It still counts among the 7 sources.
  fail(u"10.0.0.1", 9);  // alerted
  fail(u"10.0.0.2", 2);
  fail(u"10.0.0.3", 4);
  fail(u"10.0.0.4", 1);
  fail(u"10.0.0.5", 2);
  fail(u"10.0.0.6", 2);
  fail(u"10.0.0.7", 1);
  fail(u"10.0.0.5", 1);  // a source seen before, after others
  const FileSummary s = Summarise(records, {{5, AlertData("10.0.0.1", "Administrator")}});
  EXPECT_EQ(s.sources, 7u);
  ASSERT_EQ(s.topSources.size(), kTopSources);
  // Equal counts keep the order of first appearance, .2 before .6 and .4 before .7. With five
  // places, .7 drops off. The list must be as long as kTopSources, since the loop below indexes by
  // it.
  const std::vector<std::pair<std::string, size_t>> want = {
      {"10.0.0.3", 4}, {"10.0.0.5", 3}, {"10.0.0.2", 2}, {"10.0.0.6", 2}, {"10.0.0.4", 1}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(s.topSources[i].ip, want[i].first) << i;
    EXPECT_EQ(s.topSources[i].failures, want[i].second) << i;
  }
}

TEST(ReplaySummary, FlagsALogWithoutARecordOfASecurityProvider) {
  // One record of a security provider is enough to pass, even beside records of other programs,
  // and the older source name "Security" counts too.
  EXPECT_FALSE(Summarise({Record(1000, 1, 100, {}, u"Application Error")}, {}).securityLog);
  EXPECT_TRUE(Summarise({Record(1000, 1, 100, {}, u"Application Error"),
                         Record(1102, 2, 100, {}, u"Microsoft-Windows-Eventlog")},
                        {})
                  .securityLog);
  EXPECT_TRUE(Summarise({Record(529, 1, 100, {}, u"Security")}, {}).securityLog);
  EXPECT_TRUE(Summarise({}, {}).securityLog);  // nothing to tell by
}

// ---- The report ----

FileResult SampleResult() {
  FileResult result;
  // The comma and quotes here, and the line break in the user name below, are what the CSV and
  // text tests need to see escaped.
  result.file = "logs/a,\"b\".evtx";
  result.status = FileStatus::Damaged;
  result.error = "logs/a.evtx: chunk 2 has damaged records (CRC32); reading stopped at record 9";
  result.threshold = 3;
  result.summary = Summarise(
      {Failure(1, 100, u"10.0.0.1"), Failure(2, 101, u"10.0.0.1"),
       Failure(3, 102, u"10.0.0.1", u"user\n"), Logon(4, 103, u"10.0.0.1", u"admin"),
       Failure(5, 104, u"10.0.0.8")},
      {{3, AlertData("10.0.0.1", "user\n")}}, 3);
  return result;
}

TEST(ReplayReport, AResultSurvivesItsWayBetweenProcesses) {
  const FileResult sent = SampleResult();
  FileResult got;
  ASSERT_TRUE(ResultFromJson(ResultToJson(sent), &got));
  // Comparing the two JSON texts covers what the format carries, but a field that ResultToJson
  // left out would go unnoticed; the checks below read some fields directly.
  EXPECT_EQ(ResultToJson(got), ResultToJson(sent));
  EXPECT_EQ(got.status, FileStatus::Damaged);
  ASSERT_EQ(got.summary.alerts.size(), 1u);
  EXPECT_EQ(got.summary.alerts[0].followedBy->user, "admin");
  EXPECT_EQ(got.summary.topSources.size(), 1u);
  // Text that is JSON but lacks the expected content must be refused just like empty text.
  EXPECT_FALSE(ResultFromJson("{\"file\":{}}", &got));
  EXPECT_FALSE(ResultFromJson("", &got));
}

std::string Printed(OutputFormat format, const FileResult& result) {
  char* text = nullptr;
  size_t size = 0;
  // The stream allocates the buffer itself. text and size are settled only once the stream is
  // closed, so fclose comes before the copy, and the buffer is then freed here.
  FILE* out = open_memstream(&text, &size);
  PrintHeader(format, out);
  PrintResult(format, result, out);
  std::fclose(out);
  std::string printed(text, size);
  free(text);
  return printed;
}

TEST(ReplayReport, JsonLinesGiveEachAlertThenTheFile) {
  std::vector<nlohmann::json> lines;
  const std::string text = Printed(OutputFormat::JsonLines, SampleResult());
  // Splitting at line breaks works because JSON writes the one in the user name as an escape. A
  // last line without its line break would be dropped, and the count of 2 below would fail. That
  // count also shows that the header adds no line in this format.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["type"], "alert");
  EXPECT_EQ(lines[0]["file"], "logs/a,\"b\".evtx");
  EXPECT_EQ(lines[0]["record"], 3);
  EXPECT_EQ(lines[0]["user"], "user\n");
  EXPECT_EQ(lines[0]["count"], 3);
  EXPECT_EQ(lines[0]["successfulLogon"]["record"], 4);
  EXPECT_EQ(lines[1]["type"], "file");
  EXPECT_EQ(lines[1]["status"], "damaged");
  EXPECT_EQ(lines[1]["counted"], 4);
  EXPECT_EQ(lines[1]["alerts"], 1);
  EXPECT_EQ(lines[1]["topSources"][0]["ip"], "10.0.0.8");
}

TEST(ReplayReport, CsvQuotesWhatWouldBreakARow) {
  const std::string text = Printed(OutputFormat::Csv, SampleResult());
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("type,file,status,computer,record,time,ip,user,count,", 0), 0u) << text;
  // The file name is quoted with its inner quotes doubled, and the user name is quoted for its
  // line break. The status column stays empty in an alert row, and the logon's record, time and
  // user follow the count.
  EXPECT_NE(text.find("\nalert,\"logs/a,\"\"b\"\".evtx\",,HOST-A,3,102,10.0.0.1,\"user\n\",3,4,103,admin,"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nfile,\"logs/a,\"\"b\"\".evtx\",damaged,"), std::string::npos) << text;
}

TEST(ReplayReport, TextEscapesControlCharactersOfNamesOutsidersChoose) {
  const std::string text = Printed(OutputFormat::Text, SampleResult());
  // Printed raw, the line break in the name would split the report's line, so it must appear as
  // \x0A.
  EXPECT_NE(text.find("user user\\x0A (3 failures)"), std::string::npos) << text;
  EXPECT_NE(text.find("then a successful logon from it: record 4 at"), std::string::npos) << text;
}

struct ExitCase {
  FileStatus status;
  bool alerts;
  int code;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << StatusName(c.status) << (c.alerts ? " with alerts" : " without alerts");
}

class ExitCodes : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodes, FollowTheFileStatusAndItsAlerts) {
  FileResult result = SampleResult();
  result.status = GetParam().status;
  // The sample comes with one alert, so only the cases without alerts need a change.
  if (!GetParam().alerts) result.summary.alerts.clear();
  EXPECT_EQ(ExitCodeOf(result), GetParam().code);
}

// Alerts matter only for a file that was replayed in full: the damaged one has an alert and still
// gives kReplayUnreadable.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ExitCodes,
    testing::Values(ExitCase{FileStatus::Replayed, false, kReplayNothingFound},
                    ExitCase{FileStatus::Replayed, true, kReplayAlertsFound},
                    ExitCase{FileStatus::Damaged, true, kReplayUnreadable},
                    ExitCase{FileStatus::Unreadable, false, kReplayUnreadable},
                    ExitCase{FileStatus::Failed, false, kReplayFailed}),
    testsupport::CaseName());

TEST(ReplayReport, TheMostSeriousExitCodeWins) {
  // Listed from least to most serious, so the expected winner of a pair is the one with the larger
  // index. All 25 pairs are tried, which covers both argument orders and equal codes: indexes 1
  // and 3 give kReplayUnreadable either way round.
  const int order[] = {kReplayNothingFound, kReplayAlertsFound, kReplayUsageError,
                       kReplayUnreadable, kReplayFailed};
  for (size_t i = 0; i < std::size(order); ++i) {
    for (size_t j = 0; j < std::size(order); ++j) {
      EXPECT_EQ(MoreSerious(order[i], order[j]), order[std::max(i, j)]) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace bfhost
