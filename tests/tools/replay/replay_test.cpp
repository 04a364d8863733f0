// bfhost replay and winsim import as processes, over public Windows Security
// log samples whose decoded records (.jsonl) and expected alerts
// (.expected.json) sit beside each .evtx file.
#include <fcntl.h>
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

// The program has to declare this itself. Run passes it on, so the children see the variables set
// in SetUp.
extern char** environ;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const char kSamples[] = EVTX_SAMPLES_DIR;
// The record numbers in kDamageCases belong to this sample; naming another one here means working
// them out again.
const char kBigSample[] = "deepbluecli__smb-password-guessing-security";

// A file that cannot be opened reads as an empty string. Lines then gives no lines, while
// json::parse throws on it.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A line end closes a line and does not open another: "a\nb\n" and "a\nb" both give two lines.
// Tests compare the number of lines with the number of records, so this matters.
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
  std::error_code ec;
  // This runs while gtest registers the tests, before any test could skip. With ec a missing
  // folder gives no names instead of an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(kSamples, ec)) {
    const fs::path path = entry.path();
    if (path.extension() != ".evtx") continue;
    const std::string name = path.stem().string();
    if (fs::exists(SamplePath(name, ".expected.json"))) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each line must be a whole JSON value; an empty or broken one makes parse throw and fails the
// test that reads it.
std::vector<json> JsonLines(const std::string& path) {
  std::vector<json> records;
  for (const std::string& line : Lines(ReadAll(path))) records.push_back(json::parse(line));
  return records;
}

// gtest takes letters, digits and underscores in test names, while sample names also have hyphens:
// "password-spray" becomes "password_spray".
std::string TestName(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the helper and the test would go on.
#define SKIP_WITHOUT_SAMPLES()                                                      \
  do {                                                                              \
    if (!SamplesPresent()) {                                                        \
      GTEST_SKIP() << "the .evtx samples are not there (" << kSamples                \
                   << "): nothing to replay";                                       \
    }                                                                               \
  } while (false)

// exitCode stays -1 when the program could not be started.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A folder of its own for each test; winsim works on its emulated system.
class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "replay-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Assigned after mkdtemp has succeeded. gtest calls TearDown even when SetUp fails, and then
    // an empty path makes remove_all remove nothing.
    folder = pattern;
    fs::create_directories(folder + "/winsim");
    fs::create_directories(folder + "/agent/log");
    // Children inherit these, so the programs one test runs in turn share a state: what import
    // writes, a later dump reads back. The 1 overwrites the previous test's values.
    setenv("WINSIM_ROOT", (folder + "/winsim").c_str(), 1);
    setenv("AGENT_ROOT_DIR", (folder + "/agent").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Runs the program to its end and returns its exit code and both outputs. A further call in the
  // same test overwrites the two output files, so the texts are copied into the Outcome.
  Outcome Run(const std::string& program, std::vector<std::string> args) {
    const std::string outPath = folder + "/stdout";
    const std::string errPath = folder + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Files rather than pipes: nobody reads while waitpid blocks, and a child that filled a pipe
    // would never end.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), program);
    // The pointers lead into the strings of args, so args must not change between here and the
    // spawn, and the program's path has to be inserted before.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      return outcome;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal gives 128 plus its number, so a crash with signal 11 reads as 139 and not as an
    // ordinary failure with 1.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = ReadAll(outPath);
    outcome.err = ReadAll(errPath);
    return outcome;
  }

  std::string folder;
};

// ---- bfhost replay gives the expected alerts of every sample ----

struct ReplayCase {
  std::string sample;  // empty when the samples are absent
  int threshold;
};

// Two cases for each sample, so three samples give six. Without samples one placeholder remains,
// and the run reports a skipped test instead of none.
std::vector<ReplayCase> ReplayCases() {
  std::vector<ReplayCase> cases;
  for (const std::string& name : SampleNames()) {
    for (int threshold : {5, 3}) cases.push_back({name, threshold});
  }
  if (cases.empty()) cases.push_back({"", 5});
  return cases;
}

void PrintTo(const ReplayCase& c, std::ostream* os) {
  *os << c.sample << " at threshold " << c.threshold;
}

// ProcessTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class Replay : public ProcessTest, public testing::WithParamInterface<ReplayCase> {};

TEST_P(Replay, JsonGivesExactlyTheExpectedAlerts) {
  SKIP_WITHOUT_SAMPLES();
  const ReplayCase& c = GetParam();
  Outcome outcome = Run(BFHOST_BINARY, {"replay", SamplePath(c.sample, ".evtx"), "--threshold",
                                        std::to_string(c.threshold), "--json"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // The expected alerts are grouped by threshold, with the number as a string key: threshold 3
  // reads ["alerts"]["3"].
  const json expected =
      json::parse(ReadAll(SamplePath(c.sample, ".expected.json")))["alerts"]
                 [std::to_string(c.threshold)];
  std::vector<json> alerts;
  for (const std::string& line : Lines(outcome.out)) {
    // The last argument turns exceptions off: a line that is not JSON gives a discarded value,
    // which is no object, so the assertion can show the line.
    json alert = json::parse(line, nullptr, false);
    ASSERT_TRUE(alert.is_object()) << "not a JSON alert on standard output: " << line;
    alerts.push_back(alert);
  }
  // Must end the test on a difference, since the loop indexes both lists with the same i.
  ASSERT_EQ(alerts.size(), expected.size()) << outcome.out;
  for (size_t i = 0; i < alerts.size(); ++i) {
    SCOPED_TRACE("alert " + std::to_string(i + 1) + ": " + alerts[i].dump());
    // at() throws for a missing key, so an alert that lacks one of these four fails the test.
    for (const char* key : {"record", "time", "ip", "user"}) {
      EXPECT_EQ(alerts[i].at(key), expected[i].at(key)) << key;
    }
    // The count is compared where the alert carries one; the expected entry must then have it too,
    // because [] on a const json may not be used with an absent key.
    if (alerts[i].contains("count")) {
      EXPECT_EQ(alerts[i]["count"], expected[i]["count"]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, Replay, testing::ValuesIn(ReplayCases()),
                         [](const testing::TestParamInfo<ReplayCase>& info) {
                           // The threshold is part of the name because each sample occurs twice
                           // and gtest needs distinct names.
                           if (info.param.sample.empty()) return std::string("NoSamples");
                           return TestName(info.param.sample) + "_threshold" +
                                  std::to_string(info.param.threshold);
                         });

// The empty name stands for absent samples, so that one skipped test remains.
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
  // No --threshold is passed, and the results are compared with the alerts expected for 5.
  Outcome outcome = Run(BFHOST_BINARY, {"replay", SamplePath(sample, ".evtx")});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const json expected = json::parse(ReadAll(SamplePath(sample, ".expected.json")));
  std::set<std::string> sources;
  for (const json& record : JsonLines(SamplePath(sample, ".jsonl"))) {
    const json& s = record["strings"];
    // The size test comes first, as index 19 needs at least 20 strings. Requiring two characters
    // leaves out both an empty value and the "-" that Windows writes for an absent one. The set
    // then counts a repeated source once.
    if (record["event_id"] == 4625 && s.size() > 19 &&
        s[19].get<std::string>().size() >= 2 && s[5].get<std::string>().size() >= 2) {
      sources.insert(s[19].get<std::string>());
    }
  }
  const std::string& out = outcome.out;
  // Uses EXPECT, so one run reports all the missing lines and not just the first.
  auto has = [&](const std::string& text) {
    EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\n" << out;
  };
  // The line end belongs to the text searched for: without it, an expected 12 would also be found
  // in 123.
  has("records:          " + std::to_string(expected["records"].get<int>()) + "\n");
  has("failed logons:    " + std::to_string(expected["event_4625"].get<int>()) + " (" +
      std::to_string(expected["event_4625_eligible"].get<int>()) +
      " with a source address and a user)\n");
  has("distinct sources: " + std::to_string(sources.size()) + "\n");
  has("alerts:           " + std::to_string(expected["alerts"]["5"].size()) + "\n");
  for (const json& alert : expected["alerts"]["5"]) {
    // The " at " after the number does the same here: record 12 does not match a line for record
    // 123.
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
  // Seconds since 1970 in UTC; FromDump computes the same from the printed time.
  int64_t time;
  std::vector<std::string> strings;
};

std::string Normalised(std::string text) {
  // Removes the CR and searches again from the start, so "a\r\r\nb" first becomes "a\r\nb" and
  // then "a\nb". A CR with no LF after it stays.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  // 38 is the 36 characters of a GUID with its hyphens, plus two braces. Only the shape is
  // checked; as both sides of a comparison pass through here, lowering another text of this shape
  // treats them alike.
  const bool guid = text.size() == 38 && text.front() == '{' && text.back() == '}';
  if (guid) std::transform(text.begin(), text.end(), text.begin(), ::tolower);
  return text;
}

Seen FromJsonl(const json& record) {
  Seen seen{record["event_id"].get<uint64_t>(), record["time"].get<int64_t>(), {}};
  for (const json& s : record["strings"]) seen.strings.push_back(Normalised(s.get<std::string>()));
  return seen;
}

// "NUMBER TIME EVENTID SOURCE [strings as JSON]"
Seen FromDump(const std::string& line) {
  // The first three words are read as words, but the source is not, since it may contain spaces.
  // The strings are found by the first " [" instead, which therefore must not occur within the
  // source.
  std::istringstream words(line);
  std::string number, time, eventId;
  words >> number >> time >> eventId;
  // Zeroed first, because strptime fills in just the fields its format names. timegm then reads
  // them as UTC, where mktime would apply the local time zone: 1970-01-02T00:00:00Z gives 86400.
  std::tm tm{};
  strptime(time.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  Seen seen{std::stoull(eventId), static_cast<int64_t>(timegm(&tm)), {}};
  const size_t list = line.find(" [");
  // Skips the space but keeps the bracket, so the rest of the line parses as a JSON array.
  const json strings = json::parse(line.substr(list + 1), nullptr, false);
  for (const json& s : strings) seen.strings.push_back(Normalised(s.get<std::string>()));
  return seen;
}

// The first `count` records of the sample, in order, are what the log holds.
void ExpectLogHolds(const std::vector<std::string>& dumped, const std::vector<json>& records,
                    size_t count) {
  // Checked first, as the loop indexes dumped up to count. records may be longer, as in the
  // damaged cases, but must hold at least count entries.
  ASSERT_EQ(dumped.size(), count);
  for (size_t i = 0; i < count; ++i) {
    const Seen want = FromJsonl(records[i]);
    const Seen got = FromDump(dumped[i]);
    SCOPED_TRACE("record " + std::to_string(i + 1) + " (EventRecordID " +
                 records[i]["record"].dump() + ")");
    EXPECT_EQ(got.eventId, want.eventId);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.strings, want.strings);
  }
}

// Each parameter names a sample that needs both its .evtx and its .jsonl file; the expected alerts
// are not used.
class Import : public ProcessTest, public testing::WithParamInterface<const char*> {};

TEST_P(Import, DumpAgreesWithTheDecodedRecords) {
  SKIP_WITHOUT_SAMPLES();
  const std::string sample = GetParam();
  const std::string path = SamplePath(sample, ".evtx");
  const std::vector<json> records = JsonLines(SamplePath(sample, ".jsonl"));
  Outcome imported = Run(WINSIM_BINARY, {"import", path});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(imported.out, std::to_string(records.size()) +
                              " records imported into the Security log from " + path + "\n");
  // A second process, so the records must have reached the log on disk and not just the memory of
  // the import.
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
  size_t stoppedAt;    // 1-based record where reading stops
};

constexpr uint64_t kFileHeader = 4096;
constexpr uint64_t kChunk = 65536;

// 1000000 bytes less the header of 4096 are 15 whole chunks and 12864 bytes of the sixteenth. The
// second case keeps 4096 + 20 * 65536 = 1314816 bytes and so ends exactly between two chunks. The
// records kept, 1605 and 2140, both come to 107 a chunk.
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
    // The inner block closes the stream, which writes out its buffer, before winsim opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    if (c.keptBytes == 0) {
      out << "Event log of a web server, as text.\n";
    } else {
      const std::string whole = ReadAll(SamplePath(kBigSample, ".evtx"));
      // Takes the first keptBytes of the sample, which must be at least that long.
      out.write(whole.data(), static_cast<std::streamsize>(c.keptBytes));
    }
  }
  Outcome imported = Run(WINSIM_BINARY, {"import", path});
  EXPECT_EQ(imported.exitCode, 1);
  EXPECT_EQ(imported.out, "");
  EXPECT_EQ(std::count(imported.err.begin(), imported.err.end(), '\n'), 1) << imported.err;
  EXPECT_NE(imported.err.find(path + ": "), std::string::npos) << imported.err;
  // The semicolon ends the number, so 1606 is not found in 16060.
  EXPECT_NE(imported.err.find("reading stopped at record " + std::to_string(c.stoppedAt) + ";"),
            std::string::npos)
      << imported.err;
  // Stops before the plural s, so both "1 record" and "1605 records" would match.
  EXPECT_NE(imported.err.find("; " + std::to_string(c.stoppedAt - 1) + " record"),
            std::string::npos)
      << imported.err;
  if (c.keptBytes == 0) {
    EXPECT_NE(imported.err.find("not an EVTX file"), std::string::npos) << imported.err;
  }
  // The failed import must leave a readable log holding exactly the records before the damage; for
  // the text file, which stops at record 1, that is an empty one.
  Outcome dumped = Run(WINSIM_BINARY, {"dump"});
  ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
  ExpectLogHolds(Lines(dumped.out), JsonLines(SamplePath(kBigSample, ".jsonl")), c.stoppedAt - 1);
}

INSTANTIATE_TEST_SUITE_P(Files, Damaged, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
