/*
 * Gives the detection tests temporary system and agent roots and lets them read what was logged
 * after a chosen moment. The first ProcessLogFile call, direct or through a LogTail, creates both
 * folders and sets the environment variables; later calls reuse them. A LogTail keeps the log's
 * size at construction, and Text returns what lies beyond it.
 */
#include "tests/abnormal_access/bruteForceDetect/src/detectionSupport.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "tests/support/testFolders.h"

namespace detection_test {
namespace {

namespace fs = std::filesystem;

// Removed with everything in it when the test process ends.
struct ProcessFolders {
  ProcessFolders() {
    winsimRoot = testsupport::MakeTempFolder("bf-detect-sim-");
    agentRoot = testsupport::MakeTempFolder("bf-detect-agent-");
    fs::create_directories(fs::path(agentRoot) / "log");
    setenv("WINSIM_ROOT", winsimRoot.c_str(), 1);
    setenv("AGENT_ROOT_DIR", agentRoot.c_str(), 1);
    logFile = (fs::path(agentRoot) / "log" / "bruteForce.log").string();
  }
  ~ProcessFolders() {
    testsupport::RemoveTempFolder(winsimRoot);
    testsupport::RemoveTempFolder(agentRoot);
  }
  std::string winsimRoot;
  std::string agentRoot;
  std::string logFile;
};

// A log not yet created counts as 0 bytes, so a LogTail built before the first line covers the
// whole file.
size_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<size_t>(size);
}

}  // namespace

const std::string& ProcessLogFile() {
  static ProcessFolders folders;
  return folders.logFile;
}

LogTail::LogTail() : start(FileSize(ProcessLogFile())) {}

std::string LogTail::Text() const {
  std::ifstream file(ProcessLogFile(), std::ios::binary);
  if (!file) return std::string();
  // The offset never advances, so a second call returns the earlier text again plus anything new.
  file.seekg(static_cast<std::streamoff>(start));
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void SetPolicy(PluginRegister& plugin, bool isOpen, int32_t threshold) {
  plugin.SetPolicy(isOpen, threshold);
}

std::string CommandOutput(const std::string& command) {
  // The deleter's pclose waits for the command and its exit status is dropped; only standard
  // output is captured.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::string();
  std::string output;
  char chunk[256];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe.get())) > 0) output.append(chunk, got);
  return output;
}

}  // namespace detection_test
