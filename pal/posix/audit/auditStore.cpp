#include "pal/posix/audit/auditStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>

#include "pal/posix/base/descriptor.h"
#include "pal/posix/base/regularFile.h"
#include "pal/posix/base/replaceFile.h"
#include "pal/posix/base/windowsError.h"
#include "pal/posix/base/winsimRoot.h"

namespace pal {
namespace audit {
namespace {

constexpr char kPolicyFile[] = "/auditpol.csv";
constexpr char kFallbackMachine[] = "WINSIM";

DWORD ErrorFromErrno(int err) { return WindowsErrorOf(err, ERROR_WRITE_FAULT); }

// Writers serialise on the state directory itself: the policy file is
// replaced on every write, so a lock on it would guard a stale inode.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& dir)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        lock_(fd_ ? std::make_unique<FileLock>(fd_.get(), true) : nullptr) {}
  bool Locked() const { return lock_ != nullptr && lock_->locked(); }

 private:
  UniqueFd fd_;
  std::unique_ptr<FileLock> lock_;  // released before the descriptor closes
};

// The whole file, or true with *missing set when there is none. A path
// that is not a regular file is an unreadable policy.
bool ReadWholeFile(const std::string& path, std::string* text, bool* missing, DWORD* error) {
  *missing = false;
  DWORD readError = ERROR_SUCCESS;
  if (pal::ReadRegularFile(path, text, &readError)) return true;
  if (readError == ERROR_FILE_NOT_FOUND) {
    *missing = true;
    text->clear();
    return true;
  }
  *error = readError;
  return false;
}

std::string MachineName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return kFallbackMachine;
  return name;
}

}  // namespace

std::string PolicyPath() { return WinsimRoot() + kPolicyFile; }

bool ReadSettings(Settings* settings, DWORD* error) {
  std::string text;
  bool missing = false;
  if (!ReadWholeFile(PolicyPath(), &text, &missing, error)) return false;
  *settings = missing ? DefaultSettings() : SettingsOf(ParsePolicyFile(text));
  return true;
}

bool UpdateSettings(const std::function<void(Settings&)>& change, DWORD* error) {
  const std::string root = WinsimRoot();
  DirectoryLock lock(root);
  if (!lock.Locked()) {
    *error = ErrorFromErrno(errno);
    return false;
  }
  const std::string path = root + kPolicyFile;
  std::string text;
  bool missing = false;
  if (!ReadWholeFile(path, &text, &missing, error)) return false;
  PolicyFile file = ParsePolicyFile(text);
  Settings settings = SettingsOf(file);
  change(settings);
  return ReplaceFileContents(path, RenderPolicyFile(file, settings, MachineName()), error);
}

}  // namespace audit
}  // namespace pal
