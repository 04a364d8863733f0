// The audit-policy calls' contract, as Windows documents it and as the
// emulation keeps it in auditpol.csv.
#include <gtest/gtest.h>

#include <vector>

#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tests/pal/audit/winsimRootFixture.h"

namespace {

// Set as the last error before a call. It differs from the errors expected here, so finding
// ERROR_SUCCESS afterwards proves that the call itself reset the value.
constexpr DWORD kMarker = 0xdeadbeef;
// The last eight bytes, shared by the category and subcategory GUIDs; the two kinds differ in
// their second field, 0x797A against 0x69AE.
constexpr uint8_t kTail[8] = {0xBE, 0xD3, 0x50, 0x50, 0x54, 0x50, 0x30, 0x30};

GUID CategoryGuid(uint32_t data1) {
  return GUID{data1,
              0x797A,
              0x11D9,
              {kTail[0], kTail[1], kTail[2], kTail[3], kTail[4], kTail[5], kTail[6], kTail[7]}};
}
// For example, 0x0CCE9215 gives {0cce9215-69ae-11d9-bed3-505054503030}, the Logon GUID in
// auditpol.csv.
GUID SubcategoryGuid(uint32_t data1) {
  return GUID{data1,
              0x69AE,
              0x11D9,
              {kTail[0], kTail[1], kTail[2], kTail[3], kTail[4], kTail[5], kTail[6], kTail[7]}};
}

const GUID kLogonCategory = CategoryGuid(0x69979849);
const GUID kUnknownGuid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
// The order is part of the contract: enumeration must return it, and a position here is the index
// in Settings(). The constants below copy from this list, so they must stay after it in the file.
const std::vector<GUID> kLogonSubcategories = {
    SubcategoryGuid(0x0CCE9215), SubcategoryGuid(0x0CCE9216), SubcategoryGuid(0x0CCE9217),
    SubcategoryGuid(0x0CCE9218), SubcategoryGuid(0x0CCE9219), SubcategoryGuid(0x0CCE921A),
    SubcategoryGuid(0x0CCE921B), SubcategoryGuid(0x0CCE921C), SubcategoryGuid(0x0CCE9243),
    SubcategoryGuid(0x0CCE9247), SubcategoryGuid(0x0CCE9249)};
const GUID kLogon = kLogonSubcategories[0];
const GUID kLogoff = kLogonSubcategories[1];
const GUID kIpsecMainMode = kLogonSubcategories[3];

class AuditApiTest : public WinsimRootTest {};

TEST_F(AuditApiTest, LookupCategoryGuidFromCategoryId) {
  struct Case {
    int id;
    bool nullOut;
    BOOLEAN result;
    DWORD error;
    GUID guid;
  };
  const GUID untouched = kUnknownGuid;
  // The ids just outside the enumeration, one past AuditCategoryAccountLogon and -1, must be
  // refused, as must a valid id with no place for the answer.
  const Case cases[] = {
      {AuditCategorySystem, false, TRUE, ERROR_SUCCESS, CategoryGuid(0x69979848)},
      {AuditCategoryLogon, false, TRUE, ERROR_SUCCESS, kLogonCategory},
      {AuditCategoryAccountLogon, false, TRUE, ERROR_SUCCESS, CategoryGuid(0x69979850)},
      {AuditCategoryAccountLogon + 1, false, FALSE, ERROR_INVALID_PARAMETER, untouched},
      {-1, false, FALSE, ERROR_INVALID_PARAMETER, untouched},
      {AuditCategoryLogon, true, FALSE, ERROR_INVALID_PARAMETER, untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << (c.nullOut ? " null out" : ""));
    // Starts as a GUID that is no category, so a success has to overwrite it and a refusal has to
    // leave it alone.
    GUID guid = untouched;
    SetLastError(kMarker);
    EXPECT_EQ(AuditLookupCategoryGuidFromCategoryId(static_cast<POLICY_AUDIT_EVENT_TYPE>(c.id),
                                                    c.nullOut ? nullptr : &guid),
              c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(guid, c.guid);
  }
}

TEST_F(AuditApiTest, EnumerateSubCategories) {
  struct Case {
    const char* what;
    const GUID* category;
    BOOLEAN all;
    bool nullOut;
    BOOLEAN result;
    DWORD error;
  };
  // A real Windows category whose subcategories the emulation does not hold. It must give
  // ERROR_NOT_SUPPORTED, while a GUID that is no category at all gives ERROR_INVALID_PARAMETER.
  const GUID objectAccess = CategoryGuid(0x6997984A);
  const Case cases[] = {
      {"Logon/Logoff", &kLogonCategory, FALSE, false, TRUE, ERROR_SUCCESS},
      {"all categories", nullptr, TRUE, false, TRUE, ERROR_SUCCESS},
      {"no category", nullptr, FALSE, false, FALSE, ERROR_INVALID_PARAMETER},
      {"unknown category", &kUnknownGuid, FALSE, false, FALSE, ERROR_INVALID_PARAMETER},
      {"category not emulated", &objectAccess, FALSE, false, FALSE, ERROR_NOT_SUPPORTED},
      {"null out", &kLogonCategory, FALSE, true, FALSE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GUID* guids = nullptr;
    // An arbitrary count that differs from the real one, 11, so a failed call that writes to it is
    // noticed.
    ULONG count = 77;
    SetLastError(kMarker);
    EXPECT_EQ(AuditEnumerateSubCategories(c.category, c.all, c.nullOut ? nullptr : &guids, &count),
              c.result);
    EXPECT_EQ(GetLastError(), c.error);
    if (!c.result) {
      EXPECT_EQ(guids, nullptr);
      EXPECT_EQ(count, 77u);
      continue;
    }
    // A wrong count ends the test here, before the range below would read past the returned array.
    ASSERT_EQ(count, kLogonSubcategories.size());
    EXPECT_EQ(std::vector<GUID>(guids, guids + count), kLogonSubcategories);
    // The call allocates the array and the caller releases it. Failed cases have left the loop
    // body by now, with nothing to free.
    AuditFree(guids);
  }
}

TEST_F(AuditApiTest, QueryFollowsTheOrderAskedAndReportsDefaultsWithoutAFile) {
  // Deliberately not in list order: indexes 8, 3 and 0. The answer must follow the request, so the
  // defaults come back as 3, 0, 1.
  const GUID asked[] = {kLogonSubcategories[8], kIpsecMainMode, kLogon};
  PAUDIT_POLICY_INFORMATION policy = nullptr;
  SetLastError(kMarker);
  ASSERT_TRUE(AuditQuerySystemPolicy(asked, 3, &policy));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  const DWORD expected[] = {3, 0, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(policy[i].AuditSubCategoryGuid, asked[i]);
    EXPECT_EQ(policy[i].AuditingInformation, expected[i]);
    // The category is filled in by the query, although only subcategories were passed.
    EXPECT_EQ(policy[i].AuditCategoryGuid, kLogonCategory);
  }
  // One call releases the whole array, not one call per entry.
  AuditFree(policy);
}

TEST_F(AuditApiTest, QueryRefusesBadArguments) {
  struct Case {
    const char* what;
    const GUID* guids;
    ULONG count;
    bool nullOut;
  };
  // One unknown GUID refuses the whole query, even though the known one stands first; no partial
  // answer is returned.
  const GUID withUnknown[] = {kLogon, kUnknownGuid};
  const Case cases[] = {
      {"null guids", nullptr, 1, false},
      {"count 0", &kLogon, 0, false},
      {"null out", &kLogon, 1, true},
      {"unknown subcategory", withUnknown, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PAUDIT_POLICY_INFORMATION policy = nullptr;
    SetLastError(kMarker);
    EXPECT_FALSE(AuditQuerySystemPolicy(c.guids, c.count, c.nullOut ? nullptr : &policy));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(policy, nullptr);
  }
}

AUDIT_POLICY_INFORMATION Entry(const GUID& subcategory, ULONG value) {
  // The category is Logon/Logoff even around kUnknownGuid, so that case differs from a valid entry
  // in the subcategory alone.
  return AUDIT_POLICY_INFORMATION{subcategory, value, kLogonCategory};
}

TEST_F(AuditApiTest, SetSystemPolicy) {
  struct Case {
    const char* what;
    std::vector<AUDIT_POLICY_INFORMATION> entries;
    BOOLEAN result;
    DWORD error;
    DWORD logon;  // settings afterwards (default Logon 1, Logoff 1, IPsec Main Mode 0)
    DWORD logoff;
    DWORD ipsec;
  };
  // The value is a set of flags: 1 success, 2 failure, 4 POLICY_AUDIT_EVENT_NONE. Zero leaves the
  // setting as it is, so switching off needs NONE. NONE combined with 1 clears the old setting and
  // then stores 1. Entries are applied all or not at all: with Logoff 3 followed by Logon 8, the
  // valid Logoff entry is not stored either and stays at 1.
  const Case cases[] = {
      {"both", {Entry(kLogon, 3)}, TRUE, ERROR_SUCCESS, 3, 1, 0},
      {"failure only", {Entry(kIpsecMainMode, 2)}, TRUE, ERROR_SUCCESS, 1, 1, 2},
      {"0 leaves it alone", {Entry(kLogon, 0), Entry(kLogoff, 2)}, TRUE, ERROR_SUCCESS, 1, 2, 0},
      {"NONE switches off", {Entry(kLogon, POLICY_AUDIT_EVENT_NONE)}, TRUE, ERROR_SUCCESS, 0, 1, 0},
      {"NONE with success",
       {Entry(kLogon, POLICY_AUDIT_EVENT_NONE | 1)},
       TRUE,
       ERROR_SUCCESS,
       1,
       1,
       0},
      {"unknown flag, nothing applied",
       {Entry(kLogoff, 3), Entry(kLogon, 8)},
       FALSE,
       ERROR_INVALID_PARAMETER,
       1,
       1,
       0},
      {"unknown subcategory, nothing applied",
       {Entry(kLogon, 3), Entry(kUnknownGuid, 3)},
       FALSE,
       ERROR_INVALID_PARAMETER,
       1,
       1,
       0},
      {"count 0", {}, FALSE, ERROR_INVALID_PARAMETER, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework prepares the fixture once per test, not per case. Running it again by hand
    // gives each case the default policy its expected values assume.
    TearDown();
    SetUp();
    SetLastError(kMarker);
    // An empty list is passed as a null pointer with count 0.
    EXPECT_EQ(AuditSetSystemPolicy(c.entries.empty() ? nullptr : c.entries.data(),
                                   static_cast<ULONG>(c.entries.size())),
              c.result);
    EXPECT_EQ(GetLastError(), c.error);
    const std::vector<DWORD> now = Settings();
    // Guards the fixed indexes and the ranges below, which need the full list.
    ASSERT_EQ(now.size(), 11u);
    EXPECT_EQ(now[0], c.logon);
    EXPECT_EQ(now[1], c.logoff);
    EXPECT_EQ(now[3], c.ipsec);
    // From index 4 on no case names a subcategory, so these settings must still be the defaults.
    EXPECT_EQ(std::vector<DWORD>(now.begin() + 4, now.end()),
              std::vector<DWORD>(kDefaultSettings.begin() + 4, kDefaultSettings.end()));
  }
}

// NONE is an instruction, not a stored state: it goes in as 4, and both the file and the query
// show 0. Code that saves a policy and later restores it must therefore turn a 0 into NONE, since
// passing 0 back would leave the setting unchanged.
TEST_F(AuditApiTest, NoneIsStoredAndReportedAsZero) {
  const AUDIT_POLICY_INFORMATION entry = Entry(kLogon, POLICY_AUDIT_EVENT_NONE);
  ASSERT_TRUE(AuditSetSystemPolicy(&entry, 1));
  EXPECT_NE(
      PolicyText().find("Audit Logon,{0cce9215-69ae-11d9-bed3-505054503030},No Auditing,,0\r\n"),
      std::string::npos)
      << PolicyText();
  PAUDIT_POLICY_INFORMATION policy = nullptr;
  ASSERT_TRUE(AuditQuerySystemPolicy(&kLogon, 1, &policy));
  EXPECT_EQ(policy[0].AuditingInformation, 0u);
  AuditFree(policy);
}

TEST_F(AuditApiTest, SetNeedsSecurityPrivilegeEnabled) {
  struct Case {
    const char* what;
    const char* privilegesFile;  // null: no file (the privilege is held)
    bool enable;
    BOOLEAN result;
    DWORD error;
  };
  // Holding the privilege and having it enabled are separate conditions, and the call needs both.
  // Without a privileges file it is held, so only the enable flag decides; with a file it must be
  // listed, and asking to enable it does not help when it is not.
  const Case cases[] = {
      {"held and enabled", nullptr, true, TRUE, ERROR_SUCCESS},
      {"held, not enabled", nullptr, false, FALSE, ERROR_PRIVILEGE_NOT_HELD},
      {"listed and enabled", "SeBackupPrivilege\nSeSecurityPrivilege\n", true, TRUE, ERROR_SUCCESS},
      {"not held", "SeBackupPrivilege\n", true, FALSE, ERROR_PRIVILEGE_NOT_HELD},
  };
  const AUDIT_POLICY_INFORMATION entry = Entry(kLogon, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.privilegesFile != nullptr) WritePrivileges(c.privilegesFile);
    SetSecurityPrivilege(c.enable);
    SetLastError(kMarker);
    EXPECT_EQ(AuditSetSystemPolicy(&entry, 1), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    // A refused call must leave Logon at its default 1, so the check for the privilege has to come
    // before any change.
    EXPECT_EQ(Settings()[0], c.result ? 3u : 1u);
  }
  SetSecurityPrivilege(true);
}

TEST_F(AuditApiTest, InjectedFaultsFailWithTheirErrorAndAreCounted) {
  const AUDIT_POLICY_INFORMATION entry = Entry(kLogon, 3);
  // The fault applies to one call only. The first call fails with the given error and writes no
  // file, and the same call then succeeds.
  pal::sim::FailNextCall("AuditSetSystemPolicy", ERROR_ACCESS_DENIED);
  SetLastError(kMarker);
  EXPECT_FALSE(AuditSetSystemPolicy(&entry, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(PolicyText(), "");
  EXPECT_TRUE(AuditSetSystemPolicy(&entry, 1));
  // The failed call counts as well, so the total is two.
  EXPECT_EQ(pal::sim::CallCount("AuditSetSystemPolicy"), 2u);

  pal::sim::FailNextCall("AuditQuerySystemPolicy", ERROR_ACCESS_DENIED);
  PAUDIT_POLICY_INFORMATION policy = nullptr;
  EXPECT_FALSE(AuditQuerySystemPolicy(&kLogon, 1, &policy));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // An injected failure leaves the output pointer null, so there is nothing to release.
  EXPECT_EQ(policy, nullptr);
}

TEST_F(AuditApiTest, FreeIgnoresNull) {
  AuditFree(nullptr);
  // The count shows that a call with null reaches the emulation and is recorded like any other,
  // though it frees nothing.
  EXPECT_EQ(pal::sim::CallCount("AuditFree"), 1u);
}

}  // namespace
