#include "pal/posix/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pal/posix/base/durability.h"
#include "pal/posix/base/exportGuard.h"
#include "pal/posix/base/windowsError.h"
#include "pal/utf16.h"

namespace {

// UTF-16 path to the UTF-8 one the file system takes; false when the text
// is not valid UTF-16.
bool NarrowPath(LPCWSTR path, std::string* out) {
  return pal::ToUtf8(path, wcslen(path), out, pal::IllFormed::kFail);
}

DWORD ErrorOfErrno(int error) { return pal::WindowsErrorOf(error, ERROR_WRITE_FAULT); }

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The folder that holds path's directory entry, flushed so a rename in it
// survives a power loss.
bool SyncParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = pal::FlushToDisk(fd);
  close(fd);
  return synced;
}

}  // namespace

PAL_API BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  return pal::GuardedCall("MoveFileExW", FALSE, [&]() -> BOOL {
    constexpr DWORD kKnownFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (existingFileName == nullptr || newFileName == nullptr || (flags & ~kKnownFlags) != 0) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    std::string from;
    std::string to;
    if (!NarrowPath(existingFileName, &from) || !NarrowPath(newFileName, &to)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    struct stat source {};
    // lstat looks at a symbolic link itself, as rename does, so a link whose target is gone can
    // still be moved.
    if (lstat(from.c_str(), &source) != 0) return Fail(ErrorOfErrno(errno));
    struct stat target {};
    // rename replaces an existing target without asking, so the target is looked up first when the
    // caller did not allow that.
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && lstat(to.c_str(), &target) == 0) {
      return Fail(ERROR_ALREADY_EXISTS);
    }
    if (rename(from.c_str(), to.c_str()) != 0) return Fail(ErrorOfErrno(errno));
    // The rename has already happened here: a FALSE from this step means it may not be on disk,
    // not that the old name is still there.
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0 && !SyncParentFolder(to)) {
      return Fail(ERROR_WRITE_FAULT);
    }
    return TRUE;
  });
}

PAL_API BOOL DeleteFileW(LPCWSTR fileName) {
  return pal::GuardedCall("DeleteFileW", FALSE, [&]() -> BOOL {
    if (fileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::string path;
    if (!NarrowPath(fileName, &path)) return Fail(ERROR_INVALID_PARAMETER);
    if (unlink(path.c_str()) != 0) return Fail(ErrorOfErrno(errno));
    return TRUE;
  });
}

extern "C++" int _fileno(FILE* stream) {
  // fileno needs a valid stream, so null is answered before the call.
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return fileno(stream);
}

extern "C++" int _commit(int fd) { return pal::FlushToDisk(fd) ? 0 : -1; }
