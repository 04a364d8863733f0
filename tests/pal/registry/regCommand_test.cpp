// winsim reg set / get: what a user types to set the agent's install path.
#include <gtest/gtest.h>

#include <initializer_list>

#include "tests/pal/registry/registryFixture.h"
#include "tools/winsim/commands.h"

namespace {

constexpr char kVarnel[] = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel";

struct CommandResult {
  int exitCode;
  std::string out;
};

CommandResult RunReg(std::initializer_list<const char*> args) {
  // The arguments are copied because argv needs writable char pointers. All strings must be in
  // place before their addresses are taken: a vector that grew later would move them and leave
  // argv dangling.
  std::vector<std::string> storage(args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int exitCode = RunRegCommand(static_cast<int>(argv.size()), argv.data());
  std::string out = testing::internal::GetCapturedStdout();
  // The capture has to be ended even though the text is dropped; only standard output is compared
  // by the callers.
  testing::internal::GetCapturedStderr();
  return {exitCode, out};
}

struct RoundTrip {
  const char* type;
  const char* data;
  const char* shown;
};

TEST_F(RegistryTest, RegSetThenGetTable) {
  // What is shown is a normal form and not the typed text: decimal 10 comes back as 0x0000000a,
  // "0a0b" gains its comma, and a type typed in lower case is printed in capitals. Each row sets
  // the same value name, so it also replaces the type and data left by the row before.
  const RoundTrip rows[] = {
      {"REG_SZ", "D:\\Varnel", "REG_SZ\tD:\\Varnel\n"},
      {"REG_SZ", "", "REG_SZ\t\n"},
      {"REG_EXPAND_SZ", "%ProgramFiles%\\Varnel", "REG_EXPAND_SZ\t%ProgramFiles%\\Varnel\n"},
      {"REG_DWORD", "10", "REG_DWORD\t0x0000000a\n"},
      {"REG_DWORD", "0xffffffff", "REG_DWORD\t0xffffffff\n"},
      {"REG_BINARY", "01,ff,20", "REG_BINARY\t01,ff,20\n"},
      {"reg_binary", "0a0b", "REG_BINARY\t0a,0b\n"},
  };
  for (const RoundTrip& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.data);
    EXPECT_EQ(RunReg({"reg", "set", kVarnel, "InstallPath", row.type, row.data}).exitCode, 0);
    CommandResult got = RunReg({"reg", "get", kVarnel, "InstallPath"});
    EXPECT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.out, row.shown);
  }
  // What the plug-in reads: the same value through the registry calls.
  EXPECT_EQ(RunReg({"reg", "set", kVarnel, "InstallPath", "REG_SZ", "E:\\Varnel"}).exitCode, 0);
  HKEY key = OpenMachineKey(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel");
  QueryResult value = QueryValue(key, u"InstallPath");
  EXPECT_EQ(value.type, REG_SZ);
  EXPECT_EQ(value.data, StringBytes(u"E:\\Varnel"));
  RegCloseKey(key);
}

TEST_F(RegistryTest, RegCommandFailuresTable) {
  struct Row {
    std::vector<const char*> args;
    int exitCode;
  };
  // Bad usage and data that does not parse exit with 2; a missing value exits with 1. An unknown
  // root gives 1 for set but 2 for get. 4294967296 is one above the largest DWORD, and "012" has
  // an odd number of hex digits. The last row depends on order: it finds no "v" only if none of
  // the refused sets above stored one.
  const Row rows[] = {
      {{"reg"}, 2},
      {{"reg", "list"}, 2},
      {{"reg", "set", kVarnel, "v", "REG_SZ"}, 2},
      {{"reg", "set", kVarnel, "v", "REG_MULTI_SZ", "a"}, 2},
      {{"reg", "set", kVarnel, "v", "REG_DWORD", "-1"}, 2},
      {{"reg", "set", kVarnel, "v", "REG_DWORD", "4294967296"}, 2},
      {{"reg", "set", kVarnel, "v", "REG_DWORD", "12abc"}, 2},
      {{"reg", "set", kVarnel, "v", "REG_BINARY", "0g"}, 2},
      {{"reg", "set", kVarnel, "v", "REG_BINARY", "012"}, 2},
      {{"reg", "set", "HKEY_NOWHERE\\X", "v", "REG_SZ", "a"}, 1},
      {{"reg", "get", "HKEY_NOWHERE\\X", "v"}, 2},
      {{"reg", "get", kVarnel, "v"}, 1},
  };
  for (const Row& row : rows) {
    // The command is run without RunReg, which discards the standard error text that each failure
    // must produce.
    std::vector<std::string> storage(row.args.begin(), row.args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    SCOPED_TRACE(testing::PrintToString(storage));
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunRegCommand(static_cast<int>(argv.size()), argv.data()), row.exitCode);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  }
  // Now the key exists, so the next line tests a missing value and not a missing key. The read
  // after it finds "v" under the name "V".
  EXPECT_EQ(RunReg({"reg", "set", kVarnel, "v", "REG_DWORD", "1"}).exitCode, 0);
  EXPECT_EQ(RunReg({"reg", "get", kVarnel, "missing"}).exitCode, 1);
  EXPECT_EQ(RunReg({"reg", "get", kVarnel, "V"}).out, "REG_DWORD\t0x00000001\n");
}

}  // namespace
