/*
 * Points the process's logging at a temporary root through the environment, and turns log files
 * into records that tests can compare.
 */
#include "tests/zentl/logFiles.h"
#include "tests/support/testFiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zentl_test {

const std::filesystem::path& processLogFolder() {
  // Static, so the folder outlives every caller and goes only at process exit.
  static TempDir root;
  static const std::filesystem::path folder = [] {
    std::filesystem::path log = root.path() / "log";
    std::filesystem::create_directory(log);
    setenv("AGENT_ROOT_DIR", root.path().c_str(), 1);
    return log;
  }();
  return folder;
}

std::string readFile(const std::filesystem::path& path) {
  return testsupport::ReadAll(path.string());
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::vector<std::string> splitRecords(const std::string& content) {
  std::vector<std::string> records;
  const std::string end = " \n";
  size_t start = 0;
  // "a \nb \nc" gives "a \n" and "b \n"; the unfinished "c" is dropped, and a message containing "
  // \n" would be split.
  for (size_t at = content.find(end); at != std::string::npos; at = content.find(end, start)) {
    records.push_back(content.substr(start, at + end.size() - start));
    start = at + end.size();
  }
  return records;
}

}  // namespace zentl_test
