/*
 * Loads the plug-in module once per process and gives the tests typed access to it. The first call
 * to Module creates temporary folders, points the environment at them and only then opens the
 * library and resolves its exports. Factory and CreatePlugin build on those exports to hand out
 * objects, each with one reference that the caller must release. LogTail reads what the module
 * appends to its log under the same agent folder.
 */
#include "tests/sdk/moduleHarness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/testFolders.h"

namespace moduletest {

namespace {

// Fresh emulated system and agent root for this process, removed at exit.
class ProcessFolders {
 public:
  ProcessFolders() {
    winsimRoot = testsupport::MakeTempFolder("sdk_winsim_");
    agentRoot = testsupport::MakeTempFolder("sdk_agent_");
    // The final 1 overwrites a value inherited from the parent, so a child process does not share
    // its parent's folders.
    setenv("WINSIM_ROOT", winsimRoot.c_str(), 1);
    setenv("AGENT_ROOT_DIR", agentRoot.c_str(), 1);
    mkdir((agentRoot + "/log").c_str(), 0700);
  }
  ~ProcessFolders() {
    testsupport::RemoveTempFolder(winsimRoot);
    testsupport::RemoveTempFolder(agentRoot);
  }
  std::string winsimRoot;
  std::string agentRoot;
};

ProcessFolders& Folders() {
  static ProcessFolders folders;
  return folders;
}

template <typename F>
F Resolve(void* module, const char* name) {
  // A null handle is not passed to dlsym, because on Linux it means a search of the whole program,
  // which could find an unrelated symbol.
  void* symbol = module != nullptr ? dlsym(module, name) : nullptr;
  if (symbol == nullptr) ADD_FAILURE() << "bruteForce.so lacks " << name;
  return reinterpret_cast<F>(symbol);
}

// Loaded once and kept until the process ends, as an agent keeps it.
ModuleExports LoadModule() {
  // Called for its effect: the environment must be set before the module's load-time code runs.
  Folders();
  void* module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) ADD_FAILURE() << dlerror();
  ModuleExports exports{};
  exports.DllGetClassObject =
      Resolve<decltype(exports.DllGetClassObject)>(module, "DllGetClassObject");
  exports.DllCanUnloadNow = Resolve<decltype(exports.DllCanUnloadNow)>(module, "DllCanUnloadNow");
  exports.DllRegisterServer =
      Resolve<decltype(exports.DllRegisterServer)>(module, "DllRegisterServer");
  exports.DllUnregisterServer =
      Resolve<decltype(exports.DllUnregisterServer)>(module, "DllUnregisterServer");
  return exports;
}

std::string LogFilePath() { return Folders().agentRoot + "/log/bruteForce.log"; }

long long FileSize(const std::string& path) {
  struct stat info {};
  // A log file that does not exist yet counts as size 0, so a tail made before the first record
  // starts at the beginning.
  if (stat(path.c_str(), &info) != 0) return 0;
  return static_cast<long long>(info.st_size);
}

}  // namespace

std::string ModulePath() { return testsupport::ProgramFolder() + "/bruteForce.so"; }

const ModuleExports& Module() {
  static const ModuleExports exports = LoadModule();
  return exports;
}

IZRClassFactory* Factory(const GUID& classId) {
  void* out = nullptr;
  HRESULT hr = Module().DllGetClassObject(classId, kIZRClassFactory, &out);
  // A failed expectation does not stop the test, so callers must still check the result for null.
  EXPECT_EQ(hr, S_OK);
  return static_cast<IZRClassFactory*>(out);
}

IZrPlugin* CreatePlugin(FakeAgent& agent) {
  IZRClassFactory* factory = Factory(kPluginClass);
  if (factory == nullptr) return nullptr;
  void* out = nullptr;
  HRESULT hr = factory->CreateInstanceWithContext(agent.Unknown(), nullptr, kIZrPlugin, &out);
  factory->Release();
  EXPECT_EQ(hr, S_OK);
  return static_cast<IZrPlugin*>(out);
}

LogTail::LogTail() : start(FileSize(LogFilePath())) {}

std::vector<std::string> LogTail::RawLines() const {
  std::ifstream file(LogFilePath(), std::ios::binary);
  file.seekg(start);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) lines.push_back(line);
  return lines;
}

std::vector<LogLine> LogTail::NewLines() const {
  // The groups are level, source file and message. A record ending in "Level: INFO File: a.cpp,
  // Line: 00042: text " gives INFO, a.cpp and text, without the final space.
  static const std::regex record(
      R"(^\d{8} \d{2}:\d{2}:\d{2} \[P:\d+\]\[T:\d+\]Level: ([A-Z]+) File: ([^,]+), )"
      R"(Line: \d{5}: (.*) $)");
  static const std::string kPluginSource = "abnormal_access/bruteForceDetect/src/PluginRegister.cpp";
  std::vector<LogLine> lines;
  for (const std::string& raw : RawLines()) {
    std::smatch match;
    if (!std::regex_match(raw, match, record)) {
      // Kept rather than skipped, so a malformed line makes a comparison with the expected list
      // fail. Well-formed records from other sources are dropped.
      lines.push_back({"unparsed", raw});
    } else if (match[2] == kPluginSource) {
      lines.push_back({match[1], match[3]});
    }
  }
  return lines;
}

}  // namespace moduletest
