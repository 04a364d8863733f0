// Private state folders for a benchmark program, so it never touches a real
// emulated system or agent root: WINSIM_ROOT and AGENT_ROOT_DIR (with its
// log/ folder) point into a temporary folder removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class PrivateRoot {
 public:
  explicit PrivateRoot(const char* name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
    std::filesystem::create_directories(root / "log");
    setenv("WINSIM_ROOT", root.c_str(), 1);
    setenv("AGENT_ROOT_DIR", root.c_str(), 1);
  }
  ~PrivateRoot() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  PrivateRoot(const PrivateRoot&) = delete;
  PrivateRoot& operator=(const PrivateRoot&) = delete;

 private:
  std::filesystem::path root;
};
