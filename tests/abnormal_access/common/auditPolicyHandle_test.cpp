// The logon audit guard against the emulated system audit policy.
#include "abnormal_access/common/auditPolicyHandle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tests/support/testFiles.h"
#include "tests/support/testFolders.h"

namespace {

namespace fs = std::filesystem;

using Settings = std::vector<DWORD>;

// Parentheses make eleven entries of 3; braces would make the two entries 11 and 3. Entries follow
// the order of ReadAuditPolicy, with "Logon" first.
const Settings kAllBoth(11, 3);
// What the emulated system reports while no policy file exists; the round trip with an empty
// `before` expects these back.
const Settings kDefaults = {1, 1, 1, 0, 0, 0, 1, 0, 3, 0, 0};
const Settings kLogonSuccessRestNone = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// One subcategory short of kAllBoth, and that by a single bit (2 instead of 3), which must be
// enough to make the guard write.
const Settings kLogonFailureRestBoth = {2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// Logged() compares whole messages, so these texts must equal the guard's own to the last
// character.
constexpr char kAlreadyOpened[] = "Audit policy is already opened, no need to change.";
constexpr char kCategoryFailed[] = "Get AuditCategoryLogon GUID failed!";
constexpr char kListFailed[] = "Get subCategory failed!";
constexpr char kQueryFailed[] = "Get subCategory setting failed!";
constexpr char kSetFailed[] = "Set audit policy failed!";
constexpr char kRestoreFailed[] = "Restore Logon AuditPolicy failed!";
// A function name, not a message: it selects the call to fail and the call to count.
constexpr char kSet[] = "AuditSetSystemPolicy";

// The logger picks its folder at the first log call of the process, so one
// AGENT_ROOT_DIR serves every test of this process.
class LogFolder : public ::testing::Environment {
 public:
  // Runs before the first test, and so before a guard can log.
  void SetUp() override {
    root = testsupport::MakeTempFolder("bf-audit-log-");
    fs::create_directories(root / "log");
    setenv("AGENT_ROOT_DIR", root.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  static fs::path LogFile() { return root / "log" / "bruteForce.log"; }
  // Lies in the agent root, so unlike the policy file it carries over from one test to the next
  // unless SetUp removes it.
  static fs::path KeptFile() { return root / "log" / "bruteForce.audit"; }

 private:
  static fs::path root;
};
fs::path LogFolder::root;
::testing::Environment* const logFolder = ::testing::AddGlobalTestEnvironment(new LogFolder);

// Before the first log call there is no file and file_size reports an error, which counts as size
// 0.
size_t LogSize() {
  std::error_code error;
  auto size = fs::file_size(LogFolder::LogFile(), error);
  return error ? 0 : static_cast<size_t>(size);
}

std::string EscapeRegex(const std::string& text) {
  // Puts a backslash before each special character, "$&" being the matched one: "change." becomes
  // "change\.", so the dot matches just a dot.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

class AuditGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::MakeTempFolder("winsim-guard-");
    ASSERT_FALSE(root.empty());
    // A new folder per test means no policy file yet, so a test that stores nothing starts from
    // kDefaults.
    setenv("WINSIM_ROOT", root.c_str(), 1);
    // Also sets the call counts back to 0, which the tests use to leave their own preparation out
    // of Writes().
    pal::sim::ResetFaults();
    // Kept settings belong to the agent root, which all tests share.
    std::error_code ignored;
    // A file left by an earlier test would look like the remains of a killed process and change
    // what the guard restores.
    fs::remove(LogFolder::KeptFile(), ignored);
    logStart = LogSize();
  }
  void TearDown() override {
    pal::sim::ResetFaults();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Matches by position, so settings needs an entry for every subcategory read. A failed ASSERT in
  // here leaves this helper, not the calling test.
  static void Store(const Settings& settings) {
    std::vector<pal::sim::AuditSetting> current;
    ASSERT_TRUE(pal::sim::ReadAuditPolicy(&current));
    for (size_t i = 0; i < current.size(); ++i) {
      ASSERT_TRUE(pal::sim::SetAuditSetting(current[i].name, settings[i]));
    }
  }
  static Settings Stored() {
    std::vector<pal::sim::AuditSetting> current;
    Settings values;
    // An unreadable policy gives an empty list, which differs from the eleven values a test
    // expects.
    if (!pal::sim::ReadAuditPolicy(&current)) return values;
    for (const auto& entry : current) values.push_back(entry.setting);
    return values;
  }
  std::string PolicyText() const {
    return testsupport::ReadAll((root / "auditpol.csv").string());
  }
  // Without the file the emulated token does not hold SeSecurityPrivilege.
  void HoldOnly(const char* privilege) const {
    std::ofstream(root / "privileges") << privilege << "\n";
  }
  // INFO records of the guard with exactly this message since SetUp.
  int Logged(const std::string& message) const {
    // With no log file the stream yields no text and the count is 0.
    std::ifstream file(LogFolder::LogFile(), std::ios::binary);
    file.seekg(static_cast<std::streamoff>(logStart));
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // The space and line break right after the message make the match exact: a longer message that
    // begins the same way is not counted.
    const std::regex record(
        "Level: INFO File: abnormal_access/common/auditPolicyHandle\\.cpp, Line: [0-9]{5}: " +
        EscapeRegex(message) + " \r?\n");
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), record),
                                          std::sregex_iterator()));
  }
  // An earlier guard in this process may have enabled it on the process token.
  static void DisableSecurityPrivilege() {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    // Zeroed attributes lack the enabled flag, so adjusting with this entry switches the privilege
    // off while the token goes on holding it.
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    ASSERT_TRUE(
        LookupPrivilegeValueW(nullptr, W("SeSecurityPrivilege"), &privileges.Privileges[0].Luid));
    EXPECT_TRUE(
        AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr));
    CloseHandle(token);
  }
  // Counts calls since the last ResetFaults(), failed ones included.
  static uint64_t Writes() { return pal::sim::CallCount(kSet); }

  fs::path root;
  size_t logStart = 0;
};

TEST_F(AuditGuardTest, AllAlreadyAuditingWritesNothing) {
  Store(kAllBoth);
  const std::string before = PolicyText();
  // Comes after Store, so that the count below covers the guard alone.
  pal::sim::ResetFaults();
  auditPolicyHandle guard;
  EXPECT_TRUE(guard.EnableLogonAudit());
  EXPECT_EQ(Logged(kAlreadyOpened), 1);
  // Start changed nothing, so stop has nothing to put back and succeeds without a write.
  EXPECT_TRUE(guard.RestoreLogonAudit());
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(PolicyText(), before);
}

struct RoundTrip {
  const char* what;
  // Empty means that no policy file is written and the system's defaults apply.
  Settings before;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.what; }

class AuditGuardRoundTrip : public AuditGuardTest,
                            public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(AuditGuardRoundTrip, StartAuditsEverythingAndStopPutsBackWhatItFound) {
  const RoundTrip& c = GetParam();
  if (!c.before.empty()) Store(c.before);
  // An empty `before` stores nothing, so the values to come back are the defaults.
  const Settings found = c.before.empty() ? kDefaults : c.before;
  pal::sim::ResetFaults();
  auditPolicyHandle guard;

  EXPECT_TRUE(guard.EnableLogonAudit());
  EXPECT_EQ(Stored(), kAllBoth);
  // One call carries all eleven subcategories; stop adds the second.
  EXPECT_EQ(Writes(), 1u);
  EXPECT_EQ(Logged(kAlreadyOpened), 0);

  EXPECT_TRUE(guard.RestoreLogonAudit());
  EXPECT_EQ(Stored(), found);
  EXPECT_EQ(Writes(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuditGuardRoundTrip,
    ::testing::Values(RoundTrip{"LogonSuccessRestNoneBackAsNone", kLogonSuccessRestNone},
                      RoundTrip{"LogonFailureOnlyBackToFailure", kLogonFailureRestBoth},
                      RoundTrip{"NoPolicyFileWindowsDefaults", {}}),
    [](const auto& info) { return std::string(info.param.what); });

// A step that fails leaves the system's settings alone; stop then writes
// back only if start had already decided to change them.
struct StepFailure {
  // A plain name makes the call itself fail; with "GetProcAddress:" in front, the lookup of that
  // function fails.
  const char* fault;  // function whose next calls fail
  // A lookup is tried in two libraries, so it takes 2 failures to make the function missing, while
  // 1 is enough for a call.
  int times;
  DWORD error;
  const char* message;
  // 0 when start fails before it decides to change anything; 2 when its write fails and stop
  // writes again; 1 when start cannot find the write function, so that only stop gets to call it.
  uint64_t writes;  // AuditSetSystemPolicy calls by start and stop together
};

void PrintTo(const StepFailure& c, std::ostream* os) { *os << c.fault << " x" << c.times; }

class AuditGuardStepFailure : public AuditGuardTest,
                              public ::testing::WithParamInterface<StepFailure> {};

TEST_P(AuditGuardStepFailure, FailsWithTheStepsMessage) {
  const StepFailure& c = GetParam();
  Store(kLogonSuccessRestNone);
  const std::string before = PolicyText();
  pal::sim::ResetFaults();
  auditPolicyHandle guard;
  // Set after the guard is constructed, so that start is what uses the failures up.
  pal::sim::FailNextCall(c.fault, c.error, c.times);

  EXPECT_FALSE(guard.EnableLogonAudit());
  EXPECT_EQ(Logged(c.message), 1);
  EXPECT_EQ(PolicyText(), before);

  // The failures are spent by now, so stop succeeds whether or not it has to write.
  EXPECT_TRUE(guard.RestoreLogonAudit());
  EXPECT_EQ(Stored(), kLogonSuccessRestNone);
  EXPECT_EQ(Writes(), c.writes);
  EXPECT_EQ(Logged(kRestoreFailed), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuditGuardStepFailure,
    ::testing::Values(
        StepFailure{"AuditLookupCategoryGuidFromCategoryId", 1, ERROR_ACCESS_DENIED,
                    kCategoryFailed, 0},
        StepFailure{"AuditEnumerateSubCategories", 1, ERROR_ACCESS_DENIED, kListFailed, 0},
        StepFailure{"AuditQuerySystemPolicy", 1, ERROR_ACCESS_DENIED, kQueryFailed, 0},
        StepFailure{"AuditSetSystemPolicy", 1, ERROR_ACCESS_DENIED, kSetFailed, 2},
        // Missing from both advapi32 and sechost.
        StepFailure{"GetProcAddress:AuditLookupCategoryGuidFromCategoryId", 2, ERROR_PROC_NOT_FOUND,
                    kCategoryFailed, 0},
        StepFailure{"GetProcAddress:AuditEnumerateSubCategories", 2, ERROR_PROC_NOT_FOUND,
                    kListFailed, 0},
        StepFailure{"GetProcAddress:AuditFree", 2, ERROR_PROC_NOT_FOUND, kListFailed, 0},
        StepFailure{"GetProcAddress:AuditQuerySystemPolicy", 2, ERROR_PROC_NOT_FOUND, kQueryFailed,
                    0},
        StepFailure{"GetProcAddress:AuditSetSystemPolicy", 2, ERROR_PROC_NOT_FOUND, kSetFailed, 1}),
    [](const auto& info) {
      std::string name = info.param.fault;
      // "GetProcAddress:AuditFree" becomes "GetProcAddress_AuditFree", since a colon is not
      // allowed in a test name.
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(AuditGuardTest, FoundInSechostWhenAdvapiLacksIt) {
  Store(kLogonSuccessRestNone);
  auditPolicyHandle guard;
  // One failure hits the first library's lookup and leaves the second one to succeed.
  pal::sim::FailNextCall("GetProcAddress:AuditQuerySystemPolicy", ERROR_PROC_NOT_FOUND, 1);
  EXPECT_TRUE(guard.EnableLogonAudit());
  EXPECT_EQ(Stored(), kAllBoth);
  EXPECT_EQ(Logged(kQueryFailed), 0);
}

TEST_F(AuditGuardTest, RestoreLogsItsOwnFailureWhenBothWritesFail) {
  Store(kLogonSuccessRestNone);
  auditPolicyHandle guard;
  // The first failure goes to start's write and the second to stop's, so the stop after that gets
  // through.
  pal::sim::FailNextCall(kSet, ERROR_ACCESS_DENIED, 2);
  EXPECT_FALSE(guard.EnableLogonAudit());
  EXPECT_FALSE(guard.RestoreLogonAudit());
  EXPECT_EQ(Logged(kSetFailed), 1);
  EXPECT_EQ(Logged(kRestoreFailed), 1);
  EXPECT_EQ(Stored(), kLogonSuccessRestNone);
  // The next stop tries again.
  EXPECT_TRUE(guard.RestoreLogonAudit());
  // Start's failed write, the failed stop and the successful one.
  EXPECT_EQ(Writes(), 3u);
}

TEST_F(AuditGuardTest, PrivilegeNotHeldFailsTheWrite) {
  Store(kLogonSuccessRestNone);
  // No fault is injected here: reading the settings works without the privilege, and the write is
  // the first step to be refused.
  HoldOnly("SeBackupPrivilege");
  auditPolicyHandle guard;
  EXPECT_FALSE(guard.EnableLogonAudit());
  EXPECT_EQ(Logged(kSetFailed), 1);
  EXPECT_EQ(Stored(), kLogonSuccessRestNone);
  // Start had decided to change the settings before its write failed, so stop tries to write too
  // and is refused the same way.
  EXPECT_FALSE(guard.RestoreLogonAudit());
  EXPECT_EQ(Logged(kRestoreFailed), 1);
}

TEST_F(AuditGuardTest, ChangedOnceMeansWrittenAtEveryLaterStartAndStop) {
  Store(kLogonSuccessRestNone);
  auditPolicyHandle guard;
  ASSERT_TRUE(guard.EnableLogonAudit());
  ASSERT_TRUE(guard.RestoreLogonAudit());
  // Somebody else turns everything on between two runs.
  Store(kAllBoth);
  pal::sim::ResetFaults();

  // The same guard object remembers that it once changed the settings. It therefore writes even
  // though everything is on, and does not log that nothing needs changing.
  EXPECT_TRUE(guard.EnableLogonAudit());
  EXPECT_EQ(Logged(kAlreadyOpened), 0);
  EXPECT_EQ(Writes(), 1u);
  EXPECT_TRUE(guard.RestoreLogonAudit());
  EXPECT_EQ(Writes(), 2u);
  // The second start took a new snapshot: what comes back is the state it found, not the one from
  // before the first run.
  EXPECT_EQ(Stored(), kAllBoth);
}

TEST_F(AuditGuardTest, RestoreOverwritesChangesMadeWhileRunning) {
  Store(kLogonFailureRestBoth);
  auditPolicyHandle guard;
  ASSERT_TRUE(guard.EnableLogonAudit());
  // The snapshot from start holds 3 for "Logoff", so stop overwrites this 0 instead of merging it.
  ASSERT_TRUE(pal::sim::SetAuditSetting("Logoff", 0));
  EXPECT_TRUE(guard.RestoreLogonAudit());
  EXPECT_EQ(Stored(), kLogonFailureRestBoth);
}

TEST_F(AuditGuardTest, RestoreWithoutStartWritesNothing) {
  auditPolicyHandle guard;
  EXPECT_TRUE(guard.RestoreLogonAudit());
  EXPECT_EQ(Writes(), 0u);
  // The test stored nothing, so the file's absence shows that stop did not write even the
  // defaults.
  EXPECT_FALSE(fs::exists(root / "auditpol.csv"));
}

TEST_F(AuditGuardTest, TokenFromTheProcessWhenTheThreadHasNone) {
  pal::sim::ResetFaults();
  { auditPolicyHandle guard; }
  // Constructing the guard is enough to open the token: the thread's is tried first, then the
  // process's.
  EXPECT_EQ(pal::sim::CallCount("OpenThreadToken"), 1u);
  EXPECT_EQ(pal::sim::CallCount("OpenProcessToken"), 1u);

  // Another thread-token error: no token, and the write fails for want of
  // the privilege.
  Store(kLogonSuccessRestNone);
  // Enabled state belongs to the process token and outlives the guard that set it; left on, it
  // could let the write below succeed.
  DisableSecurityPrivilege();
  // The helper above opens and adjusts the process token itself, so its calls must be cleared
  // before the counts are checked. The fault comes afterwards because a reset would drop it.
  pal::sim::ResetFaults();
  pal::sim::FailNextCall("OpenThreadToken", ERROR_ACCESS_DENIED);
  auditPolicyHandle guard;
  EXPECT_EQ(pal::sim::CallCount("OpenProcessToken"), 0u);
  EXPECT_EQ(guard.EnableLogonAudit(), false);
  // With no token there is nothing to adjust, so the privilege stays off and the write is refused.
  EXPECT_EQ(pal::sim::CallCount("AdjustTokenPrivileges"), 0u);
}

// ---- Settings kept on disk ----

constexpr char kKeptFound[] = "Audit settings kept by an earlier run found, they are restored at stop.";

std::string ReadText(const fs::path& path) { return testsupport::ReadAll(path.string()); }

// The file as the guard documents it, for these settings of the eleven
// subcategories in the system's order.
std::string KeptText(const Settings& settings) {
  // The identifiers come from the emulated system, so the expected text follows its order;
  // settings must have a value for each.
  std::vector<pal::sim::AuditSetting> subcategories;
  EXPECT_TRUE(pal::sim::ReadAuditPolicy(&subcategories));
  std::string text = "bruteForce audit settings 1\n";
  for (size_t i = 0; i < subcategories.size(); ++i) {
    const GUID& g = subcategories[i].guid;
    // Braces and identifier take 38 characters; a space, up to 10 digits, the line break and the
    // final zero make 51 at most.
    char line[64];
    std::snprintf(line, sizeof(line), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x} %u\n",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7], settings[i]);
    text += line;
  }
  return text;
}

TEST_F(AuditGuardTest, KeepsTheFoundSettingsOnDiskWhileStarted) {
  Store(kLogonSuccessRestNone);
  auditPolicyHandle guard;
  ASSERT_TRUE(guard.EnableLogonAudit());
  EXPECT_EQ(ReadText(LogFolder::KeptFile()), KeptText(kLogonSuccessRestNone));
  // No temporary file may be left next to the finished one.
  EXPECT_FALSE(fs::exists(LogFolder::KeptFile().string() + ".tmp"));
  ASSERT_TRUE(guard.RestoreLogonAudit());
  // A successful stop deletes the file, otherwise the next start would take these settings for
  // those of a killed process.
  EXPECT_FALSE(fs::exists(LogFolder::KeptFile()));
  EXPECT_EQ(Logged(kKeptFound), 0);
}

TEST_F(AuditGuardTest, KeepsNothingWhenNothingChanges) {
  Store(kAllBoth);
  auditPolicyHandle guard;
  ASSERT_TRUE(guard.EnableLogonAudit());
  EXPECT_FALSE(fs::exists(LogFolder::KeptFile()));
}

// The agent's process killed while started: the next start finds every
// subcategory on, and its stop still puts back the machine's own settings.
TEST_F(AuditGuardTest, AStartAfterAKilledProcessRestoresTheKeptSettings) {
  Store(kLogonSuccessRestNone);
  // One pipe keeps the child waiting on its input, the other brings back its report.
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  // If the child kept its copy of this writing end, its input would not end when the test closes
  // the pipe.
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  const char* program = BF_AUDIT_GUARD_CHILD;
  char* const argv[] = {const_cast<char*>(program), nullptr};
  pid_t child = 0;
  // The child inherits the environment, so AGENT_ROOT_DIR and WINSIM_ROOT lead it to the same kept
  // file and the same policy as this test.
  const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  // With this end open here, the read below would block for good if the child died without a word.
  close(fromChild[1]);
  ASSERT_EQ(spawned, 0);
  char said[16] = {};
  // Waits until the child has finished its start, so the settings checked next are not in the
  // middle of changing. End of input or an error gives an empty text, which fails the comparison.
  const ssize_t got = read(fromChild[0], said, sizeof(said) - 1);
  close(fromChild[0]);
  EXPECT_EQ(std::string(said, got > 0 ? static_cast<size_t>(got) : 0), "enabled\n");
  EXPECT_EQ(Stored(), kAllBoth);
  // SIGKILL cannot be caught, so the child runs no stop and no destructor.
  EXPECT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Closed after the child has been reaped: end of input would let it return from main, and it
  // would then not count as killed by a signal.
  close(toChild[1]);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Stored(), kAllBoth);
  EXPECT_EQ(ReadText(LogFolder::KeptFile()), KeptText(kLogonSuccessRestNone));

  auditPolicyHandle guard;
  ASSERT_TRUE(guard.EnableLogonAudit());
  // The system already audits everything, so start has nothing to switch on, but the file tells it
  // that this is not the machine's own state.
  EXPECT_EQ(Logged(kAlreadyOpened), 1);
  EXPECT_EQ(Logged(kKeptFound), 1);
  EXPECT_TRUE(fs::exists(LogFolder::KeptFile()));
  ASSERT_TRUE(guard.RestoreLogonAudit());
  // Taken from the file; the snapshot this guard made itself would have left everything on.
  EXPECT_EQ(Stored(), kLogonSuccessRestNone);
  EXPECT_FALSE(fs::exists(LogFolder::KeptFile()));
}

TEST_F(AuditGuardTest, AFailedRestoreKeepsTheSettingsForTheNextStart) {
  Store(kLogonFailureRestBoth);
  {
    auditPolicyHandle guard;
    ASSERT_TRUE(guard.EnableLogonAudit());
    // Set after start, so the stop is what fails. A retry from the destructor would find the fault
    // spent and delete the file, so the check after the block also shows that destruction restores
    // nothing.
    pal::sim::FailNextCall(kSet, ERROR_ACCESS_DENIED, 1);
    EXPECT_FALSE(guard.RestoreLogonAudit());
  }
  EXPECT_EQ(ReadText(LogFolder::KeptFile()), KeptText(kLogonFailureRestBoth));
  auditPolicyHandle next;
  // The failed stop left everything on, so the original settings can only come from the file.
  ASSERT_TRUE(next.EnableLogonAudit());
  ASSERT_TRUE(next.RestoreLogonAudit());
  EXPECT_EQ(Stored(), kLogonFailureRestBoth);
  EXPECT_FALSE(fs::exists(LogFolder::KeptFile()));
}

// While one guard of this process is started the file is its own: a second
// one does not take it for a killed process's.
TEST_F(AuditGuardTest, ASecondGuardLeavesTheFirstOnesSettingsAlone) {
  Store(kLogonSuccessRestNone);
  auditPolicyHandle first;
  ASSERT_TRUE(first.EnableLogonAudit());
  {
    auditPolicyHandle second;
    // Finds everything on because of the first guard, and so has nothing of its own to restore.
    ASSERT_TRUE(second.EnableLogonAudit());
    EXPECT_EQ(Logged(kKeptFound), 0);
    ASSERT_TRUE(second.RestoreLogonAudit());
    // The second stop neither writes nor deletes the file, so the first guard can still restore.
    EXPECT_EQ(Stored(), kAllBoth);
  }
  EXPECT_TRUE(fs::exists(LogFolder::KeptFile()));
  ASSERT_TRUE(first.RestoreLogonAudit());
  EXPECT_EQ(Stored(), kLogonSuccessRestNone);
  EXPECT_FALSE(fs::exists(LogFolder::KeptFile()));
}

// A kept file that does not follow the format is ignored and replaced.
TEST_F(AuditGuardTest, IgnoresAKeptFileThatDoesNotFollowTheFormat) {
  // Holds other settings than the test stores below, so a damaged file taken as valid would show
  // up in what is restored.
  const std::string good = KeptText(kLogonFailureRestBoth);
  const std::vector<std::string> damaged = {
      "",
      "bruteForce audit settings 2\n",
      good.substr(0, good.size() - 1),                           // last line without LF
      std::string(good).replace(good.find('{'), 1, "("),        // no brace
      std::string(good).replace(good.find("} 2\n"), 4, "} 9\n"),  // no such setting
      std::string(70000, 'x'),
  };
  for (const std::string& content : damaged) {
    // Cut to 40 characters so that the 70000-character case does not flood a failure message.
    SCOPED_TRACE(content.substr(0, 40));
    std::ofstream(LogFolder::KeptFile(), std::ios::binary) << content;
    Store(kLogonSuccessRestNone);
    // A new guard per case, because one that has already changed the settings would behave
    // differently at its next start.
    auditPolicyHandle guard;
    ASSERT_TRUE(guard.EnableLogonAudit());
    // The unusable content has been replaced by the settings this start found.
    EXPECT_EQ(ReadText(LogFolder::KeptFile()), KeptText(kLogonSuccessRestNone));
    ASSERT_TRUE(guard.RestoreLogonAudit());
    EXPECT_EQ(Stored(), kLogonSuccessRestNone);
  }
  EXPECT_EQ(Logged(kKeptFound), 0);
}

// Subcategories the file does not name go back as found.
TEST_F(AuditGuardTest, RestoresFromTheKeptLinesAndTheRestAsFound) {
  const std::string kept = KeptText(kLogonSuccessRestNone);
  // The second line starts after the header's line break. Searching from there finds the end of
  // the "Logon" line, and the + 1 below keeps its line break, without which the file would be
  // rejected.
  const size_t secondLine = kept.find('\n') + 1;
  std::ofstream(LogFolder::KeptFile(), std::ios::binary)
      << kept.substr(0, kept.find('\n', secondLine) + 1);  // the header and "Logon" only
  Store(kLogonFailureRestBoth);
  auditPolicyHandle guard;
  ASSERT_TRUE(guard.EnableLogonAudit());
  EXPECT_EQ(Logged(kKeptFound), 1);
  ASSERT_TRUE(guard.RestoreLogonAudit());
  Settings expected = kLogonFailureRestBoth;
  // "Logon" was found as 2 but the file says 1, and the file wins; the ten others were found as 3
  // and go back to 3.
  expected[0] = 1;
  EXPECT_EQ(Stored(), expected);
}

}  // namespace
