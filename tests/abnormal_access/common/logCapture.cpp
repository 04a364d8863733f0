#include "tests/abnormal_access/common/logCapture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <system_error>

namespace {

namespace fs = std::filesystem;

class ProcessLogFolder {
 public:
  ProcessLogFolder() {
    std::string pattern = (fs::temp_directory_path() / "bf-log-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
    fs::create_directories(root / "log");
    setenv("AGENT_ROOT_DIR", root.c_str(), 1);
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
  static ProcessLogFolder folder;
  return folder;
}

size_t FileSize(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<size_t>(size);
}

std::string EscapeRegex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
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
  const std::regex record(
      "Level: " + level + " File: abnormal_access/common/eventLogHandle\\.cpp, Line: [0-9]{5}: " +
      EscapeRegex(message) + " \r?\n");
  const std::string text = Text();
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), record),
                                        std::sregex_iterator()));
}
