/*
 * Runs each test against an emulated system whose state is held in plain files under root, with
 * the security privilege switched on before the test body starts. Tests plant raw text in
 * auditpol.csv or privileges and compare it with what the emulated policy reader makes of it.
 */
#include "tests/pal/audit/winsimRootFixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "pal/posix/base/regularFile.h"
#include "pal/sim/sim.h"

namespace fs = std::filesystem;

const std::vector<DWORD> kDefaultSettings = {1, 1, 1, 0, 0, 0, 1, 0, 3, 0, 0};

void WinsimRootTest::SetUp() {
  EmulatedSystemTest::SetUp();
  SetSecurityPrivilege(true);
}

std::string WinsimRootTest::PolicyText() const {
  return pal::ReadRegularFileOrEmpty(root + "/auditpol.csv");
}

void WinsimRootTest::WritePolicyText(const std::string& text) const {
  std::ofstream(root + "/auditpol.csv", std::ios::binary) << text;
}

void WinsimRootTest::WritePrivileges(const std::string& lines) const {
  std::ofstream(root + "/privileges", std::ios::binary) << lines;
}

std::vector<DWORD> WinsimRootTest::Settings() const {
  std::vector<pal::sim::AuditSetting> settings;
  std::vector<DWORD> values;
  // A policy that cannot be read gives an empty vector, so a comparison with the eleven expected
  // values fails.
  if (!pal::sim::ReadAuditPolicy(&settings)) return values;
  for (const auto& entry : settings) values.push_back(entry.setting);
  return values;
}

void WinsimRootTest::SetSecurityPrivilege(bool enabled) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  ASSERT_TRUE(
      LookupPrivilegeValueW(nullptr, W("SeSecurityPrivilege"), &privileges.Privileges[0].Luid));
  // Zero only disables the privilege; the token still holds it and can enable it again.
  privileges.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
  AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
  CloseHandle(token);
}
