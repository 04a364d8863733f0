/*
 * Gives a fuzzing process one temporary root and a way to stop on a broken property. The stored
 * path doubles as the "already prepared" mark, and the exit handler reads it to know what to
 * delete.
 */
#include "fuzz/fuzzRoot.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fuzz {
namespace {

namespace fs = std::filesystem;

std::string& RootPath() {
  static std::string* root = new std::string;  // outlives static destructors
  return *root;
}

void RemoveRoot() {
  // With an error_code, remove_all reports failure without throwing during exit.
  std::error_code ignored;
  if (!RootPath().empty()) fs::remove_all(RootPath(), ignored);
}

}  // namespace

const std::string& PrepareRoot() {
  std::string& root = RootPath();
  if (!root.empty()) return root;
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "bf-fuzz-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so root is assigned only once the folder
  // exists.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root = pattern;
  const std::string agentRoot = root + "/agent";
  fs::create_directory(agentRoot, error);
  setenv("WINSIM_ROOT", root.c_str(), 1);
  setenv("AGENT_ROOT_DIR", agentRoot.c_str(), 1);
  std::atexit(RemoveRoot);
  return root;
}

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz
