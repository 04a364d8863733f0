// Temporary folders and log file reading for the log tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testFolders.h"

namespace zentl_test {

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
struct TempDir : testsupport::TempFolder {
  TempDir() : TempFolder("zentl-") {}
};

// This process's log folder: "AGENT_ROOT_DIR" is set to a temporary root on
// the first call, which must come before the first log call.
const std::filesystem::path& processLogFolder();

// The whole file, or empty when it does not exist.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

// The records of a log file's content: each ends with " \n".
std::vector<std::string> splitRecords(const std::string& content);

}  // namespace zentl_test
