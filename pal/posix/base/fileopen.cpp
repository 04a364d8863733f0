#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pal/posix/base/base.h"
#include "pal/posix/base/regularFile.h"
#include "pal/posix/base/windowsError.h"

namespace pal {
namespace {

constexpr size_t kReadPiece = 64 * 1024;

// A path that cannot be opened or read is refused, as Windows answers for
// what it cannot hand out.
DWORD OpenErrorOf(int error) { return WindowsErrorOf(error, ERROR_ACCESS_DENIED); }

int Refuse(DWORD* error) {
  errno = EACCES;
  *error = ERROR_ACCESS_DENIED;
  return -1;
}

// The open flags of a CRT mode and the mode fdopen takes for them.
bool FlagsOfMode(const std::string& mode, int* flags, std::string* streamMode) {
  const std::string letters = mode.substr(0, mode.find(','));
  if (letters.empty()) return false;
  const bool update = letters.find('+') != std::string::npos;
  switch (letters[0]) {
    case 'r':
      *flags = update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      *flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      *flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  if (letters.find('x') != std::string::npos) *flags |= O_EXCL;
  *streamMode = std::string(1, letters[0]) + (update ? "+" : "");
  return true;
}

}  // namespace

int OpenRegularFile(const std::string& path, int flags, mode_t mode, DWORD* error) {
  // Looked at before opening, so no device is opened at all; looked at
  // again after, for a path that changed in between.
  struct stat named {};
  if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) return Refuse(error);
  // O_NONBLOCK: a FIFO that appears in between opens at once, to be refused.
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) {
    *error = OpenErrorOf(errno);
    return -1;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    return Refuse(error);
  }
  // A regular file ignores the flag; the descriptor is left as open(2) gives it.
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

bool ReadRegularFile(const std::string& path, std::string* content, DWORD* error) {
  const int fd = OpenRegularFile(path, O_RDONLY, 0, error);
  if (fd < 0) return false;
  std::string data;
  std::string piece(kReadPiece, '\0');
  for (;;) {
    const ssize_t got = read(fd, &piece[0], piece.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = OpenErrorOf(errno);
      close(fd);
      return false;
    }
    data.append(piece, 0, static_cast<size_t>(got));
  }
  close(fd);
  *content = std::move(data);
  return true;
}

std::string ReadRegularFileOrEmpty(const std::string& path) {
  std::string content;
  DWORD error = 0;
  if (!ReadRegularFile(path, &content, &error)) return std::string();
  return content;
}

FILE* OpenRegularStream(const std::string& path, const std::string& mode) {
  int flags = 0;
  std::string streamMode;
  if (!FlagsOfMode(mode, &flags, &streamMode)) {
    errno = EINVAL;
    return nullptr;
  }
  DWORD error = 0;
  const int fd = OpenRegularFile(path, flags, 0666, &error);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, streamMode.c_str());
  if (stream == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}

}  // namespace pal

// _wfsopen: _wfopen with a share flag. Windows refuses an open that
// conflicts with another handle's share mode; POSIX never does, and what is
// left is the plain open.
extern "C++" FILE* _wfsopen(const WCHAR* path, const WCHAR* mode, int /*shflag*/) {
  return _wfopen(path, mode);
}
