// Policy documents, the agent root from the real registry and the stored
// policy file read through a UTF-16 path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "tests/windows/windowsSupport.h"

namespace {

constexpr wchar_t kInstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel";
constexpr char kDefaultRoot[] = "C:\\Program Files\\Varnel";

// Wraps the policy as the product's documents nest it: inbreakConfs is an array of one object
// whose policy is JSON kept as text, and the value around it is turned into text again. A reader
// therefore has to parse three times.
nlohmann::json Document(const std::string& policy) {
  nlohmann::json value = {{"inbreakConfs", {{{"policy", policy}}}}};
  return {{"type", "threat"}, {"value", value.dump()}};
}

TEST(PolicyDocument, SetsTheSwitchAndThresholdUnderTheLock) {
  wintest::ProcessAgentRoot();
  // The threshold arrives as text. Leading blanks are skipped and reading stops at the first other
  // character, so " 12abc" gives 12, and 99999999999, too large for 32 bits, is held at INT32_MAX.
  struct Case {
    const char* policy;
    bool isOpen;
    int32_t threshold;
  };
  const std::vector<Case> cases = {
      {R"({"violence_crack":{"is_open":true,"number":"10"}})", true, 10},
      {R"({"violence_crack":{"is_open":false,"number":" 12abc"}})", false, 12},
      {R"({"violence_crack":{"is_open":true,"number":"99999999999"}})", true, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    // A new object for each case, so no value can carry over from the one before.
    PluginRegister plugin;
    nlohmann::json document = Document(c.policy);
    EXPECT_EQ(ApplyPolicyDocument(document, plugin), 0);
    const PolicySnapshot policy = plugin.CopyPolicy();
    EXPECT_EQ(policy.isOpen, c.isOpen);
    EXPECT_EQ(policy.threshold, c.threshold);
  }
}

// The install key of the agent, written into the registry for one test and
// deleted afterwards.
class InstallKey {
 public:
  // A failed creation, for instance without the rights to write under HKEY_LOCAL_MACHINE, leaves
  // key null, which the test checks before using it.
  InstallKey() {
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_WRITE, nullptr, &key, nullptr);
  }
  ~InstallKey() {
    if (key != nullptr) RegCloseKey(key);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kInstallKey);
  }
  // A copy would close the same handle a second time.
  InstallKey(const InstallKey&) = delete;
  InstallKey& operator=(const InstallKey&) = delete;

  bool SetText(DWORD type, const std::wstring& text) {
    // The registry counts bytes and expects the terminator to be included: "D:\Agent" has 8
    // characters, so 9 * 2 = 18 bytes.
    const DWORD size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, L"InstallPath", 0, type,
                          reinterpret_cast<const BYTE*>(text.c_str()), size) == ERROR_SUCCESS;
  }
  // Writes the same value name as SetText, so the number replaces the text and its type.
  bool SetNumber(DWORD number) {
    return RegSetValueExW(key, L"InstallPath", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                          sizeof(number)) == ERROR_SUCCESS;
  }
  HKEY key = nullptr;
};

// "AGENT_ROOT_DIR" wins when set and not empty; else a string value of the
// install key (an expandable one taken as it stands); else the default.
TEST(AgentRoot, ComesFromTheEnvironmentElseTheInstallKey) {
  wintest::ProcessAgentRoot();
  // Remembered so that the variable can be put back at the end for the other tests in this
  // process.
  const std::string processRoot = wintest::ToUtf8(wintest::ProcessAgentRoot());
  EXPECT_EQ(GetAgentRootDir(), processRoot);

  wintest::SetVariable("AGENT_ROOT_DIR", nullptr);
  EXPECT_EQ(GetAgentRootDir(), kDefaultRoot) << "no install key";
  {
    // The key exists just within this block; leaving it deletes the key before the variable is
    // restored.
    InstallKey install;
    ASSERT_NE(install.key, nullptr);
    struct Case {
      DWORD type;
      std::wstring value;
      std::string root;
    };
    // The second case checks the encoding: each of its two UTF-16 characters becomes three UTF-8
    // bytes. The third keeps its percent signs, and the empty text falls back to the default.
    const std::vector<Case> cases = {
        {REG_SZ, L"D:\\Agent", "D:\\Agent"},
        {REG_SZ, L"D:\\\x4EE3\x7406", "D:\\\xE4\xBB\xA3\xE7\x90\x86"},
        {REG_EXPAND_SZ, L"%ProgramFiles%\\Agent", "%ProgramFiles%\\Agent"},
        {REG_SZ, L"", kDefaultRoot},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.root);
      ASSERT_TRUE(install.SetText(c.type, c.value));
      EXPECT_EQ(GetAgentRootDir(), c.root);
      EXPECT_EQ(GetPolicyDirPath("threat"), c.root + "/policy/threat");
    }
    ASSERT_TRUE(install.SetNumber(7));
    EXPECT_EQ(GetAgentRootDir(), kDefaultRoot) << "a number is no path";

    ASSERT_TRUE(install.SetText(REG_SZ, L"D:\\Agent"));
    wintest::SetVariable("AGENT_ROOT_DIR", "");
    EXPECT_EQ(GetAgentRootDir(), "D:\\Agent") << "empty counts as unset";
  }
  wintest::SetVariable("AGENT_ROOT_DIR", processRoot.c_str());
  EXPECT_EQ(GetAgentRootDir(), processRoot);
}

// The path is UTF-8 and opened as UTF-16, so any folder name works.
TEST(StoredPolicy, IsReadThroughAWidePath) {
  wintest::TempFolder folder(L"policy_\x7B56\x7565");
  const std::wstring file = folder.Child(L"threat");
  // The length is given because the text holds a zero byte: 7 characters of JSON, 2 for the line
  // end, the zero and "tail" make 14. A reader that translates line ends or stops at the zero
  // would return something else.
  const std::string bytes("{\"a\":1}\r\n\0tail", 14);
  ASSERT_TRUE(wintest::WriteBytes(file, bytes));
  EXPECT_EQ(ReadWholeFile(wintest::ToUtf8(file)), bytes);
  EXPECT_EQ(ReadWholeFile(wintest::ToUtf8(folder.Child(L"missing"))), "");
}

}  // namespace
