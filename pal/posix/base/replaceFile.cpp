/*
 * Fills a temporary sibling and renames it over the target only once write, flush and close have
 * all succeeded.
 */
#include "pal/posix/base/replaceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pal/posix/base/descriptor.h"
#include "pal/posix/base/durability.h"
#include "pal/posix/base/windowsError.h"

namespace pal {
namespace {

constexpr mode_t kFileMode = 0644;

DWORD WriteErrorOf(int error) { return WindowsErrorOf(error, ERROR_WRITE_FAULT); }

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& bytes, DWORD* error) {
  // Named for this thread, so concurrent writers never share a sibling.
  const std::string temp =
      path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(gettid());
  // O_TRUNC empties a leftover of the same name, should the ids recur after a crash.
  UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (!fd) {
    *error = WriteErrorOf(errno);
    return false;
  }
  bool written = WriteAll(fd.get(), bytes.data(), bytes.size()) && FlushToDisk(fd.get());
  // Saved before close can overwrite it; a close error replaces it only after a good write.
  int savedErrno = errno;
  if (close(fd.release()) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (written && rename(temp.c_str(), path.c_str()) == 0) return true;
  // Here the rename failed; its errno is taken before unlink can change it.
  if (written) savedErrno = errno;
  unlink(temp.c_str());
  *error = WriteErrorOf(savedErrno);
  return false;
}

}  // namespace pal
