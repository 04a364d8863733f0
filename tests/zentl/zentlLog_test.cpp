// The log call as seen in the files it writes: the record layout, the
// levels, the module names and the size limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "tests/zentl/logFiles.h"
#include "zentl/public/zentl.h"

namespace {

namespace fs = std::filesystem;
using zentl_test::processLogFolder;
using zentl_test::readFile;
using zentl_test::splitRecords;

// The size test writes a message of exactly this many narrow characters and expects it whole in
// the file, while a message one character longer must leave no record.
constexpr size_t kLongestMessage = 2097150;

// The precise clock, as the log's own: time() reads a coarse clock on Linux
// that can still show the last second when a record already has the next.
std::string localTimeNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%d %H:%M:%S", &parts);
  return text;
}

// Gives the zero-padded form that the expected records use: 52 becomes "00052", and a number of
// more than five digits is printed in full.
std::string lineNumber(int line) {
  char text[16];
  std::snprintf(text, sizeof(text), "%05d", line);
  return text;
}

// SetUp only looks up the folder and deletes nothing itself, so the tests log under module names
// of their own. Sharing a name between tests could upset those that count records.
class ZentlLog : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = processLogFolder(); }
  std::string logOf(const std::string& module) const { return readFile(folder_ / (module + ".log")); }
  fs::path folder_;
};

TEST_F(ZentlLog, RecordCarriesTimeIdsAndCallerText) {
  std::string before = localTimeNow();
  // The record carries the line of the macro call, so __LINE__ has to be read on the same source
  // line. Splitting this line in two makes the expected number wrong.
  ZENTL_INFO("format", "user:[%s] count:[%d]", "alice", 7); const int infoLine = __LINE__;
  DWORD workerId = 0;
  int errorLine = 0;
  std::thread worker([&] {
    workerId = GetCurrentThreadId();
    ZENTL_ERROR("format", "from worker"); errorLine = __LINE__;
  });
  // The worker writes workerId and errorLine through references; join orders those writes before
  // the reads below.
  worker.join();
  std::string after = localTimeNow();

  std::vector<std::string> records = splitRecords(logOf("format"));
  ASSERT_EQ(records.size(), 2u);
  const std::string head = "^(\\d{8} \\d{2}:\\d{2}:\\d{2}) \\[P:" + std::to_string(getpid()) + "\\]";
  const std::string file = "File: tests/zentl/zentlLog_test\\.cpp, Line: ";
  std::regex info(head + "\\[T:" + std::to_string(GetCurrentThreadId()) + "\\]Level: INFO " + file +
                  lineNumber(infoLine) + ": user:\\[alice\\] count:\\[7\\] \n$");
  std::regex error(head + "\\[T:" + std::to_string(workerId) + "\\]Level: ERROR " + file +
                   lineNumber(errorLine) + ": from worker \n$");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(records[0], match, info)) << records[0];
  // Comparing as text works because the format has fixed width and runs from year to second, so
  // "09:59:59" sorts before "10:00:00". Both bounds are inclusive, since all three times may fall
  // in the same second.
  EXPECT_LE(before, match[1].str());
  EXPECT_GE(after, match[1].str());
  EXPECT_TRUE(std::regex_match(records[1], error)) << records[1];
  EXPECT_NE(workerId, GetCurrentThreadId());
}

TEST_F(ZentlLog, TextReachesTheFileAsUtf8) {
  ZENTL_INFO_W(W("text"), W("wide:[%s] n:[%d]"), W("Zo\u00EB \u4E2D\u6587"), 3);
  // The byte 0xFF cannot occur in UTF-8, so the record must show U+FFFD in its place and keep the
  // valid characters before it.
  ZENTL_INFO("text", "narrow:[%s]", "\u65E5\u5FD7 bad:\xFF");
  ZENTL_INFO("text", "two lines\n");
  std::vector<std::string> records = splitRecords(logOf("text"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_NE(records[0].find(": wide:[Zo\u00EB \u4E2D\u6587] n:[3] \n"), std::string::npos) << records[0];
  EXPECT_NE(records[1].find(": narrow:[\u65E5\u5FD7 bad:\uFFFD] \n"), std::string::npos) << records[1];
  // A newline from the caller is kept, and the record still adds its own space and newline, so the
  // text ends in "\n \n" and yet counts as one record.
  EXPECT_NE(records[2].find(": two lines\n \n"), std::string::npos) << records[2];
}

// Without a configuration file the threshold is INFO; unknown levels never log.
TEST_F(ZentlLog, LevelsAgainstDefaultThreshold) {
  struct Row {
    int level;
    bool written;
  };
  // 301 lies between two written levels and is still refused, so levels are matched exactly and
  // not by range.
  const Row rows[] = {{100, false}, {200, false}, {300, true}, {400, true}, {500, true},
                      {600, true},  {700, false}, {0, false},  {-300, false}, {301, false}};
  for (const Row& row : rows) {
    // The text says INFO in each row; only the level argument decides whether the record is
    // written, and the number in the text tells the rows apart.
    ZentlPrint("levels", row.level, "Level: INFO File: x, Line: %05d: level=%d;", 1, row.level);
  }
  std::string content = logOf("levels");
  for (const Row& row : rows) {
    std::string marker = ": level=" + std::to_string(row.level) + "; \n";
    EXPECT_EQ(content.find(marker) != std::string::npos, row.written) << row.level;
  }
}

// Names are cut at their last dot; no name falls back to the host
// executable's name, an empty result logs nothing.
TEST_F(ZentlLog, ModuleNamesChooseTheFile) {
  // Must equal the name of the test binary without its extension; renaming the binary breaks the
  // rows that expect the fallback.
  const std::string host = "test_zentl";
  struct Row {
    const char* module;  // nullptr: wide call with a null module
    bool wide;
    std::string file;    // empty: logs nothing
  };
  // Only the last dot counts: "x.y.z" loses ".z" and goes to x.y.log, while ".hidden" is cut at
  // its first character and leaves nothing. An empty name differs by call: the narrow one falls
  // back to the host, the wide one logs nothing.
  const Row rows[] = {
      {"a.b", false, "a"},       {"x.y.z", false, "x.y"},  {"", false, host},
      {nullptr, true, host},     {"w.ide", true, "w"},     {"", true, ""},
      {".hidden", false, ""},    {".", true, ""},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    const Row& row = rows[i];
    if (!row.wide) {
      ZentlPrint(row.module, ZENTL_LEVEL_INFO, "marker-%zu;", i);
      continue;
    }
    std::u16string module;
    for (const char* p = row.module; p != nullptr && *p; ++p) module.push_back(static_cast<char16_t>(*p));
    // The null row has to pass a real null pointer, because an empty wide string has a different
    // expected result.
    ZentlPrintW(row.module != nullptr ? module.c_str() : nullptr, ZENTL_LEVEL_INFO, W("marker-%d;"),
                static_cast<int>(i));
  }
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    std::string marker = "]marker-" + std::to_string(i) + "; \n";
    if (!rows[i].file.empty()) {
      EXPECT_NE(logOf(rows[i].file).find(marker), std::string::npos) << i;
      continue;
    }
    // A record that should not exist could have landed under any name, so each file in the folder
    // is searched and not just one.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      EXPECT_EQ(readFile(entry.path()).find(marker), std::string::npos) << i << " in " << entry.path();
    }
  }
}

// Concurrent first calls for a module configure it once: every record is in
// the file once, none is lost to a logger still without its appender.
TEST_F(ZentlLog, ConcurrentFirstCallsAttachOneAppender) {
  constexpr int kThreads = 8;
  std::promise<void> start;
  // Each thread waits on its own copy of the future, and set_value releases them together, so that
  // their first calls for "race" overlap. Without this gate an early thread could finish the
  // set-up before the others start.
  std::shared_future<void> started = start.get_future().share();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([started, i] {
      started.wait();
      ZentlPrint("race", ZENTL_LEVEL_INFO, "thread-%d", i);
    });
  }
  start.set_value();
  for (std::thread& thread : threads) thread.join();

  std::string content = logOf("race");
  EXPECT_EQ(splitRecords(content).size(), static_cast<size_t>(kThreads));
  for (int i = 0; i < kThreads; ++i) {
    std::string marker = "]thread-" + std::to_string(i) + " \n";
    size_t at = content.find(marker);
    ASSERT_NE(at, std::string::npos) << i;
    // The search resumes just past the first hit, so a second copy of the record, as two appenders
    // would write, is found here.
    EXPECT_EQ(content.find(marker, at + 1), std::string::npos) << i;
  }
}

TEST_F(ZentlLog, MessagesBeyondTheLimitAreDropped) {
  const std::string longest(kLongestMessage, 'a');
  ZentlPrint("long", ZENTL_LEVEL_INFO, "%s", longest.c_str());
  // One character over the limit: the record is dropped whole and not shortened, which is why only
  // two records are expected at the end.
  ZentlPrint("long", ZENTL_LEVEL_INFO, "%s", (longest + "b").c_str());
  ZentlPrint("long", ZENTL_LEVEL_INFO, "%s", std::string(3000000, 'c').c_str());
  ZentlPrintW(W("long"), ZENTL_LEVEL_INFO, W("%s"), std::u16string(3000000, u'd').c_str());
  // Shows that the module still logs after three dropped messages.
  ZentlPrint("long", ZENTL_LEVEL_INFO, "after");

  std::vector<std::string> records = splitRecords(logOf("long"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("]" + longest + " \n"), std::string::npos);
  EXPECT_NE(records[1].find("]after \n"), std::string::npos);
}

}  // namespace
