// The rules of "zentl.ini" for one module, and where the file is read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <ostream>
#include <string>

#include "tests/zentl/logFiles.h"
#include "zentl/public/hostProcess.h"
#include "zentl/public/logSettings.h"
#include "tests/support/caseName.h"

namespace {

namespace fs = std::filesystem;
using zentl::LogSettings;
using zentl::WideString;

constexpr int32_t kMiB = 1048576;
constexpr int32_t kDefaultSize = 100 * kMiB;

struct Case {
  const char* what;
  std::string content;
  LogSettings expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// The default arguments are the values a module has without any settings, so a row spells out just
// what its content changes.
LogSettings settings(int32_t level, int32_t maxFileSize = kDefaultSize, int32_t backups = 1) {
  LogSettings result;
  result.level = level;
  result.maxFileSize = maxFileSize;
  result.maxBackupIndex = backups;
  return result;
}

// All three fields are set from this test's own numbers, so the rows that expect it also check the
// library's defaults. It stands above kCases because objects of one file are initialised in order.
const LogSettings kDefaults = settings(300);

// Each row is applied to a fresh LogSettings. Later tokens win, so "level:debug level:info" ends
// at 300, and an unknown level puts 300 back instead of keeping debug's 200. Sizes are written in
// MiB and held in bytes: 20 becomes 20,971,520, 2047 becomes 2,146,435,072 and still fits, and
// 2048 would be 2,147,483,648, one above INT32_MAX, so it is clamped.
const Case kCases[] = {
    {"empty file", "", kDefaults},
    {"example line", "bruteForce=level:debug maxFileSize:20 maxBackupIndex:3", settings(200, 20 * kMiB, 3)},
    {"spaces around =", "bruteForce = level:warn", settings(400)},
    {"name is case-sensitive", "BruteForce=level:debug", kDefaults},
    {"name must match whole", "bruteForceX=level:debug\nbrute=level:debug", kDefaults},
    {"other modules ignored", "other=level:trace\nbruteForce=level:warn", settings(400)},
    {"every level word", "bruteForce=level:trace", settings(100)},
    {"fatal", "bruteForce=level:fatal", settings(600)},
    {"error", "bruteForce=level:error", settings(500)},
    {"info", "bruteForce=level:debug level:info", settings(300)},
    {"level words are lower case", "bruteForce=level:DEBUG", kDefaults},
    {"unknown level resets", "bruteForce=level:debug level:verbose", kDefaults},
    {"later line wins", "bruteForce=level:debug\nbruteForce=level:error", settings(500)},
    {"CR LF: level word keeps its CR", "bruteForce=level:debug\r\n", kDefaults},
    {"CR LF: number stops at CR", "bruteForce=level:debug maxFileSize:20\r\n", settings(200, 20 * kMiB)},
    {"CR LF: backups", "x=1\r\nbruteForce=maxBackupIndex:4\r\n", settings(300, kDefaultSize, 4)},
    {"CR alone does not end a line", "other=level:warn\rbruteForce=level:error", kDefaults},
    {"empty lines and separator runs", "\n\n  bruteForce== =level:trace  \n\n", settings(100)},
    {"tab is an ordinary character", "bruteForce\t=level:debug", kDefaults},
    {"name only", "bruteForce", kDefaults},
    {"section line", "[bruteForce]\n[bruteForce] level:debug", kDefaults},
    {"three pieces ignored", "bruteForce=maxFileSize:10:5", kDefaults},
    {"colon runs count as one", "bruteForce=maxFileSize::7 :level:warn:", settings(400, 7 * kMiB)},
    {"token without colon ignored", "bruteForce=verbose level:warn", settings(400)},
    {"unknown key ignored", "bruteForce=colour:red Level:debug level:warn", settings(400)},
    {"size zero", "bruteForce=maxFileSize:0 maxBackupIndex:0", settings(300, 0, 0)},
    {"number with sign", "bruteForce=maxFileSize:+3 maxBackupIndex:-2", settings(300, 3 * kMiB, -2)},
    {"number after white space", "bruteForce=maxFileSize:\t5 maxBackupIndex:\v6", settings(300, 5 * kMiB, 6)},
    {"number stops at other characters", "bruteForce=maxFileSize:12abc maxBackupIndex:3.9", settings(300, 12 * kMiB, 3)},
    {"not a number is zero", "bruteForce=maxFileSize:abc maxBackupIndex:0x10", settings(300, 0, 0)},
    {"negative size", "bruteForce=maxFileSize:-1", settings(300, -kMiB)},
    {"largest size that fits", "bruteForce=maxFileSize:2047", settings(300, 2047 * kMiB)},
    {"2048 MiB is clamped", "bruteForce=maxFileSize:2048", settings(300, INT32_MAX)},
    {"huge numbers are clamped", "bruteForce=maxFileSize:99999999999999999999 maxBackupIndex:99999999999",
     settings(300, INT32_MAX, zentl::kMaxBackupIndexBound)},
    {"largest backup count kept", "bruteForce=maxBackupIndex:1000", settings(300, kDefaultSize, 1000)},
    {"backup count above the bound is clamped", "bruteForce=maxBackupIndex:1001",
     settings(300, kDefaultSize, zentl::kMaxBackupIndexBound)},
    {"largest 32-bit backup count is clamped", "bruteForce=maxBackupIndex:2147483647",
     settings(300, kDefaultSize, zentl::kMaxBackupIndexBound)},
    {"huge negative numbers are clamped", "bruteForce=maxFileSize:-99999999999", settings(300, INT32_MIN)},
};

class LogSettingsRules : public ::testing::TestWithParam<Case> {};

// The settings start with their defaults and are changed in place, so a field the content does not
// name must come through untouched. Checking the fields one by one shows which of them is wrong.
TEST_P(LogSettingsRules, ApplyToTheModule) {
  const Case& c = GetParam();
  LogSettings actual;
  zentl::applyLogSettings(c.content, "bruteForce", actual);
  EXPECT_EQ(actual.level, c.expected.level) << c.what;
  EXPECT_EQ(actual.maxFileSize, c.expected.maxFileSize) << c.what;
  EXPECT_EQ(actual.maxBackupIndex, c.expected.maxBackupIndex) << c.what;
}

INSTANTIATE_TEST_SUITE_P(ZentlIni, LogSettingsRules, ::testing::ValuesIn(kCases),
                         testsupport::CaseName());

// The four bytes of the name are not valid UTF-8, so a match requires names to be compared without
// decoding.
TEST(LogSettingsRulesName, ComparedAsBytes) {
  const std::string gbkName = "\xC8\xD5\xD6\xBE";  // a Chinese name in code page 936
  LogSettings actual;
  zentl::applyLogSettings(gbkName + "=level:error\n", gbkName, actual);
  EXPECT_EQ(actual.level, 500);
  LogSettings unnamed;
  // Leading separators are skipped, so neither line has an empty first piece: an empty module name
  // matches nothing and the level stays at 300.
  zentl::applyLogSettings("=level:error\n level:error", "", unnamed);
  EXPECT_EQ(unnamed.level, 300);
}

// The path's bytes are taken as UTF-8, which gives the wide form that readLogSettingsFile takes
// and hostProcessPath is compared in.
WideString widePath(const fs::path& path) {
  std::string text = path.string();
  return zentl::toWide(text.data(), text.size(), zentl::kCodePageUtf8);
}

TEST(LogSettingsFile, ReadWholeOrNotAtAll) {
  zentl_test::TempDir dir;
  const fs::path file = dir.path() / "zentl.ini";
  // The applying line straddles the 1,024-byte read chunks.
  zentl_test::writeFile(file, std::string(1020, '#') + "\nbruteForce=level:warn maxBackupIndex:9\n");
  // The filler and its line feed take 1,021 bytes, so the first chunk ends after "bru". Level 400
  // and nine backups can come out only if the line is put together again across the chunks.
  LogSettings read = zentl::readLogSettingsFile(widePath(file), "bruteForce");
  EXPECT_EQ(read.level, 400);
  EXPECT_EQ(read.maxBackupIndex, 9);

  // A file that is not there is no error to the caller: the defaults come back.
  LogSettings missing = zentl::readLogSettingsFile(widePath(dir.path() / "absent.ini"), "bruteForce");
  EXPECT_EQ(missing.level, 300);
  EXPECT_EQ(missing.maxFileSize, kDefaultSize);

  // A folder opens but fails its first read.
  fs::create_directory(dir.path() / "folder.ini");
  // On Linux reading a folder gives an error, not an end of file, and that too must leave the
  // default level.
  LogSettings unreadable = zentl::readLogSettingsFile(widePath(dir.path() / "folder.ini"), "bruteForce");
  EXPECT_EQ(unreadable.level, 300);
}

TEST(HostProcessPath, SplitsTheExecutablePath) {
  // The link names the binary that is running, so the expected parts do not depend on the code
  // under test. The file name keeps any extension, and the directory has no slash at its end.
  fs::path exe = fs::read_symlink("/proc/self/exe");
  zentl::HostProcessPath host = zentl::hostProcessPath();
  EXPECT_EQ(host.fileName, widePath(exe.filename()));
  EXPECT_EQ(host.directory, widePath(exe.parent_path()));
}

}  // namespace
