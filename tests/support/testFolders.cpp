/*
 * Locates the program's own folder, and makes and removes temporary ones. TempFolder and
 * PrivateRoot both build on MakeTempFolder and RemoveTempFolder, so a folder lives as long as its
 * object. PrivateRoot also changes the process's environment, so it must be built before the code
 * that reads those variables.
 */
#include "tests/support/testFolders.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace testsupport {

std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return ".";
  return std::filesystem::path(std::string(path, static_cast<size_t>(length)))
      .parent_path()
      .string();
}

std::string MakeTempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so pattern then holds the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

void RemoveTempFolder(const std::string& folder) {
  // Empty is what a failed MakeTempFolder returns, so there is nothing to remove.
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TempFolder::TempFolder(const std::string& prefix) : path_(MakeTempFolder(prefix)) {
  if (path_.empty()) throw std::runtime_error("cannot make a temporary folder for " + prefix);
}

TempFolder::~TempFolder() { RemoveTempFolder(path_.string()); }

PrivateRoot::PrivateRoot(const char* name) : root(MakeTempFolder(std::string(name) + "-")) {
  if (root.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(root) / "log", ignored);
  setenv("WINSIM_ROOT", root.c_str(), 1);
  setenv("AGENT_ROOT_DIR", root.c_str(), 1);
}

PrivateRoot::~PrivateRoot() { RemoveTempFolder(root); }

}  // namespace testsupport
