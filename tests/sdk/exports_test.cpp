// The module's dynamic symbol table holds the four COM entry points and the
// public cJSON and cJSON_Utils functions, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "tests/sdk/moduleHarness.h"

namespace {

// Every function the two headers declare with CJSON_PUBLIC at a line's start.
std::set<std::string> PublicCjsonFunctions() {
  static const std::regex declaration(R"(^\s*CJSON_PUBLIC\([^)]*\)\s*([A-Za-z_]\w*)\s*\()");
  std::set<std::string> names;
  for (const char* header : {"cJSON.h", "cJSON_Utils.h"}) {
    std::ifstream file(std::string(CJSON_SOURCE_DIR) + "/" + header);
    EXPECT_TRUE(file.is_open()) << header;
    std::string line;
    std::smatch match;
    while (std::getline(file, line)) {
      if (std::regex_search(line, match, declaration)) names.insert(match[1]);
    }
  }
  return names;
}

std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::string command = "nm -D --defined-only '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::set<std::string> names;
  if (!pipe) return names;
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe.get()) != nullptr) {
    char name[1024] = {};
    // "<value> <type> <name>"
    if (std::sscanf(line, "%*s %*s %1023s", name) == 1) names.insert(name);
  }
  return names;
}

TEST(ModuleSymbols, AreExactlyTheComExportsAndTheCjsonFunctions) {
  std::set<std::string> expected = PublicCjsonFunctions();
  EXPECT_GT(expected.size(), 80u);  // the headers were read
  for (const char* name :
       {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
    expected.insert(name);
  }
  EXPECT_EQ(DefinedDynamicSymbols(moduletest::ModulePath()), expected);
}

}  // namespace
