// A fresh emulated system per test: its own WINSIM_ROOT, no faults.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pal/win32.h"
#include "tests/support/emulatedSystemTest.h"

class WinsimRootTest : public testsupport::EmulatedSystemTest {
 protected:
  void SetUp() override;

  std::string PolicyText() const;
  void WritePolicyText(const std::string& text) const;
  void WritePrivileges(const std::string& lines) const;
  // The eleven settings as AuditQuerySystemPolicy would report them.
  std::vector<DWORD> Settings() const;
  // Enables or disables SeSecurityPrivilege on the process token.
  static void SetSecurityPrivilege(bool enabled);
};

// Windows' defaults for the eleven subcategories, in their order.
extern const std::vector<DWORD> kDefaultSettings;
