// GetAgentRootDir and GetPolicyDirPath: the environment, then the install
// path in the emulated registry, then the default.
#include <stdlib.h>

#include <filesystem>

#include "pal/sim/sim.h"
#include "tests/abnormal_access/bruteForceDetect/src/policyFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDefaultRoot[] = "C:\\Program Files\\Varnel";
constexpr char kVarnelKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel";

using Bytes = std::vector<uint8_t>;

// Lays text out as the registry stores strings, low byte first: the unit 00E4 becomes the bytes E4
// 00. With terminated false the two closing zero bytes are left out, as the "no terminator" row
// needs.
Bytes Utf16(const std::u16string& text, bool terminated = true) {
  Bytes bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// kEmpty is kept apart from kUnset because a variable set to "" still exists; its row expects the
// lookup to go on to the registry all the same.
enum class Variable { kUnset, kEmpty, kSet };

struct RootCase {
  const char* behaviour;
  Variable variable;
  // Must not be null unless variable is kUnset, as it goes straight to setenv.
  const char* variableValue;
  const char* key;  // null: no registry value
  DWORD type;
  Bytes data;
  std::string expected;
};

std::vector<RootCase> RootCases() {
  // One unit more makes 522 bytes, and that row expects the default root, not a shortened path.
  const std::u16string longest(259, u'a');  // 259 units and the terminator fill 520 bytes
  return {
      {"the variable", Variable::kSet, "D:\\agent", kVarnelKey, REG_SZ, Utf16(u"E:\\Varnel"),
       "D:\\agent"},
      {"set but empty: the registry", Variable::kEmpty, "", kVarnelKey, REG_SZ,
       Utf16(u"E:\\Varnel"), "E:\\Varnel"},
      {"neither", Variable::kUnset, nullptr, nullptr, 0, {}, kDefaultRoot},
      {"REG_EXPAND_SZ used literally", Variable::kUnset, nullptr, kVarnelKey, REG_EXPAND_SZ,
       Utf16(u"%ProgramFiles%\\Varnel"), "%ProgramFiles%\\Varnel"},
      {"non-ASCII as UTF-8", Variable::kUnset, nullptr, kVarnelKey, REG_SZ,
       Utf16(u"E:\\V\u00e4rnel"), "E:\\V\xC3\xA4rnel"},
      {"259 characters fit", Variable::kUnset, nullptr, kVarnelKey, REG_SZ, Utf16(longest),
       std::string(259, 'a')},
      {"260 characters do not", Variable::kUnset, nullptr, kVarnelKey, REG_SZ,
       Utf16(longest + u"a"), kDefaultRoot},
      {"REG_DWORD", Variable::kUnset, nullptr, kVarnelKey, REG_DWORD, {1, 0, 0, 0}, kDefaultRoot},
      {"REG_BINARY holding text", Variable::kUnset, nullptr, kVarnelKey, REG_BINARY,
       Utf16(u"E:\\Varnel"), kDefaultRoot},
      {"no terminator", Variable::kUnset, nullptr, kVarnelKey, REG_SZ,
       Utf16(u"E:\\Varnel", false), kDefaultRoot},
      {"an odd size", Variable::kUnset, nullptr, kVarnelKey, REG_SZ, {'E', 0, 0}, kDefaultRoot},
      {"an empty text", Variable::kUnset, nullptr, kVarnelKey, REG_SZ, Utf16(u""), kDefaultRoot},
      {"no bytes at all", Variable::kUnset, nullptr, kVarnelKey, REG_SZ, {}, kDefaultRoot},
      {"the key under another root", Variable::kUnset, nullptr,
       "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel",
       REG_SZ, Utf16(u"E:\\Varnel"), kDefaultRoot},
  };
}

class AgentRootTest : public PolicyTest {
 protected:
  // The environment belongs to the whole process and the last row leaves the variable unset, so it
  // is set again for tests that run afterwards.
  void TearDown() override { setenv("AGENT_ROOT_DIR", AgentRoot().c_str(), 1); }
};

TEST_F(AgentRootTest, RootResolutionTable) {
  for (const RootCase& row : RootCases()) {
    SCOPED_TRACE(row.behaviour);
    std::error_code ignored;
    // The rows share one registry file; without this, a row with no key could find the path an
    // earlier row wrote. The file may not exist yet, so the error is dropped.
    fs::remove(pal::sim::RegistryFilePath(), ignored);
    if (row.key != nullptr) {
      // Ends the whole test on failure, since the row would otherwise be judged against a registry
      // without its value.
      ASSERT_TRUE(pal::sim::SetRegistryValue(row.key, "InstallPath", row.type, row.data));
    }
    if (row.variable == Variable::kUnset) unsetenv("AGENT_ROOT_DIR");
    if (row.variable != Variable::kUnset) setenv("AGENT_ROOT_DIR", row.variableValue, 1);
    EXPECT_EQ(GetAgentRootDir(), row.expected);
    // The tail is joined with forward slashes whatever the root uses: D:\agent gives
    // D:\agent/policy/threat.
    EXPECT_EQ(GetPolicyDirPath("threat"), row.expected + "/policy/threat");
  }
}

}  // namespace
