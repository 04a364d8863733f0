/*
 * Picks the state directory from the environment, falling back to the user's home, and creates it
 * on demand. Nothing is cached, and a directory that cannot be made is not reported: the path is
 * returned either way.
 */
#include "pal/posix/base/winsimRoot.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pal {
namespace {

constexpr mode_t kDirectoryMode = 0755;

std::string NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeDirectory() {
  std::string home = NonEmptyEnv("HOME");
  if (!home.empty()) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // The strings of `entry` live in `buffer`, so pw_dir has to be copied into the returned string
  // before this function ends.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found) {
    return found->pw_dir;
  }
  return "/tmp";
}

// mkdir -p; an existing directory is fine.
void MakeDirectories(const std::string& path) {
  // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b" once find returns npos.
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), kDirectoryMode) != 0 && errno != EEXIST) return;
    if (slash == std::string::npos) return;
  }
}

}  // namespace

std::string WinsimRoot() {
  std::string root = NonEmptyEnv("WINSIM_ROOT");
  if (root.empty()) {
    std::string state = NonEmptyEnv("XDG_STATE_HOME");
    // XDG: a relative value is invalid and is ignored.
    root = (!state.empty() && state[0] == '/') ? state + "/winsim"
                                               : HomeDirectory() + "/.local/state/winsim";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  struct stat st {};
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) MakeDirectories(root);
  return root;
}

}  // namespace pal
