/*
 * Works out where the host's executable, settings file and diagnostic log lie, and reports this on
 * standard error. FindPlaces derives the paths from the executable's location and the environment;
 * ShowBanner and CheckLogFolder take the result as given and ask the file system only what exists.
 * Paths are held as UTF-8 strings and converted where the file system is used.
 */
#include "tools/bfhost/banner.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "pal/utf16.h"
#include "pal/win32.h"
#ifndef _WIN32
#include "pal/posix/base/winsimRoot.h"
#endif
#include "tools/common/toolVersion.h"

namespace bfhost {

namespace {

namespace fs = std::filesystem;

constexpr DWORD kPathUnits = 32768;
constexpr char kAgentRootVariable[] = "AGENT_ROOT_DIR";
constexpr char kLogFileName[] = "bruteForce.log";
constexpr char kSettingsFileName[] = "zentl.ini";
#ifdef _WIN32
constexpr char kSeparator[] = "\\";
#else
constexpr char kSeparator[] = "/";
#endif

// The host executable's path as the module asks for it.
std::string HostExecutable() {
  std::basic_string<WCHAR> path(kPathUnits, 0);
  DWORD length = GetModuleFileNameW(nullptr, &path[0], kPathUnits);
  // The call returns 0 on failure and the buffer size when the path was cut. Both give an empty
  // string, which FolderOf turns into ".", the current folder.
  if (length == 0 || length >= kPathUnits) return std::string();
  std::string narrow;
  pal::ToUtf8(path.data(), length, &narrow);
  return narrow;
}

// Accepts both separators on each platform: "/opt/x/bfhost" gives "/opt/x", and a bare "bfhost"
// gives ".".
std::string FolderOf(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string(".") : path.substr(0, at);
}

// The error_code overload does not throw; a path that cannot be examined, for example for lack of
// permission, counts as absent.
bool Exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::u8path(path), ignored);
}

}  // namespace

HostPlaces FindPlaces() {
  HostPlaces places;
  places.hostFolder = FolderOf(HostExecutable());
  const char* root = std::getenv(kAgentRootVariable);
  // A variable that is set but empty counts as unset. With AGENT_ROOT_DIR=/srv/agent the log is
  // /srv/agent/log/bruteForce.log; zentl.ini stays beside the executable either way.
  places.logFromAgentRoot = root != nullptr && root[0] != '\0';
  places.logFolder =
      places.logFromAgentRoot ? std::string(root) + kSeparator + "log" : places.hostFolder;
  places.logFile = places.logFolder + kSeparator + kLogFileName;
  places.zentlIni = places.hostFolder + kSeparator + kSettingsFileName;
#ifndef _WIN32
  places.winsimRoot = pal::WinsimRoot();
#endif
  return places;
}

// The first match wins, so with both a policy file and a threshold only the file is named.
std::string PolicySource(const RunOptions& options) {
  if (!options.policyFile.empty()) return "the document in " + options.policyFile + " (--policy)";
  if (options.off) return "detection off (--off)";
  if (options.hasThreshold) return "threshold " + std::to_string(options.threshold) + " (--threshold)";
  return "none delivered: the stored policy, else the default threshold 5";
}

void ShowBanner(const RunOptions& options, const HostPlaces& places) {
  const std::string version = tooltext::VersionText("bfhost");
  std::fprintf(stderr, "%s\n", version.c_str());
  std::fprintf(stderr, "  module:          %s\n", options.modulePath.c_str());
  std::fprintf(stderr, "  policy:          %s\n", PolicySource(options).c_str());
  if (!places.winsimRoot.empty()) {
    std::fprintf(stderr, "  WINSIM_ROOT:     %s\n", places.winsimRoot.c_str());
  }
  std::fprintf(stderr, "  diagnostic log:  %s (%s)\n", places.logFile.c_str(),
               places.logFromAgentRoot ? "AGENT_ROOT_DIR/log" : "beside bfhost: AGENT_ROOT_DIR unset");
  std::fprintf(stderr, "  zentl.ini:       %s (%s)\n", places.zentlIni.c_str(),
               Exists(places.zentlIni) ? "present" : "absent: defaults apply");
  std::fprintf(stderr, "  alerts:          %s\n",
               options.alertsPath.empty() ? "standard output" : options.alertsPath.c_str());
  std::fprintf(stderr, "  console lines:   %s\n",
               options.consolePath.empty() ? "standard error" : options.consolePath.c_str());
  std::fprintf(stderr, "Ctrl-C to stop.\n");
}

bool CheckLogFolder(const HostPlaces& places, bool make) {
  if (Exists(places.logFolder)) return true;
  if (!make) {
    std::fprintf(stderr,
                 "bfhost: the log folder %s does not exist, so the plug-in writes no diagnostic "
                 "log (--make-log-folder creates it)\n",
                 places.logFolder.c_str());
    // A missing folder is only reported here, and true lets the caller carry on without a
    // diagnostic log.
    return true;
  }
  std::error_code error;
  fs::create_directories(fs::u8path(places.logFolder), error);
  // The error code decides, not the return value, which is also false when the folder already
  // exists, as when another process made it after the check above.
  if (error) {
    std::fprintf(stderr, "bfhost: cannot create the log folder %s: %s\n",
                 places.logFolder.c_str(), error.message().c_str());
    return false;
  }
  std::fprintf(stderr, "bfhost: created the log folder %s\n", places.logFolder.c_str());
  return true;
}

}  // namespace bfhost
