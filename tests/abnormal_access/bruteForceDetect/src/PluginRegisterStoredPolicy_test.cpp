// LoadStoredPolicy and ReadWholeFile: the stored policy file under
// $AGENT_ROOT_DIR/policy/threat/threat, every row of its failure table.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

#include "tests/abnormal_access/bruteForceDetect/src/policyFixture.h"

namespace fs = std::filesystem;

// Memory running out, on request: while a test asks, this program's
// operator new refuses large requests (the file reader's 1024-byte piece)
// on the asking thread only.
namespace {
thread_local bool refuseLargeAllocations = false;
constexpr std::size_t kLargeAllocation = 1024;

struct RefuseLargeAllocations {
  RefuseLargeAllocations() { refuseLargeAllocations = true; }
  ~RefuseLargeAllocations() { refuseLargeAllocations = false; }
};
}  // namespace

// GCC's optimiser sees the replaced new hand out malloc's blocks and takes
// the matching free in delete for a mismatch; the pair is the replacement.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (refuseLargeAllocations && size >= kLargeAllocation) throw std::bad_alloc();
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Eq;

std::string StoredDocument(bool isOpen, const std::string& number) {
  return Level2(Level3(Level4(isOpen, number))).dump();
}

testing::Matcher<LogRecord> DirectoryLine() {
  return Record("INFO", Eq("last policy dir path:[" + AgentRoot() + "/policy/threat]"));
}

enum class Stored { kFile, kNone, kDirectory };

struct StoredCase {
  const char* behaviour;
  Stored stored;
  std::string content;
  std::vector<testing::Matcher<LogRecord>> records;  // after the directory line
  bool isOpen;
  int32_t threshold;
};

std::vector<StoredCase> StoredCases() {
  const std::string policyLine = R"(bruteforce policy:[{"is_open":false,"number":"8"}])";
  std::string large = Level2(Level3(Level4(false, "8"))).dump();
  large.insert(1, "\"padding\":\"" + std::string(5000, 'x') + "\",");
  return {
      {"a valid document", Stored::kFile, StoredDocument(false, "8"),
       {Record("INFO", Eq(policyLine))}, false, 8},
      {"a leading byte-order mark", Stored::kFile, "\xEF\xBB\xBF" + StoredDocument(false, "8"),
       {Record("INFO", Eq(policyLine))}, false, 8},
      {"a file of several 1024-byte pieces", Stored::kFile, large,
       {Record("INFO", Eq(policyLine))}, false, 8},
      {"no file", Stored::kNone, "", {}, kDefaultIsOpen, kDefaultThreshold},
      {"an empty file", Stored::kFile, "", {}, kDefaultIsOpen, kDefaultThreshold},
      {"unreadable: a directory in its place", Stored::kDirectory, "", {}, kDefaultIsOpen,
       kDefaultThreshold},
      {"not JSON", Stored::kFile, "{\"type\":", {}, kDefaultIsOpen, kDefaultThreshold},
      {"a comment is not JSON", Stored::kFile, "// last\n" + StoredDocument(false, "8"), {},
       kDefaultIsOpen, kDefaultThreshold},
      {"type not threat", Stored::kFile, json({{"type", "virus"}, {"value", "{}"}}).dump(),
       {Record("ERROR", Eq("not support policy type!"))}, kDefaultIsOpen, kDefaultThreshold},
      {"value text not JSON", Stored::kFile, json({{"type", "threat"}, {"value", "{"}}).dump(),
       {Record("ERROR", Eq("json parse failed!"))}, kDefaultIsOpen, kDefaultThreshold},
      {"a stored message array", Stored::kFile, PolicyMessage(false, "8"),
       {Record("ERROR", TypeErrorIn("bruteforcePolicyParse:"))}, kDefaultIsOpen,
       kDefaultThreshold},
      {"a missing member", Stored::kFile, json({{"type", "threat"}}).dump(),
       {Record("ERROR", TypeErrorIn("bruteforcePolicyParse:"))}, kDefaultIsOpen,
       kDefaultThreshold},
      {"partial: number not a string", Stored::kFile,
       Level2(Level3(Level4(false, 8))).dump(),
       {Record("ERROR", TypeErrorIn("bruteforcePolicyParse:"))}, false, kDefaultThreshold},
  };
}

void PlaceStoredPolicy(Stored stored, const std::string& content) {
  if (stored == Stored::kFile) WriteFile(StoredPolicyPath(), content);
  if (stored == Stored::kDirectory) fs::create_directory(StoredPolicyPath());
}

TEST_F(PolicyTest, LoadStoredPolicyTable) {
  for (const StoredCase& row : StoredCases()) {
    SCOPED_TRACE(row.behaviour);
    std::error_code ignored;
    fs::remove_all(StoredPolicyPath(), ignored);
    PlaceStoredPolicy(row.stored, row.content);
    SetSettings(kDefaultIsOpen, kDefaultThreshold);
    LogCursor log;
    plugin.LoadStoredPolicy();
    std::vector<testing::Matcher<LogRecord>> expected = {DirectoryLine()};
    expected.insert(expected.end(), row.records.begin(), row.records.end());
    EXPECT_THAT(log.Records(), ElementsAreArray(expected));
    EXPECT_EQ(IsOpen(), row.isOpen);
    EXPECT_EQ(Threshold(), row.threshold);
  }
}

// The root is used as it stands: a backslash in it is part of a name.
TEST_F(PolicyTest, LoadStoredPolicyUsesTheRootByteForByte) {
  LogCursor log;
  plugin.OnMessage("x", "");  // the log file is set up under the real root
  const std::string root = AgentRoot() + "/D:\\agent";
  fs::create_directories(root + "/policy/threat");
  WriteFile(root + "/policy/threat/threat", StoredDocument(false, "8"));
  setenv("AGENT_ROOT_DIR", root.c_str(), 1);
  plugin.LoadStoredPolicy();
  setenv("AGENT_ROOT_DIR", AgentRoot().c_str(), 1);
  std::vector<LogRecord> records = log.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_THAT(records[1],
              Record("INFO", Eq("last policy dir path:[" + root + "/policy/threat]")));
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(Threshold(), 8);
}

TEST_F(PolicyTest, ReadWholeFileTable) {
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>(i * 7));
  const std::string dir = AgentRoot() + "/files";
  fs::create_directories(dir + "/sub");
  struct Row {
    const char* behaviour;
    std::string path;
    std::string written;  // empty: nothing written at path
    std::string expected;
  };
  const Row rows[] = {
      {"bytes unchanged, CR LF and zero bytes kept", dir + "/bin", binary, binary},
      {"exactly one piece", dir + "/k", std::string(1024, 'k'), std::string(1024, 'k')},
      {"a UTF-8 path", dir + "/p\xC3\xB6licy", "x", "x"},
      {"an empty path", "", "", ""},
      {"a missing file", dir + "/missing", "", ""},
      {"a directory: the read fails", dir + "/sub", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.behaviour);
    if (!row.written.empty()) WriteFile(row.path, row.written);
    EXPECT_EQ(ReadWholeFile(row.path), row.expected);
  }
}

// Memory that runs out while the file is read is a read error: nothing
// leaves, and the settings stay as if there were no file.
TEST_F(PolicyTest, ExhaustedMemoryWhileReadingCountsAsAMissingFile) {
  const std::string content = StoredDocument(false, "8");
  WriteFile(StoredPolicyPath(), content);
  std::string read = "untouched";
  {
    RefuseLargeAllocations refuse;
    EXPECT_NO_THROW(read = ReadWholeFile(StoredPolicyPath()));
  }
  EXPECT_EQ(read, "");
  SetSettings(kDefaultIsOpen, kDefaultThreshold);
  {
    RefuseLargeAllocations refuse;
    EXPECT_NO_THROW(plugin.LoadStoredPolicy());
  }
  EXPECT_EQ(IsOpen(), kDefaultIsOpen);
  EXPECT_EQ(Threshold(), kDefaultThreshold);
  EXPECT_EQ(ReadWholeFile(StoredPolicyPath()), content) << "reads again once memory is back";
}

// Policy messages on the agent's delivery thread while start applies the
// stored policy: the writes are serialised and a reader copying both
// settings under the mutex only ever sees a pair one document set.
TEST_F(PolicyTest, MessagesWhileTheStoredPolicyIsApplied) {
  constexpr int kRounds = 100;
  WriteFile(StoredPolicyPath(), StoredDocument(false, "8"));
  const std::string message = PolicyMessage(true, "3");
  LogCursor log;
  std::thread delivery([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(plugin.OnMessage("Plugin.Policy", message.c_str()), 0);
  });
  std::thread tracker([&] {
    for (int i = 0; i < kRounds * 4; ++i) {
      const PolicySnapshot policy = plugin.CopyPolicy();
      bool consistent = (policy.isOpen && policy.threshold == 3) ||
                        (!policy.isOpen && policy.threshold == 8) ||
                        (policy.isOpen == kDefaultIsOpen && policy.threshold == kDefaultThreshold);
      EXPECT_TRUE(consistent) << policy.isOpen << " " << policy.threshold;
    }
  });
  for (int i = 0; i < kRounds; ++i) plugin.LoadStoredPolicy();
  delivery.join();
  tracker.join();

  std::vector<LogRecord> records = log.Records();
  int policyLines = 0;
  for (const LogRecord& record : records) {
    policyLines += record.message.rfind("bruteforce policy:[", 0) == 0;
  }
  EXPECT_EQ(records.size(), static_cast<size_t>(kRounds * 3));
  EXPECT_EQ(policyLines, kRounds * 2);
  EXPECT_TRUE((IsOpen() && Threshold() == 3) || (!IsOpen() && Threshold() == 8));
}

}  // namespace
