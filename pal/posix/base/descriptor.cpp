/*
 * Wraps POSIX descriptors in scoped owners and retry loops, so a caller gets a whole result or a
 * failure. The positioned reads and writes share one loop, which is handed the system call to use,
 * and they leave the descriptor's own offset alone; the sequential write advances it.
 */
#include "pal/posix/base/descriptor.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pal {
namespace {

// pread or pwrite until all `size` bytes are done; false on an error or
// when the file ends first.
template <typename Byte, typename Transfer>
bool TransferAllAt(int fd, Byte* bytes, size_t size, uint64_t offset, Transfer transfer) {
  while (size > 0) {
    ssize_t n = transfer(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // With 10 bytes wanted at offset 100 and 4 done by the first call, the next one asks for 6 at
    // 104.
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

FileLock::FileLock(int fd, bool exclusive) : fd_(fd), locked_(false) {
  int rc;
  do {
    rc = flock(fd, exclusive ? LOCK_EX : LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  // The descriptor is only borrowed, so it must stay open until the destructor, which unlocks only
  // if this succeeded.
  locked_ = rc == 0;
}

FileLock::~FileLock() {
  if (locked_) flock(fd_, LOCK_UN);
}

bool ReadAllAt(int fd, void* buffer, size_t size, uint64_t offset) {
  return TransferAllAt(fd, static_cast<uint8_t*>(buffer), size, offset, &pread);
}

bool WriteAllAt(int fd, const void* buffer, size_t size, uint64_t offset) {
  return TransferAllAt(fd, static_cast<const uint8_t*>(buffer), size, offset, &pwrite);
}

bool WriteAll(int fd, const void* buffer, size_t size) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = write(fd, in, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    in += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool IdOfFd(int fd, FileId* id) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  *id = FileId{st.st_dev, st.st_ino};
  return true;
}

bool IdOfPath(const std::string& path, FileId* id) {
  struct stat st {};
  // stat follows symbolic links, so a link yields its target's identity.
  if (stat(path.c_str(), &st) != 0) return false;
  *id = FileId{st.st_dev, st.st_ino};
  return true;
}

}  // namespace pal
