/*
 * Gives the policy tests a temporary agent root, reads the plug-in's log back as parsed records
 * and builds policy messages from the innermost level outwards. The first AgentRoot() call creates
 * the folders and sets both environment variables, so it has to come before anything logs; the log
 * and policy paths are derived through it. LogCursor notes the log's size, and Records() later
 * parses what was appended after that point. Root and log outlive a single test, which is why
 * PolicyTest::SetUp deletes the stored policy and sets known values.
 */
#include "tests/abnormal_access/bruteForceDetect/src/policyFixture.h"
#include "tests/support/testFiles.h"
#include "tests/support/testFolders.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>

namespace fs = std::filesystem;

namespace {

using testsupport::ReadAll;

std::string LogPath() { return AgentRoot() + "/log/bruteForce.log"; }

// A record: "YYYYMMDD HH:MM:SS [P:n][T:n]Level: W File: F, Line: NNNNN: text \n".
const std::regex& RecordStart() {
  // Group 2 is the level and group 3 the file. Group 1 ties a header to the start of a line, so
  // similar text in the middle of a message starts no new record.
  static const std::regex pattern(
      R"((^|\n)\d{8} \d{2}:\d{2}:\d{2} \[P:\d+\]\[T:\d+\]Level: (\w+) File: ([^,]+), Line: \d{5}: )");
  return pattern;
}

std::string WithoutRecordEnd(std::string text) {
  // Takes off one ending at most: "a\n \n" becomes "a\n", so line breaks belonging to the message
  // stay.
  for (const char* end : {" \r\n", " \n"}) {
    size_t length = std::strlen(end);
    if (text.size() >= length && text.compare(text.size() - length, length, end) == 0) {
      return text.substr(0, text.size() - length);
    }
  }
  return text;
}

}  // namespace

namespace {

// Removed with everything in it when the process ends.
struct TemporaryRoot {
  TemporaryRoot() {
    path = testsupport::MakeTempFolder("bf-policy-");
    // On failure the environment stays as it was and the path stays empty, which PolicyTest::SetUp
    // asserts against.
    if (path.empty()) return;
    fs::create_directories(path + "/log");
    fs::create_directories(path + "/policy/threat");
    fs::create_directories(path + "/winsim");
    setenv("AGENT_ROOT_DIR", path.c_str(), 1);
    setenv("WINSIM_ROOT", (path + "/winsim").c_str(), 1);
  }
  ~TemporaryRoot() {
    testsupport::RemoveTempFolder(path);
  }
  std::string path;
};

}  // namespace

const std::string& AgentRoot() {
  // Built by the first call and destroyed at process exit, which removes the folder.
  static const TemporaryRoot root;
  return root.path;
}

std::string StoredPolicyPath() { return AgentRoot() + "/policy/threat/threat"; }

void PrintTo(const LogRecord& record, std::ostream* out) {
  *out << record.level << " " << record.file << ": " << testing::PrintToString(record.message);
}

LogCursor::LogCursor() : offset(ReadAll(LogPath()).size()) {}

std::vector<LogRecord> LogCursor::Records() const {
  // The log may grow but not shrink after construction: substr throws once offset lies past the
  // end.
  std::string text = ReadAll(LogPath()).substr(offset);
  std::vector<LogRecord> records;
  // The matches hold iterators into text, so text must stay alive and unchanged while they are
  // used.
  std::vector<std::smatch> starts;
  for (std::sregex_iterator it(text.begin(), text.end(), RecordStart()), end; it != end; ++it) {
    starts.push_back(*it);
  }
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t begin = static_cast<size_t>(starts[i].position(0) + starts[i].length(0));
    // The next match starts with the line break that ends this record, hence the + 1. With a
    // 60-character header and "ok \n", begin is 60, the next match is at 63 and finish is 64, so
    // the ending is there to be stripped.
    size_t finish = i + 1 < starts.size() ? static_cast<size_t>(starts[i + 1].position(0)) + 1
                                          : text.size();
    records.push_back({starts[i][2].str(), starts[i][3].str(),
                       WithoutRecordEnd(text.substr(begin, finish - begin))});
  }
  return records;
}

testing::Matcher<LogRecord> Record(const std::string& level,
                                   testing::Matcher<std::string> message) {
  using testing::AllOf;
  using testing::Eq;
  using testing::Field;
  return AllOf(Field(&LogRecord::level, Eq(level)), Field(&LogRecord::file, Eq(kSourceFile)),
               Field(&LogRecord::message, message));
}

testing::Matcher<std::string> TypeErrorIn(const std::string& prefix) {
  // The whole text has to match, and the prefix is inserted unescaped, so it is itself read as a
  // regular expression.
  return testing::MatchesRegex(prefix + R"(\[\[json\.exception\.type_error\.[0-9]+\] .*\])");
}

json Level4(json isOpen, json number) {
  return {{"violence_crack", {{"is_open", std::move(isOpen)}, {"number", std::move(number)}}}};
}

json Level3(const json& level4) {
  // A braced list made of string-keyed pairs turns into an object; json::array keeps the outer
  // list an array.
  return {{"inbreakConfs", json::array({{{"policy", level4.dump()}}})}};
}

json Level2(const json& level3) { return {{"type", "threat"}, {"value", level3.dump()}}; }

std::string MessageContent(const json& level2) { return json::array({level2.dump()}).dump(); }

std::string PolicyMessage(bool isOpen, const std::string& number) {
  // Each dump escapes the quotes of the levels inside it: a quote of level 4 ends up behind 1,
  // then 3, then 7 backslashes.
  return MessageContent(Level2(Level3(Level4(isOpen, number))));
}

void PolicyTest::SetUp() {
  ASSERT_FALSE(AgentRoot().empty());
  std::error_code ignored;
  fs::remove_all(StoredPolicyPath(), ignored);
  SetSettings(kDefaultIsOpen, kDefaultThreshold);
}

void PolicyTest::SetSettings(bool isOpen, int32_t threshold) {
  plugin.SetPolicy(isOpen, threshold);
}

// try_lock also proves that no failure path left the mutex held.
bool PolicyTest::IsOpen() {
  PolicySnapshot policy{};
  // EXPECT rather than ASSERT, which would need a function returning void.
  EXPECT_TRUE(plugin.TryCopyPolicy(policy)) << "policyMutex left locked";
  return policy.isOpen;
}

int32_t PolicyTest::Threshold() {
  PolicySnapshot policy{};
  EXPECT_TRUE(plugin.TryCopyPolicy(policy)) << "policyMutex left locked";
  return policy.threshold;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes can be read back
  // right after the call.
  std::ofstream(path, std::ios::binary) << bytes;
}
