// auditpol.csv as the emulation reads and writes it: the `auditpol /backup`
// format, tolerant of what it cannot read, replaced whole on every write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tests/pal/audit/winsimRootFixture.h"

namespace {

constexpr char kHeader[] =
    "Machine Name,Policy Target,Subcategory,Subcategory GUID,Inclusion Setting,"
    "Exclusion Setting,Setting Value\r\n";
constexpr char kLogonBoth[] =
    "HOST,System,Audit Logon,{0cce9215-69ae-11d9-bed3-505054503030},Success and Failure,,3\r\n";
// A subcategory of another category, as a full backup holds it.
constexpr char kCredentialValidation[] =
    "HOST,System,Audit Credential Validation,{0cce923f-69ae-11d9-bed3-505054503030},Success,,1";

// The text begins with a zero byte, so its length has to come from sizeof; a conversion from a
// plain char pointer would give an empty string.
constexpr char kJunk[] = "\x00\xff\x01,,,\n\n\r\n\"unterminated";

// The defaults with the Logon setting, index 0, replaced.
std::vector<DWORD> WithLogon(DWORD logon) {
  std::vector<DWORD> settings = kDefaultSettings;
  settings[0] = logon;
  return settings;
}

class AuditFileTest : public WinsimRootTest {};

// Each case compares the whole settings list, so a line that cannot be read must leave its own
// subcategory at the default and disturb no other. The number in Setting Value decides, not the
// words in Inclusion Setting: the quoted case has "x" there and still yields 3.
TEST_F(AuditFileTest, ReadsWhatItCanAndDefaultsTheRest) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<DWORD> settings;
  };
  const std::string logon = "{0cce9215-69ae-11d9-bed3-505054503030}";
  // Columns are found by their header names, as the case with Setting Value in front shows;
  // without a header the usual order applies. Where a subcategory occurs twice the later line
  // counts, so 3 followed by 0 gives 0.
  const Case cases[] = {
      {"no file", "", kDefaultSettings},
      {"one line", std::string(kHeader) + kLogonBoth, WithLogon(3)},
      {"LF endings",
       "Machine Name,Policy Target,Subcategory,Subcategory GUID,Inclusion Setting,"
       "Exclusion Setting,Setting Value\nH,System,Audit Logon," +
           logon + ",Failure,,2\n",
       WithLogon(2)},
      {"BOM", "\xEF\xBB\xBF" + std::string(kHeader) + kLogonBoth, WithLogon(3)},
      {"no header", kLogonBoth, WithLogon(3)},
      {"columns by header name",
       "Setting Value,Subcategory GUID,Machine Name\r\n0," + logon + ",H\r\n", WithLogon(0)},
      {"GUID in upper case without braces",
       std::string(kHeader) +
           "H,System,Audit Logon,0CCE9215-69AE-11D9-BED3-505054503030,Failure,,2",
       WithLogon(2)},
      {"quoted fields",
       std::string(kHeader) + "\"H\",System,\"Audit Logon\",\"" + logon + "\",x,,\"3\"",
       WithLogon(3)},
      {"the last line wins",
       std::string(kHeader) + kLogonBoth + "H,System,Audit Logon," + logon + ",No Auditing,,0\r\n",
       WithLogon(0)},
      {"value out of range", std::string(kHeader) + "H,System,Audit Logon," + logon + ",x,,7\r\n",
       kDefaultSettings},
      {"value not a number",
       std::string(kHeader) + "H,System,Audit Logon," + logon + ",x,,both\r\n", kDefaultSettings},
      {"too few fields", std::string(kHeader) + "H,System,Audit Logon," + logon + "\r\n",
       kDefaultSettings},
      {"broken GUID", std::string(kHeader) + "H,System,Audit Logon,{0cce9215-69ae},x,,3\r\n",
       kDefaultSettings},
      {"binary junk", std::string(kJunk, sizeof(kJunk) - 1), kDefaultSettings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The "no file" case has an empty text and writes nothing, so it checks the defaults with no
    // file present.
    if (!c.text.empty()) WritePolicyText(c.text);
    EXPECT_EQ(Settings(), c.settings);
    // Each case must start without the file of the one before. Removing a file that is not there
    // is no error, which the first case relies on.
    std::filesystem::remove(root + "/auditpol.csv");
  }
}

TEST_F(AuditFileTest, WriteKeepsForeignLinesAndLeavesOneLinePerSubcategory) {
  const std::string logon = "{0cce9215-69ae-11d9-bed3-505054503030}";
  // The input holds one line of a foreign category and two Logon lines, 3 and then 0. Changing
  // only Logoff must keep the foreign line as it was and merge the Logon lines into one with the
  // later value, 0.
  WritePolicyText(std::string(kHeader) + kCredentialValidation + "\r\n" + kLogonBoth +
                  "HOST,System,Audit Logon," + logon + ",No Auditing,,0\r\n");
  ASSERT_TRUE(pal::sim::SetAuditSetting("Logoff", 2));

  const std::string text = PolicyText();
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // file begins with the header.
  EXPECT_EQ(text.rfind(kHeader, 0), 0u) << text;
  EXPECT_NE(text.find(std::string(kCredentialValidation) + "\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("HOST,System,Audit Logon," + logon + ",No Auditing,,0\r\n"),
            std::string::npos)
      << text;
  // Both searches give the same position only if the GUID occurs once.
  EXPECT_EQ(text.find(logon), text.rfind(logon)) << "one Logon line: " << text;
  EXPECT_NE(
      text.find("HOST,System,Audit Logoff,{0cce9216-69ae-11d9-bed3-505054503030},Failure,,2\r\n"),
      std::string::npos)
      << text;
  // The input had no line for this subcategory; the write adds one with its default.
  EXPECT_NE(text.find("HOST,System,Audit Group Membership,{0cce9249-69ae-11d9-bed3-505054503030},"
                      "No Auditing,,0\r\n"),
            std::string::npos)
      << text;
  std::vector<DWORD> expected = WithLogon(0);
  expected[1] = 2;
  EXPECT_EQ(Settings(), expected);
}

TEST_F(AuditFileTest, WriteReplacesTheFileWholeAndLeavesNoTemporary) {
  ASSERT_TRUE(pal::sim::SetAllAuditSettings(3));
  struct stat before {};
  ASSERT_EQ(stat((root + "/auditpol.csv").c_str(), &before), 0);
  ASSERT_TRUE(pal::sim::SetAuditSetting("Audit Special Logon", 0));
  struct stat after {};
  ASSERT_EQ(stat((root + "/auditpol.csv").c_str(), &after), 0);
  // A new file moved over the old one has another inode number, while rewriting in place would
  // keep it.
  EXPECT_NE(before.st_ino, after.st_ino);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    names.push_back(entry.path().filename().string());
  }
  // The folder must hold just the policy file; a leftover temporary would show as a second name.
  EXPECT_EQ(names, std::vector<std::string>{"auditpol.csv"});
}

// Both threads change their own subcategory in the same file. A writer that read the file before
// the other's change and saved after it would bring back the other's old value, so reading and
// replacing must count as one step.
TEST_F(AuditFileTest, ConcurrentWritersLoseNoChange) {
  constexpr int kRounds = 40;
  auto writer = [](const char* name) {
    // The rounds run through 0 to 3 and end on 3 (39 % 4); the call after the loop then sets 2, so
    // a lost last write shows.
    for (int i = 0; i < kRounds; ++i) pal::sim::SetAuditSetting(name, static_cast<DWORD>(i % 4));
    pal::sim::SetAuditSetting(name, 2);
  };
  std::thread a(writer, "Logon");
  std::thread b(writer, "IPsec Main Mode");
  a.join();
  b.join();
  std::vector<DWORD> expected = WithLogon(2);
  // Index 3 is IPsec Main Mode.
  expected[3] = 2;
  EXPECT_EQ(Settings(), expected);
}

TEST_F(AuditFileTest, ControlNamesSubcategoriesAsAuditpolDoes) {
  struct Case {
    const char* name;
    DWORD setting;
    bool result;
    size_t index;
  };
  // A name may come with or without the "Audit " prefix, in any case, or as a GUID in braces.
  // Credential Validation is refused because it belongs to another category, and 4 because
  // settings end at 3. The index is the place in Settings() and is not used for refused rows.
  const Case cases[] = {
      {"Other Logon/Logoff Events", 3, true, 7},
      {"audit user / device claims", 2, true, 9},
      {"{0CCE9243-69AE-11D9-BED3-505054503030}", 1, true, 8},
      {"Credential Validation", 1, false, 0},
      {"Logon", 4, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pal::sim::SetAuditSetting(c.name, c.setting), c.result);
    if (c.result) {
      EXPECT_EQ(Settings()[c.index], c.setting);
    }
  }
  // Logon still has its default 1, so the refused value 4 changed nothing.
  EXPECT_EQ(Settings()[0], 1u);
  // Changes made through the simulator's control function do not count as API calls, so a test can
  // prepare a policy without upsetting its call counts.
  EXPECT_EQ(pal::sim::CallCount("AuditSetSystemPolicy"), 0u);
}

}  // namespace
