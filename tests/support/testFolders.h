// The folders of a test or benchmark program: its own (where the build puts
// the module and the tools beside it), and temporary ones, so it never
// touches a real emulated system or agent root.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The folder of the running program; "." when it cannot be told.
std::string ProgramFolder();

// A fresh folder "<temporary directory>/<prefix>XXXXXX"; empty when none
// could be made.
std::string MakeTempFolder(const std::string& prefix);
// The folder and everything in it, errors ignored (a test is ending).
void RemoveTempFolder(const std::string& folder);

// A fresh folder "<temporary directory>/<prefix>XXXXXX", removed with
// everything in it when the object goes; throws when none can be made.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// WINSIM_ROOT and AGENT_ROOT_DIR (with its log/ folder) both point into one
// temporary folder "<name>-XXXXXX", removed at destruction.
class PrivateRoot {
 public:
  explicit PrivateRoot(const char* name);
  ~PrivateRoot();
  PrivateRoot(const PrivateRoot&) = delete;
  PrivateRoot& operator=(const PrivateRoot&) = delete;

  const std::string& Path() const { return root; }

 private:
  std::string root;
};

}  // namespace testsupport
