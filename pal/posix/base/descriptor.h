// File descriptors as every area of libwinsim uses them: ownership, a
// flock held for a scope, reads and writes that finish or fail whole, and
// which file a descriptor or a path names. Internal to pal/.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pal {

// Owns a file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// flock for the lifetime of the object.
class FileLock {
 public:
  FileLock(int fd, bool exclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_;
};

// Exactly `size` bytes at `offset`; false on a short read or an error.
bool ReadAllAt(int fd, void* buffer, size_t size, uint64_t offset);
// All `size` bytes at `offset`, or all at the current position; false with
// errno set when a write fails.
bool WriteAllAt(int fd, const void* buffer, size_t size, uint64_t offset);
bool WriteAll(int fd, const void* buffer, size_t size);

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
  bool operator!=(const FileId& o) const { return !(*this == o); }
};

// Which file a descriptor or a path names now; false when there is none.
bool IdOfFd(int fd, FileId* id);
bool IdOfPath(const std::string& path, FileId* id);

}  // namespace pal
