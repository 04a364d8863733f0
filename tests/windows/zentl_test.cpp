// The diagnostic log on Windows: records in text mode (CR LF on disk) with
// backslashed source paths, wide entries with the C run time's own wide
// formats, and "zentl.ini" beside a host executable of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/windows/windowsSupport.h"
#include "zentl/public/logSettings.h"
#include "zentl/public/zentl.h"

namespace {

using wintest::ParseRecords;
using wintest::Record;

std::wstring ModuleLog(const wchar_t* module) {
  return wintest::ProcessAgentRoot() + L"\\log\\" + module + L".log";
}

TEST(DiagnosticLog, WritesCrLfRecordsWithTheCallersWindowsPath) {
  wintest::LogTail log(ModuleLog(L"zentlwin"));
  ZENTL_INFO("zentlwin", "first %s %d", "text", 42);
  ZENTL_ERROR("zentlwin", "second\n");
  ZENTL_INFO_W(W("zentlwin"), W("wide %s %lu"), W("text"), static_cast<DWORD>(7));

  const std::string bytes = log.Bytes();
  std::vector<Record> records = ParseRecords(bytes);
  ASSERT_EQ(records.size(), 3u) << bytes;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"INFO", "first text 42"}, {"ERROR", "second\r\n"}, {"INFO", "wide text 7"}};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].processId, GetCurrentProcessId());
    EXPECT_EQ(records[i].threadId, GetCurrentThreadId());
    EXPECT_EQ(records[i].file, "tests\\windows\\zentl_test.cpp");
    EXPECT_EQ(records[i].level, expected[i].first);
    EXPECT_EQ(records[i].message, expected[i].second);
  }
}

// Text beyond ASCII (a user name chosen by whoever fails to log on) is
// written as UTF-8, as the Linux build writes it, and the records after it
// are kept; an unpaired surrogate becomes U+FFFD.
TEST(DiagnosticLog, WritesTextBeyondAsciiAsUtf8) {
  wintest::LogTail log(ModuleLog(L"zentlutf8"));
  ZENTL_INFO("zentlutf8", "user:[%s]", "J\xC3\xB6rg \xE5\xBC\xA0\xE4\xBC\x9F \xF0\x9F\x98\x80");
  ZENTL_INFO_W(W("zentlutf8"), W("wide:[%s]"), W("a\xD800z"));
  ZENTL_INFO("zentlutf8", "after");
  std::vector<Record> records = ParseRecords(log.Bytes());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "user:[J\xC3\xB6rg \xE5\xBC\xA0\xE4\xBC\x9F \xF0\x9F\x98\x80]");
  EXPECT_EQ(records[1].message, "wide:[a\xEF\xBF\xBDz]");
  EXPECT_EQ(records[2].message, "after");
}

TEST(DiagnosticLog, LevelsBelowTheThresholdAndUnknownOnesWriteNothing) {
  wintest::LogTail log(ModuleLog(L"zentllevels"));
  ZentlPrint("zentllevels", ZENTL_LEVEL_DEBUG, "Level: DEBUG File: here, Line: %05d: hidden", 1);
  ZentlPrint("zentllevels", 700, "Level: ODD File: here, Line: %05d: hidden", 2);
  ZentlPrint("zentllevels", ZENTL_LEVEL_WARN, "Level: WARN File: here, Line: %05d: shown", 3);
  std::vector<Record> records = ParseRecords(log.Bytes());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "shown");
}

// Lines end at line feeds alone: a carriage return stays in the line's last
// token, so a level as the last token is not recognised, a number still is.
TEST(LogSettingsFile, ReadsAFileWithCrLfLineEnds) {
  struct Case {
    const char* content;
    int32_t level;
    int32_t maxFileSize;
    int32_t maxBackupIndex;
  };
  const std::vector<Case> cases = {
      {"bruteForce=level:debug\r\n", 300, 100 * 1048576, 1},
      {"bruteForce=level:debug maxFileSize:20\r\n", 200, 20 * 1048576, 1},
      {"other=level:error\r\nbruteForce = level:warn maxBackupIndex:3\r\n", 400, 100 * 1048576, 3},
      {"bruteForce=level:debug\r\nbruteForce=level:error maxBackupIndex:0\r\n", 500, 100 * 1048576,
       0},
  };
  wintest::TempFolder folder(L"zentl_ini");
  const std::wstring path = folder.Child(L"zentl.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(wintest::WriteBytes(path, c.content));
    zentl::LogSettings settings = zentl::readLogSettingsFile(path, "bruteForce");
    EXPECT_EQ(settings.level, c.level);
    EXPECT_EQ(settings.maxFileSize, c.maxFileSize);
    EXPECT_EQ(settings.maxBackupIndex, c.maxBackupIndex);
  }
  zentl::LogSettings missing = zentl::readLogSettingsFile(folder.Child(L"none.ini"), "bruteForce");
  EXPECT_EQ(missing.level, 300);
}

// A host of the test's own: the probe program copied as agent.exe into a
// fresh folder with a zentl.ini beside it, run without "AGENT_ROOT_DIR".
class HostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring probe = wintest::ProgramFolder() + L"\\windows_log_probe.exe";
    ASSERT_TRUE(CopyFileW(probe.c_str(), host.c_str(), FALSE)) << GetLastError();
  }

  // One "log" step of the probe: the text is logged as it is, so it
  // carries a call-site prefix of its own.
  static std::wstring LogStep(const wchar_t* module, int level, const wchar_t* word,
                              const wchar_t* message) {
    return std::wstring(L"log \"") + module + L"\" " + std::to_wstring(level) + L" \"Level: " +
           word + L" File: probe, Line: 00001: " + message + L"\" ";
  }

  wintest::TempFolder folder{L"zentl_host"};
  std::wstring host = folder.Child(L"agent.exe");
};

TEST_F(HostProgram, ReadsZentlIniBesideTheExecutableAndLogsThere) {
  ASSERT_TRUE(wintest::WriteBytes(folder.Child(L"zentl.ini"),
                                  "bruteForce=level:error maxBackupIndex:2\r\n"));
  ASSERT_EQ(wintest::RunProgram(host, LogStep(L"bruteForce", 300, L"INFO", L"quiet") +
                                          LogStep(L"bruteForce", 500, L"ERROR", L"loud")),
            0);
  std::vector<Record> records = ParseRecords(wintest::ReadBytes(folder.Child(L"bruteForce.log")));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "ERROR");
  EXPECT_EQ(records[0].message, "loud");
}

// The library's smallest size (204,800 bytes) and one backup: the file rolls
// over into bruteForce.log.1, through the same UTF-8 conversion.
TEST_F(HostProgram, RollsOverIntoOneNumberedCopy) {
  ASSERT_TRUE(wintest::WriteBytes(folder.Child(L"zentl.ini"),
                                  "bruteForce=maxFileSize:0 maxBackupIndex:0\r\n"));
  ASSERT_EQ(wintest::RunProgram(host, L"repeat bruteForce 1000 500"), 0);
  const std::string current = wintest::ReadBytes(folder.Child(L"bruteForce.log"));
  const std::string copy = wintest::ReadBytes(folder.Child(L"bruteForce.log.1"));
  constexpr size_t kLibraryMinimum = 204800;
  EXPECT_GE(copy.size(), kLibraryMinimum);
  EXPECT_LT(copy.size(), kLibraryMinimum + 1024);
  EXPECT_TRUE(wintest::ReadBytes(folder.Child(L"bruteForce.log.2")).empty());
  EXPECT_NE(current.find("n=000999 "), std::string::npos);
  EXPECT_EQ(current.substr(current.size() - 3), " \r\n");
}

// An empty module name logs under the host's name without its extension.
TEST_F(HostProgram, AnEmptyModuleNameLogsUnderTheHostsName) {
  ASSERT_EQ(wintest::RunProgram(host, LogStep(L"", 300, L"INFO", L"unnamed")), 0);
  std::vector<Record> records = ParseRecords(wintest::ReadBytes(folder.Child(L"agent.log")));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "unnamed");
}

}  // namespace
