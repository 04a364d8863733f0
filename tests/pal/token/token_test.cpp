// The emulated process token: privileges from $WINSIM_ROOT/privileges.
#include <fstream>
#include <functional>

#include "pal/posix/token/tokenState.h"
#include "pal/win32.h"
#include "tests/support/emulatedSystemTest.h"

namespace {

constexpr DWORD kMarker = 0xdeadbeef;

class TokenTest : public testsupport::EmulatedSystemTest {
 protected:
  void WritePrivileges(const std::string& lines) const {
    // Replaces the whole file, so a later call does not add to the earlier list.
    std::ofstream(root + "/privileges") << lines;
  }

  // AdjustTokenPrivileges of one privilege; returns the last error after it.
  static DWORD Adjust(const char16_t* name, DWORD attributes, BOOL* result) {
    HANDLE token = nullptr;
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value.
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid));
    privileges.Privileges[0].Attributes = attributes;
    // AdjustTokenPrivileges returns TRUE even when it could not assign the privilege; only the
    // last error tells, so it starts from a known value.
    SetLastError(kMarker);
    *result = AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
    // Taken before CloseHandle, which could change the last error.
    DWORD error = GetLastError();
    EXPECT_TRUE(CloseHandle(token));
    return error;
  }
};

struct PrivilegeCase {
  const char* name;
  const char* file;  // nullptr: no privileges file
  const char16_t* privilege;
  DWORD error;       // of AdjustTokenPrivileges, which returns TRUE either way
  bool enabledAfter;
};

void PrintTo(const PrivilegeCase& c, std::ostream* os) { *os << c.name; }

// A missing file and an empty one differ: without a file the process holds SE_SECURITY_NAME, with
// an empty file it does not.
const PrivilegeCase kPrivilegeCases[] = {
    {"MissingFileHoldsSecurity", nullptr, SE_SECURITY_NAME, ERROR_SUCCESS, true},
    {"MissingFileHoldsNothingElse", nullptr, SE_BACKUP_NAME, ERROR_NOT_ALL_ASSIGNED, false},
    {"ListedPrivilegeIsHeld", "SeBackupPrivilege\nSeSecurityPrivilege\n", SE_SECURITY_NAME,
     ERROR_SUCCESS, true},
    {"UnlistedPrivilegeIsNotAssigned", "SeBackupPrivilege\n", SE_SECURITY_NAME,
     ERROR_NOT_ALL_ASSIGNED, false},
    {"EmptyFileHoldsNothing", "", SE_SECURITY_NAME, ERROR_NOT_ALL_ASSIGNED, false},
};

class PrivilegeCases : public TokenTest, public ::testing::WithParamInterface<PrivilegeCase> {};

TEST_P(PrivilegeCases, EnableFollowsThePrivilegesFile) {
  const PrivilegeCase& c = GetParam();
  // Tests the pointer, not the text: the "" case still writes an empty file.
  if (c.file) WritePrivileges(c.file);
  BOOL result = FALSE;
  EXPECT_EQ(Adjust(c.privilege, SE_PRIVILEGE_ENABLED, &result), c.error);
  EXPECT_TRUE(result);
  // Adjust has closed its token handle by now, so this also shows that the change belongs to the
  // process and not to the handle.
  EXPECT_EQ(pal::ProcessPrivilegeEnabled(c.privilege), c.enabledAfter);
  // Disabling a privilege that is not held reports ERROR_NOT_ALL_ASSIGNED just as enabling it
  // does, hence the same expected error.
  EXPECT_EQ(Adjust(c.privilege, 0, &result), c.error);  // disable again
  EXPECT_FALSE(pal::ProcessPrivilegeEnabled(c.privilege));
}

INSTANTIATE_TEST_SUITE_P(Table, PrivilegeCases, ::testing::ValuesIn(kPrivilegeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenTest, CallsFailAsDocumented) {
  HANDLE queryOnly = nullptr;
  // Opened without TOKEN_ADJUST_PRIVILEGES, which is what makes the AdjustNeedsAccess case fail.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly));
  // The outputs start with marker values so that the checks after the loop can show that no failed
  // call wrote to them.
  HANDLE thread = reinterpret_cast<HANDLE>(kMarker);
  LUID luid{kMarker, 0};
  TOKEN_PRIVILEGES privileges{1, {{LUID{8, 0}, SE_PRIVILEGE_ENABLED}}};
  struct {
    const char* name;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"ThreadNeverImpersonates",
       [&] { return OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread); },
       ERROR_NO_TOKEN},
      {"UnknownPrivilege", [&] { return LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid); },
       ERROR_NO_SUCH_PRIVILEGE},
      {"AdjustNeedsAccess",
       [&] { return AdjustTokenPrivileges(queryOnly, FALSE, &privileges, 0, nullptr, nullptr); },
       ERROR_ACCESS_DENIED},
      {"AdjustNeedsToken",
       [&] { return AdjustTokenPrivileges(nullptr, FALSE, &privileges, 0, nullptr, nullptr); },
       ERROR_INVALID_HANDLE},
      {"OtherProcess",
       [&] { return OpenProcessToken(reinterpret_cast<HANDLE>(0x1234), TOKEN_QUERY, &thread); },
       ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    // Reset for each case: the last two expect the same error, so one left over from the case
    // before could pass for a new one.
    SetLastError(kMarker);
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_EQ(thread, reinterpret_cast<HANDLE>(kMarker));
  EXPECT_EQ(luid.LowPart, kMarker);
  // Comes after the check of luid because this successful lookup overwrites it.
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"sesecurityprivilege", &luid));  // any case
  EXPECT_EQ(luid.LowPart, 8u);
  EXPECT_TRUE(CloseHandle(queryOnly));
}

TEST_F(TokenTest, PreviousStateReportsWhatChanged) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES enable{1, {{LUID{8, 0}, SE_PRIVILEGE_ENABLED}}};
  // Filled with markers, so the count, LUID and attributes checked below can only come from the
  // call.
  TOKEN_PRIVILEGES previous{kMarker, {{LUID{kMarker, 0}, kMarker}}};
  DWORD length = 0;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof(previous), &previous, &length));
  EXPECT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Luid.LowPart, 8u);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u);  // was disabled
  // The reported state is itself valid input: one entry, LUID 8, attributes 0. Passing it back
  // disables the privilege that the first call enabled.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr));  // restore
  EXPECT_FALSE(pal::ProcessPrivilegeEnabled(SE_SECURITY_NAME));
  CloseHandle(token);
}

}  // namespace
