/*
 * Points AGENT_ROOT_DIR at a temporary folder of this process and counts the log records that
 * appear there after a chosen moment. The first UseProcessLogFolder call or LogTail creates the
 * folder through Folder. A LogTail keeps the file size at its construction, Text reads from that
 * offset to the present end, and Count runs a regular expression over the result.
 */
#include "tests/abnormal_access/common/logCapture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <system_error>

#include "pal/win32.h"

namespace {

namespace fs = std::filesystem;

void SetAgentRoot(const std::string& value) {
#ifdef _WIN32
  _putenv_s("AGENT_ROOT_DIR", value.c_str());
#else
  setenv("AGENT_ROOT_DIR", value.c_str(), 1);
#endif
}

class ProcessLogFolder {
 public:
  ProcessLogFolder() {
    // A name no other process uses: this one's identifier and a counter.
    const std::string base = "bf-log-" + std::to_string(GetCurrentProcessId()) + "-";
    std::error_code error;
    // For an existing folder create_directory returns false without an error, so a leftover ending
    // in 0 leads on to 1. A real error stops the loop and leaves root empty.
    for (int attempt = 0; root.empty(); ++attempt) {
      fs::path candidate = fs::temp_directory_path() / (base + std::to_string(attempt));
      if (fs::create_directory(candidate, error)) root = candidate;
      if (error) return;
    }
    fs::create_directories(root / "log");
    SetAgentRoot(root.string());
  }
  ~ProcessLogFolder() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
  fs::path LogFile() const { return root / "log" / "bruteForce.log"; }

 private:
  fs::path root;
};

ProcessLogFolder& Folder() {
  // Built on the first call and destroyed at process exit, which removes the folder; later calls
  // get the same object.
  static ProcessLogFolder folder;
  return folder;
}

size_t FileSize(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // A log file that does not exist yet counts as size 0, so the tail then covers it from its first
  // byte.
  return error ? 0 : static_cast<size_t>(size);
}

std::string EscapeRegex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement $& stands for the matched character, so "a.b" becomes "a\.b".
  return std::regex_replace(text, special, R"(\$&)");
}

}  // namespace

void UseProcessLogFolder() { Folder(); }

LogTail::LogTail() : start(FileSize(Folder().LogFile())) {}

std::string LogTail::Text() const {
  std::ifstream file(Folder().LogFile(), std::ios::binary);
  if (!file) return {};
  file.seekg(static_cast<std::streamoff>(start));
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int LogTail::CountInfo(const std::string& message) const { return Count("INFO", message); }

int LogTail::Count(const std::string& level, const std::string& message) const {
  // Windows builds record the file with backslashes.
  const std::string separator = EscapeRegex(std::string(1, PAL_PATH_SEPARATOR));
  // The closing space and line end make the message match whole: "open" does not count a record
  // saying "open failed". The level goes in unescaped and is read as part of the pattern.
  const std::regex record("Level: " + level + " File: abnormal_access" + separator + "common" +
                          separator + "(eventLogHandle|eventRecordDecoder)\\.cpp, Line: [0-9]{5}: " +
                          EscapeRegex(message) + " \r?\n");
  const std::string text = Text();
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), record),
                                        std::sregex_iterator()));
}
