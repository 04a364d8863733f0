// bfhost replay and winsim import as processes, over public Windows Security
// log samples whose decoded records (.jsonl) and expected alerts
// (.expected.json) sit beside each .evtx file.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/toolProcess.h"

// The tests start the two programs as child processes and check their exit status, standard output
// and standard error. ParseJsonLines and ParseCsv turn both output formats of replay into the same
// JsonReport, so ExpectAlerts can judge either. For winsim, import and dump run one after the
// other in the test's own folder, and ExpectLogHolds compares the dump with the decoded records
// once both sides have gone through Normalised. The case lists are built from the samples' folder
// while tests are being registered, before a test can skip, so they have to cope with that folder
// being absent. The interruption test spawns its process by hand, as it must send a signal while
// the program is still running.
extern char** environ;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The build has to define the macro as a string literal; an array cannot be initialised from
// anything else here.
const char kSamples[] = EVTX_SAMPLES_DIR;
// The damage cases carry record numbers that hold for this file alone, so replacing the sample
// means working out those numbers again.
const char kBigSample[] = "deepbluecli__smb-password-guessing-security";

using tooltest::Outcome;
using tooltest::ReadAll;

// Only guards against a hang: a replay of the big sample takes seconds.
constexpr double kRunLimitSeconds = 600;

// A final newline gives no extra empty line, and a last line without one still counts: "a\nb\n"
// and "a\nb" both give two lines. Tests that count lines depend on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool SamplesPresent() { return fs::is_directory(kSamples); }

std::string SamplePath(const std::string& name, const char* extension) {
  return std::string(kSamples) + "/" + name + extension;
}

// Every sample that has its expected alerts, by name without extension.
std::vector<std::string> SampleNames() {
  std::vector<std::string> names;
  // With an error code, a missing folder gives an empty loop instead of an exception. That matters
  // because this runs during test registration, where a throw would take down the whole test
  // program.
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(kSamples, ec)) {
    const fs::path path = entry.path();
    if (path.extension() != ".evtx") continue;
    const std::string name = path.stem().string();
    // A sample without expected alerts gets no case of its own. The test over the whole samples
    // folder compares the number of files replayed with this list, so an .evtx file lacking its
    // .expected.json makes the two differ.
    if (fs::exists(SamplePath(name, ".expected.json"))) names.push_back(name);
  }
  // Directory iteration has no defined order. The folder test matches these names by position
  // against the program's output, so they must be sorted.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<json> JsonLines(const std::string& path) {
  std::vector<json> records;
  // Throws on a malformed or empty line: a bad sample file should end the test, whereas bad
  // program output is reported by ParseJsonLines and reading goes on.
  for (const std::string& line : Lines(ReadAll(path))) records.push_back(json::parse(line));
  return records;
}

// GoogleTest accepts only letters, digits and underscores in the names of parameterised tests, and
// sample names contain hyphens: "password-spray" becomes "password_spray". Two samples that differ
// only in such characters would get the same test name, which GoogleTest rejects.
std::string TestName(std::string text) {
  for (char& c : text) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the helper and the test body would carry on.
#define SKIP_WITHOUT_SAMPLES()                                                      \
  do {                                                                              \
    if (!SamplesPresent()) {                                                        \
      GTEST_SKIP() << "the .evtx samples are not there (" << kSamples                \
                   << "): nothing to replay";                                       \
    }                                                                               \
  } while (false)

// A folder of its own for each test; winsim works on its emulated system.
class ProcessTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no program is started with an
  // empty folder name.
  void SetUp() override { ASSERT_FALSE(folder.empty()); }

  // The program name becomes the first argument. Successive calls in one test share the folder,
  // which lets a winsim dump see what an earlier import stored.
  Outcome Run(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return tooltest::Run(args, folder, kRunLimitSeconds);
  }

  // Must stay declared before folder, whose initialiser calls it; members are initialised in the
  // order of declaration.
  const tooltest::Scratch scratch;
  const std::string folder = scratch.Folder();
};

// ---- bfhost replay gives the expected alerts of every sample ----

struct ReplayCase {
  std::string sample;  // empty when the samples are absent
  int threshold;
};

// Two samples a and b give (a, 5), (a, 3), (b, 5), (b, 3). Without samples one placeholder case
// remains, so the suite shows up as skipped rather than having no test at all.
std::vector<ReplayCase> ReplayCases() {
  std::vector<ReplayCase> cases;
  for (const std::string& name : SampleNames()) {
    for (int threshold : {5, 3}) cases.push_back({name, threshold});
  }
  if (cases.empty()) cases.push_back({"", 5});
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReplayCase. It makes a failure show the sample and threshold instead of raw bytes.
void PrintTo(const ReplayCase& c, std::ostream* os) {
  *os << c.sample << " at threshold " << c.threshold;
}

// ProcessTest is a plain fixture that TEST_F tests also use, so the parameter comes from
// WithParamInterface here and in the other parameterised suites.
class Replay : public ProcessTest, public testing::WithParamInterface<ReplayCase> {};

// Every line is a JSON object; the alerts in order, then the file's line.
struct JsonReport {
  std::vector<json> alerts;
  std::vector<json> files;
};

// Whatever object is not of type "alert" goes to files, so an object of an unexpected type shows
// up as a wrong file count in the tests that check it.
JsonReport ParseJsonLines(const std::string& out) {
  JsonReport report;
  for (const std::string& line : Lines(out)) {
    // With exceptions off, a line that does not parse gives a discarded value. That is not an
    // object, so the check below reports the line and the loop moves on to the next.
    json object = json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object()) << "not a JSON object on standard output: " << line;
    if (!object.is_object()) continue;
    (object.value("type", "") == "alert" ? report.alerts : report.files).push_back(object);
  }
  return report;
}

// Thresholds are keys in text form, so 3 is looked up as "3". A threshold the file does not list
// reads as null, which has size 0 and therefore counts as no alerts expected; a new threshold has
// to be added to the sample files first.
json ExpectedAlerts(const std::string& sample, int threshold) {
  return json::parse(ReadAll(SamplePath(sample, ".expected.json")))["alerts"]
                    [std::to_string(threshold)];
}

// The alerts of one file against the sample's expected ones.
void ExpectAlerts(const std::vector<json>& alerts, const json& expected, const std::string& file) {
  // Guards the indexing below. A fatal assertion leaves only this function, so the caller goes on
  // with its own checks.
  ASSERT_EQ(alerts.size(), expected.size());
  for (size_t i = 0; i < alerts.size(); ++i) {
    SCOPED_TRACE("alert " + std::to_string(i + 1) + ": " + alerts[i].dump());
    // These fields are compared by value with the sample's expected alerts. The file name depends
    // on where the samples lie, so it is compared with the path given to the program, and the
    // computer only has to be non-empty.
    for (const char* key : {"record", "time", "ip", "user", "count"}) {
      EXPECT_EQ(alerts[i].at(key), expected[i].at(key)) << key;
    }
    EXPECT_EQ(alerts[i].at("file"), file);
    EXPECT_NE(alerts[i].at("computer"), "");
  }
}

TEST_P(Replay, JsonGivesExactlyTheExpectedAlerts) {
  SKIP_WITHOUT_SAMPLES();
  const ReplayCase& c = GetParam();
  const std::string path = SamplePath(c.sample, ".evtx");
  Outcome outcome =
      Run(BFHOST_BINARY, {"replay", path, "--threshold", std::to_string(c.threshold), "--json"});
  const json expected = ExpectedAlerts(c.sample, c.threshold);
  // Alerts found is exit status 1 and none is 0, so a sample that expects no alerts also proves
  // that replay stays quiet.
  EXPECT_EQ(outcome.exitCode, expected.empty() ? 0 : 1) << outcome.err;
  const JsonReport report = ParseJsonLines(outcome.out);
  ExpectAlerts(report.alerts, expected, path);
  ASSERT_EQ(report.files.size(), 1u) << outcome.out;
  EXPECT_EQ(report.files[0]["file"], path);
  EXPECT_EQ(report.files[0]["status"], "replayed");
  EXPECT_EQ(report.files[0]["alerts"], expected.size());
}

INSTANTIATE_TEST_SUITE_P(Samples, Replay, testing::ValuesIn(ReplayCases()),
                         [](const testing::TestParamInfo<ReplayCase>& info) {
                           if (info.param.sample.empty()) return std::string("NoSamples");
                           return TestName(info.param.sample) + "_threshold" +
                                  std::to_string(info.param.threshold);
                         });

// One case per sample, as the threshold is left at its default; the empty name is again a
// placeholder for absent samples.
std::vector<std::string> SummaryCases() {
  std::vector<std::string> names = SampleNames();
  if (names.empty()) names.push_back("");
  return names;
}

class Summary : public ProcessTest, public testing::WithParamInterface<std::string> {};

// At the default threshold, against the decoded records.
TEST_P(Summary, CountsRecordsFailedLogonsSourcesAndAlerts) {
  SKIP_WITHOUT_SAMPLES();
  const std::string& sample = GetParam();
  // No threshold is passed, so comparing with the alerts under "5" also pins the program's default
  // to 5.
  Outcome outcome = Run(BFHOST_BINARY, {"replay", SamplePath(sample, ".evtx")});
  const json expected = json::parse(ReadAll(SamplePath(sample, ".expected.json")));
  EXPECT_EQ(outcome.exitCode, expected["alerts"]["5"].empty() ? 0 : 1) << outcome.err;
  std::set<std::string> sources;
  for (const json& record : JsonLines(SamplePath(sample, ".jsonl"))) {
    const json& s = record["strings"];
    // In a 4625 event, string 5 is the user that failed to log on and string 19 the source
    // address. The size check comes first so that both indexes exist. Requiring two characters
    // leaves out empty values and the "-" that Windows writes when it has none, so such records
    // add no source.
    if (record["event_id"] == 4625 && s.size() > 19 &&
        s[19].get<std::string>().size() >= 2 && s[5].get<std::string>().size() >= 2) {
      sources.insert(s[19].get<std::string>());
    }
  }
  const std::string& out = outcome.out;
  // Uses a non-fatal check, so one run lists all the missing pieces. The padding after each label
  // is part of the text looked for.
  auto has = [&](const std::string& text) {
    EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\n" << out;
  };
  // The newline at the end makes the number match as a whole: without it, an expected 12 would
  // also be found in 123.
  has("records:          " + std::to_string(expected["records"].get<int>()) + "\n");
  has("failed logons:    " + std::to_string(expected["event_4625"].get<int>()) + " (" +
      std::to_string(expected["event_4625_eligible"].get<int>()) +
      " with a source address and a user)\n");
  has("distinct sources: " + std::to_string(sources.size()) + "\n");
  has("alerts:           " + std::to_string(expected["alerts"]["5"].size()) + "\n");
  for (const json& alert : expected["alerts"]["5"]) {
    // The " at " after the number keeps record 16 from matching a line about record 161.
    has("  record " + std::to_string(alert["record"].get<uint64_t>()) + " at ");
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, Summary, testing::ValuesIn(SummaryCases()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("NoSamples")
                                                     : TestName(info.param);
                         });

// ---- winsim import, read back with winsim dump ----

// What the decoded sample and the emulated log both say of a record. The
// .jsonl comes from an XML rendering: line ends in values are normalised
// to LF (as XML parsers do) and GUID values are written in lower case,
// where the binary values and Windows' own rendering keep CR LF and upper
// case; those two differences are set aside.
struct Seen {
  uint64_t eventId;
  // Seconds since 1970 in UTC, so fractions of a second are not compared.
  int64_t time;
  std::vector<std::string> strings;
};

std::string Normalised(std::string text) {
  // Erases the CR and keeps the LF, then searches again until no pair is left.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters. Only a value that is a GUID
  // as a whole is lowered; one inside a longer text keeps its case on both sides.
  const bool guid = text.size() == 38 && text.front() == '{' && text.back() == '}';
  if (guid) std::transform(text.begin(), text.end(), text.begin(), ::tolower);
  return text;
}

// The event's values must be JSON strings: get throws for a null or a number.
Seen FromJsonl(const json& record) {
  Seen seen{record["event_id"].get<uint64_t>(), record["time"].get<int64_t>(), {}};
  for (const json& s : record["strings"]) seen.strings.push_back(Normalised(s.get<std::string>()));
  return seen;
}

// "NUMBER TIME EVENTID SOURCE [strings as JSON]"
Seen FromDump(const std::string& line) {
  std::istringstream words(line);
  std::string number, time, eventId;
  words >> number >> time >> eventId;
  // Cleared first because strptime sets only the fields its format names.
  std::tm tm{};
  strptime(time.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // timegm reads the fields as UTC, matching the Z in the text; mktime would shift the time by the
  // local zone of the machine running the test.
  Seen seen{std::stoull(eventId), static_cast<int64_t>(timegm(&tm)), {}};
  // The source name is not compared, so it is skipped by looking for the first " [". Adding 1
  // steps over the space, and the JSON list starts at the bracket.
  const size_t list = line.find(" [");
  const json strings = json::parse(line.substr(list + 1), nullptr, false);
  for (const json& s : strings) seen.strings.push_back(Normalised(s.get<std::string>()));
  return seen;
}

// The first `count` records of the sample, in order, are what the log holds.
void ExpectLogHolds(const std::vector<std::string>& dumped, const std::vector<json>& records,
                    size_t count) {
  // Checked before the loop, which indexes dumped up to count. The records may be more than count,
  // as for a file cut part way, but must not be fewer.
  ASSERT_EQ(dumped.size(), count);
  for (size_t i = 0; i < count; ++i) {
    const Seen want = FromJsonl(records[i]);
    const Seen got = FromDump(dumped[i]);
    // The position in the log and the record number stored in the sample can differ, so a failure
    // names both.
    SCOPED_TRACE("record " + std::to_string(i + 1) + " (EventRecordID " +
                 records[i]["record"].dump() + ")");
    EXPECT_EQ(got.eventId, want.eventId);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.strings, want.strings);
  }
}

class Import : public ProcessTest, public testing::WithParamInterface<const char*> {};

TEST_P(Import, DumpAgreesWithTheDecodedRecords) {
  SKIP_WITHOUT_SAMPLES();
  const std::string sample = GetParam();
  const std::string path = SamplePath(sample, ".evtx");
  const std::vector<json> records = JsonLines(SamplePath(sample, ".jsonl"));
  Outcome imported = Run(WINSIM_BINARY, {"import", path});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  // Compares the whole of standard output, so an extra line fails the test just as a wrong count
  // does.
  EXPECT_EQ(imported.out, std::to_string(records.size()) +
                              " records imported into the Security log from " + path + "\n");
  // A second process, so the records must have outlived the import that wrote them.
  Outcome dumped = Run(WINSIM_BINARY, {"dump"});
  ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
  ExpectLogHolds(Lines(dumped.out), records, records.size());
}

// The big one; null values, CR LF and GUIDs in values; a Security log saved
// filtered (renumbered binary headers).
INSTANTIATE_TEST_SUITE_P(Samples, Import,
                         testing::Values(kBigSample, "deepbluecli__password-spray",
                                         "e2m__ID4625-OpenSSH-bruteforce-non-existing-users",
                                         "eas__DE_RDP_Tunneling_4624",
                                         "e2m__ID4624-Anonymous-login-DonPapi"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return TestName(info.param);
                         });

// ---- Files that are not EVTX, or damaged part way ----

struct DamageCase {
  const char* name;
  uint64_t keptBytes;  // of the big sample; 0: a text file instead
  // 1606 means that records 1 to 1605 are kept and the 1606th cannot be read.
  size_t stoppedAt;    // 1-based record where reading stops
};

// An EVTX file is a header block of 4096 bytes followed by chunks of 65536 bytes; the cuts below
// are reckoned from these two sizes.
constexpr uint64_t kFileHeader = 4096;
constexpr uint64_t kChunk = 65536;

// 1000000 bytes less the header are 995904, which is 15 whole chunks (983040) and 12864 bytes of
// the 16th. The second case keeps 4096 + 20 * 65536 = 1314816 bytes, so no chunk is cut in two.
const DamageCase kDamageCases[] = {
    {"CutInsideChunk16", 1000000, 1606},
    {"CutAfterChunk20", kFileHeader + 20 * kChunk, 2141},  // only the chunk count tells
    {"NotEvtx", 0, 1},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damaged : public ProcessTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(Damaged, StopsWithOneLineKeepingTheRecordsBeforeTheDamage) {
  SKIP_WITHOUT_SAMPLES();
  const DamageCase& c = GetParam();
  const std::string path = folder + "/broken.evtx";
  {
    // The inner block closes the stream, so all bytes are on disk before winsim opens the file.
    std::ofstream out(path, std::ios::binary);
    if (c.keptBytes == 0) {
      out << "Event log of a web server, as text.\n";
    } else {
      const std::string whole = ReadAll(SamplePath(kBigSample, ".evtx"));
      // keptBytes must not exceed the size of the big sample, as write takes that many bytes from
      // the buffer without checking.
      out.write(whole.data(), static_cast<std::streamsize>(c.keptBytes));
    }
  }
  Outcome imported = Run(WINSIM_BINARY, {"import", path});
  EXPECT_EQ(imported.exitCode, 1);
  EXPECT_EQ(imported.out, "");
  // Counts newlines, so the message has to be a single, terminated line.
  EXPECT_EQ(std::count(imported.err.begin(), imported.err.end(), '\n'), 1) << imported.err;
  EXPECT_NE(imported.err.find(path + ": "), std::string::npos) << imported.err;
  EXPECT_NE(imported.err.find("reading stopped at record " + std::to_string(c.stoppedAt) + ";"),
            std::string::npos)
      << imported.err;
  // The search text stops at "record", so it fits both "1 record" and "1605 records", while the ";
  // " in front keeps a longer number from matching. For the text file the count looked for is 0.
  EXPECT_NE(imported.err.find("; " + std::to_string(c.stoppedAt - 1) + " record"),
            std::string::npos)
      << imported.err;
  if (c.keptBytes == 0) {
    EXPECT_NE(imported.err.find("not an EVTX file"), std::string::npos) << imported.err;
  }
  Outcome dumped = Run(WINSIM_BINARY, {"dump"});
  ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
  // Although import failed, the log must hold the records before the damage: 1605 for the first
  // cut, 2140 for the second, and none for the text file.
  ExpectLogHolds(Lines(dumped.out), JsonLines(SamplePath(kBigSample, ".jsonl")), c.stoppedAt - 1);
}

INSTANTIATE_TEST_SUITE_P(Files, Damaged, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- bfhost replay over many files at once ----

// Comma-separated values with RFC 4180 quoting, one row a vector.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  // Walks the text once with a single state, inside quotes or not. Inside quotes, commas and
  // newlines belong to the field. The line a,"b ""c"", d" gives two fields: a and b "c", d.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote inside a quoted field stands for one quote character, and the extra step
      // skips its second half. This test must come before the one for a single quote, which ends
      // the quoted part.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      // A row is stored only when its newline is reached, so text after the last newline is not
      // returned.
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
    } else {
      field.push_back(c);
    }
  }
  return rows;
}

// The CSV rows as the JSON objects they stand for (numbers as numbers).
JsonReport ParseCsv(const std::string& out) {
  JsonReport report;
  const std::vector<std::vector<std::string>> rows = CsvRows(out);
  EXPECT_FALSE(rows.empty());
  // A fatal assertion cannot be used in a function that returns a value, hence the check above and
  // this separate return before rows[0] is touched.
  if (rows.empty()) return report;
  const std::vector<std::string>& header = rows[0];
  // These columns are turned into numbers because ExpectAlerts compares JSON values, and the text
  // "5" is not equal to the number 5. A new numeric column has to be listed here too.
  const std::set<std::string> numbers = {"record", "time", "count", "records", "alerts"};
  for (size_t r = 1; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r].size(), header.size()) << "row " << r;
    json object;
    // Bounded by both lengths, so a row that is too short fails the check above without being read
    // past its end.
    for (size_t k = 0; k < header.size() && k < rows[r].size(); ++k) {
      const std::string& value = rows[r][k];
      // An empty cell stays an empty string, since stoll would throw on it. File rows and alert
      // rows share one header, so a column need not have a value in both.
      object[header[k]] = numbers.count(header[k]) && !value.empty()
                              ? json(std::stoll(value))
                              : json(value);
    }
    (object["type"] == "alert" ? report.alerts : report.files).push_back(object);
  }
  return report;
}

struct ManyCase {
  const char* name;
  const char* format;  // --json or --csv
  const char* jobs;
};

// One job and four jobs must give the same order, so the order of output may not depend on which
// file finishes first.
const ManyCase kManyCases[] = {
    {"JsonFourAtATime", "--json", "4"},
    {"JsonOneAtATime", "--json", "1"},
    {"CsvFourAtATime", "--csv", "4"},
};

class Many : public ProcessTest, public testing::WithParamInterface<ManyCase> {};

// The samples' folder: its files in name order, each with exactly its alerts.
TEST_P(Many, TheSamplesFolderGivesEverySampleItsAlertsInOrder) {
  SKIP_WITHOUT_SAMPLES();
  const ManyCase& c = GetParam();
  const int threshold = 3;
  Outcome outcome = Run(BFHOST_BINARY, {"replay", kSamples, "-j", c.jobs, c.format,
                                        "--threshold", std::to_string(threshold)});
  // One status stands for the whole run, and it is 1 as soon as some sample has alerts at
  // threshold 3.
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  const JsonReport report =
      std::string(c.format) == "--json" ? ParseJsonLines(outcome.out) : ParseCsv(outcome.out);
  const std::vector<std::string> names = SampleNames();
  ASSERT_EQ(report.files.size(), names.size()) << outcome.out;
  // Position of the next file's first alert in the report. With 2, 0 and 3 alerts expected, the
  // files take the ranges 0 to 2, 2 to 2 and 2 to 5, the end not included.
  size_t alertAt = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = std::string(kSamples) + "/" + names[i] + ".evtx";
    SCOPED_TRACE(path);
    EXPECT_EQ(report.files[i]["file"], path);
    EXPECT_EQ(report.files[i]["status"], "replayed");
    const json expected = ExpectedAlerts(names[i], threshold);
    // Without this the iterators below could pass the end of the alerts when too few were
    // reported.
    ASSERT_LE(alertAt + expected.size(), report.alerts.size());
    std::vector<json> alerts(report.alerts.begin() + static_cast<std::ptrdiff_t>(alertAt),
                             report.alerts.begin() +
                                 static_cast<std::ptrdiff_t>(alertAt + expected.size()));
    ExpectAlerts(alerts, expected, path);
    alertAt += expected.size();
  }
  // Catches alerts left over after the last file, which the slices above would not see.
  EXPECT_EQ(alertAt, report.alerts.size());
  // One status line per file, in the same order.
  const std::vector<std::string> status = Lines(outcome.err);
  // Standard error must hold these lines and nothing else, as the count has to match exactly.
  ASSERT_EQ(status.size(), names.size()) << outcome.err;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_NE(status[i].find(names[i] + ".evtx: replayed"), std::string::npos) << status[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Many, testing::ValuesIn(kManyCases),
                         [](const testing::TestParamInfo<ManyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ProcessTest, AFolderMeansItsLogsAndRecursiveAlsoThoseBelow) {
  SKIP_WITHOUT_SAMPLES();
  const std::string logs = folder + "/logs";
  fs::create_directories(logs + "/sub");
  fs::copy_file(SamplePath("omer__Security_short_selected", ".evtx"), logs + "/a.evtx");
  fs::copy_file(SamplePath("velocidex__Security", ".evtx"), logs + "/sub/b.evtx");
  // The upper-case extension still makes it a log, one that cannot be read, while notes.txt must
  // not be listed at all. The stream is a temporary, closed at the end of the statement, so the
  // text is written before the program runs.
  std::ofstream(logs + "/c.EVT") << "not a log\n";
  std::ofstream(logs + "/notes.txt") << "not a log either\n";
  struct FolderCase {
    std::vector<std::string> options;
    std::vector<std::string> files;
    int exitCode;
  };
  const FolderCase cases[] = {
      {{}, {logs + "/a.evtx", logs + "/c.EVT"}, 3},
      {{"-r"}, {logs + "/a.evtx", logs + "/c.EVT", logs + "/sub/b.evtx"}, 3},
      {{"--recursive", "--threshold", "3"}, {logs + "/a.evtx", logs + "/c.EVT", logs + "/sub/b.evtx"}, 3},
  };
  for (const FolderCase& c : cases) {
    std::vector<std::string> args{"replay", logs, "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Outcome outcome = Run(BFHOST_BINARY, args);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
    const JsonReport report = ParseJsonLines(outcome.out);
    // Fatal, because the checks below read entries 0 and 1 directly.
    ASSERT_EQ(report.files.size(), c.files.size()) << outcome.out;
    for (size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(report.files[i]["file"], c.files[i]);
    // Entry 0 is a.evtx and entry 1 is c.EVT in each of the three cases; the unreadable one sets
    // exit status 3 for the run.
    EXPECT_EQ(report.files[0]["status"], "replayed");
    EXPECT_EQ(report.files[1]["status"], "unreadable");
  }
}

// ---- bfhost replay of files it cannot read ----

struct ReplayDamage {
  const char* name;
  // Makes the file (or folder) at path from the big sample's bytes.
  void (*make)(const std::string& path, const std::string& big);
  // In the table, "damaged" goes with files whose records could be read up to some point, and
  // "unreadable" with paths that gave no record.
  const char* status;
  // Only a part of the message; it is looked for both in the JSON error and in the status line.
  const char* message;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The length is passed explicitly, so zero bytes within the log are written like others. The
  // temporary stream is closed when the statement ends.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The two cuts have the same sizes as in kDamageCases, so both programs must stop at the same
// records, 1606 and 2141. "Missing" creates nothing at the path on purpose.
const ReplayDamage kReplayDamage[] = {
    {"CutInsideAChunk", [](const std::string& p, const std::string& b) { WriteBytes(p, b.substr(0, 1000000)); },
     "damaged", "reading stopped at record 1606"},
    {"CutAtAChunkBoundary",
     [](const std::string& p, const std::string& b) { WriteBytes(p, b.substr(0, kFileHeader + 20 * kChunk)); },
     "damaged", "reading stopped at record 2141"},
    {"BadCrc",
     [](const std::string& p, const std::string& b) {
       std::string bytes = b;
       // Changes one byte 4000 bytes into the third chunk, at offset 4096 + 131072 + 4000 =
       // 139168. XOR with a non-zero value alters the byte whatever it was, so the stored checksum
       // no longer fits, and the two chunks before stay intact.
       bytes[kFileHeader + 2 * kChunk + 4000] ^= 0x55;
       WriteBytes(p, bytes);
     },
     "damaged", "CRC32"},
    {"NotEvtx", [](const std::string& p, const std::string&) { WriteBytes(p, "Event log of a web server, as text.\n"); },
     "unreadable", "not an EVTX file"},
    {"Empty", [](const std::string& p, const std::string&) { WriteBytes(p, ""); }, "unreadable", "reading stopped at record 1"},
    {"Missing", [](const std::string&, const std::string&) {}, "unreadable", "cannot open it"},
    {"AFolderWithoutLogs", [](const std::string& p, const std::string&) { fs::create_directories(p); },
     "unreadable", "a folder without .evtx or .evt files"},
};

void PrintTo(const ReplayDamage& c, std::ostream* os) { *os << c.name; }

class ReplayDamaged : public ProcessTest, public testing::WithParamInterface<ReplayDamage> {};

// Reported with exit status 3, and the file after it is replayed all the same.
TEST_P(ReplayDamaged, IsReportedAndTheOthersGoOn) {
  SKIP_WITHOUT_SAMPLES();
  const ReplayDamage& c = GetParam();
  const std::string path = folder + "/broken.evtx";
  const std::string big = SamplePath(kBigSample, ".evtx");
  c.make(path, ReadAll(big));
  // The broken path comes first, so the entry for the big sample proves that the run went on after
  // the failure.
  Outcome outcome = Run(BFHOST_BINARY, {"replay", path, big, "--json"});
  EXPECT_EQ(outcome.exitCode, 3) << outcome.err;
  const JsonReport report = ParseJsonLines(outcome.out);
  ASSERT_EQ(report.files.size(), 2u) << outcome.out;
  EXPECT_EQ(report.files[0]["file"], path);
  EXPECT_EQ(report.files[0]["status"], c.status);
  EXPECT_NE(report.files[0]["error"].get<std::string>().find(c.message), std::string::npos)
      << report.files[0].dump();
  EXPECT_EQ(report.files[1]["status"], "replayed");
  const json expected = ExpectedAlerts(kBigSample, 5);
  // The damaged file can have alerts of its own from the records before the damage, and their
  // number is not fixed here. The big sample's alerts come last: with 5 reported and 3 expected,
  // the comparison starts at index 2.
  const size_t before = report.alerts.size() - expected.size();
  ExpectAlerts(std::vector<json>(report.alerts.begin() + static_cast<std::ptrdiff_t>(before),
                                 report.alerts.end()),
               expected, big);
  const std::vector<std::string> status = Lines(outcome.err);
  ASSERT_EQ(status.size(), 2u) << outcome.err;
  EXPECT_NE(status[0].find(path + ": " + c.status), std::string::npos) << status[0];
  EXPECT_NE(status[0].find(c.message), std::string::npos) << status[0];
}

INSTANTIATE_TEST_SUITE_P(Files, ReplayDamaged, testing::ValuesIn(kReplayDamage),
                         [](const testing::TestParamInfo<ReplayDamage>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ProcessTest, AModuleThatCannotBeLoadedFailsEveryFileWithExitStatusFour) {
  SKIP_WITHOUT_SAMPLES();
  const std::string sample = SamplePath("omer__Security_short_selected", ".evtx");
  // The same file is given twice and must be reported twice, which shows that the failure is
  // recorded per file and that repeated paths are not merged.
  Outcome outcome = Run(BFHOST_BINARY, {"replay", "--module", folder + "/missing.so", "--json",
                                        sample, sample});
  EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
  const JsonReport report = ParseJsonLines(outcome.out);
  ASSERT_EQ(report.files.size(), 2u) << outcome.out;
  for (const json& file : report.files) {
    EXPECT_EQ(file["status"], "failed");
    EXPECT_NE(file["error"].get<std::string>().find("missing.so"), std::string::npos) << file;
  }
  EXPECT_TRUE(report.alerts.empty());
}

// ---- bfhost replay's options ----

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

class ReplayUsage : public ProcessTest, public testing::WithParamInterface<UsageCase> {};

// Needs no samples: x.evtx is not created, and status 2 instead of 3 shows that the options are
// refused before the file is looked at.
TEST_P(ReplayUsage, IsAnErrorWithExitStatusTwo) {
  std::vector<std::string> args{"replay"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  Outcome outcome = Run(BFHOST_BINARY, args);
  EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  // Standard output stays empty and the hint goes to standard error, so a script reading JSON or
  // CSV is not handed an error text.
  EXPECT_NE(outcome.err.find("--help shows the usage"), std::string::npos) << outcome.err;
}

const UsageCase kUsageCases[] = {
    {"NothingToReplay", {}},
    {"JsonAndCsv", {"x.evtx", "--json", "--csv"}},
    {"NoJobs", {"x.evtx", "-j", "0"}},
    {"JobsNotANumber", {"x.evtx", "--jobs", "all"}},
    {"ThresholdNotANumber", {"x.evtx", "--threshold", "many"}},
    {"UnknownOption", {"x.evtx", "--bogus"}},
};

INSTANTIATE_TEST_SUITE_P(Options, ReplayUsage, testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<UsageCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ProcessTest, ReplayHelpDocumentsTheOptionsAndExitCodes) {
  Outcome outcome = Run(BFHOST_BINARY, {"replay", "--help"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  for (const char* text : {"-j,--jobs", "-r,--recursive", "--json", "--csv", "--threshold",
                           "--module", "0  nothing found", "1  alerts found", "2  usage error",
                           "3  a file could not be read"}) {
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
  }
  EXPECT_EQ(outcome.out.find("--worker"), std::string::npos) << outcome.out;
}

// ---- Interrupting bfhost replay ----

class Interrupted : public ProcessTest, public testing::WithParamInterface<int> {};

// Stopped while a worker runs: the finished file is printed, no temporary
// folder stays. The first status line tells that the second worker runs.
TEST_P(Interrupted, RemovesEveryTemporaryFolderAndPrintsWhatWasFinished) {
  SKIP_WITHOUT_SAMPLES();
  const int signal = GetParam();
  // A temporary folder used by this run alone, so anything found in it at the end was left by this
  // process or its workers.
  const std::string temporary = folder + "/tmp";
  fs::create_directories(temporary);
  const std::string small = SamplePath("omer__Security_short_selected", ".evtx");
  const std::string big = SamplePath(kBigSample, ".evtx");
  // With one job the small file is finished first, and the six big ones give the signal time to
  // arrive while work is still going on.
  std::vector<std::string> args{BFHOST_BINARY, "replay", "-j", "1", "--json", small};
  for (int i = 0; i < 6; ++i) args.push_back(big);
  std::vector<char*> argv;
  // The pointers refer into the strings of args, so args must not change from here until the
  // process has been spawned; the same holds for environment and envp.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment{"TMPDIR=" + temporary};
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited TMPDIR is dropped, as two entries of the same name would leave open which one
    // the program reads. Searching backwards from position 0 is a test for the prefix.
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) environment.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  const std::string outPath = folder + "/stdout";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to a file, so only one pipe has to be emptied and the child cannot block
  // on output that nobody reads yet.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The test's own copy of the write end must be closed, or the loop that reads to the end of the
  // pipe would wait forever.
  close(errPipe[1]);
  ASSERT_EQ(spawned, 0);
  std::string err;
  char c = 0;
  // Reads one byte at a time to stop right after the first status line. The loop also ends if the
  // child exits early and the pipe closes.
  while (read(errPipe[0], &c, 1) == 1) {
    err.push_back(c);
    if (c == '\n') break;
  }
  // The child has not been waited for yet, so its process number is still its own even if it has
  // already ended.
  kill(pid, signal);
  char buffer[4096];
  // Empties the pipe before waitpid: a child blocked on a full pipe would not exit. The end is
  // reached only when no process holds the write end any more.
  for (ssize_t got; (got = read(errPipe[0], buffer, sizeof(buffer))) > 0;) {
    err.append(buffer, static_cast<size_t>(got));
  }
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The program has to catch the signal, clean up and exit by itself; a process killed by the
  // signal fails here.
  ASSERT_TRUE(WIFEXITED(status)) << err;
  // Follows the shell convention: 130 for SIGINT (2) and 143 for SIGTERM (15).
  EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << err;
  EXPECT_NE(err.find(small + ": replayed"), std::string::npos) << err;
  EXPECT_NE(err.find("stopped by"), std::string::npos) << err;
  const JsonReport report = ParseJsonLines(ReadAll(outPath));
  ASSERT_GE(report.files.size(), 1u);
  // args has 12 entries, 5 of them before the files, so 12 - 5 = 7 files were given. Fewer than 7
  // in the report proves that the signal cut the run short.
  EXPECT_LT(report.files.size(), args.size() - 5);
  EXPECT_EQ(report.files[0]["file"], small);
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(temporary)) {
    left.push_back(entry.path().filename().string());
  }
  // The message is evaluated only when the check fails, so front is not called on an empty list.
  EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

}  // namespace
