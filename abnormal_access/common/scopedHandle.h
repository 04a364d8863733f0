// RAII for Windows handles: closed with their own close call on every path.
#pragma once

#include "pal/win32.h"

// Owns one Windows handle and closes it with the function given as template argument. Moving goes
// through Release, which empties the source so that one owner is left; null and
// INVALID_HANDLE_VALUE count as empty and are not passed to Close.
template <BOOL(WINAPI* Close)(HANDLE)>
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : value(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : value(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~ScopedHandle() { Reset(); }

  HANDLE Get() const { return value; }
  explicit operator bool() const { return value != nullptr && value != INVALID_HANDLE_VALUE; }
  // For calls that return a handle through a pointer: the old handle is closed first, because the
  // call overwrites the slot.
  HANDLE* Address() {
    Reset();
    return &value;
  }
  HANDLE Release() {
    HANDLE old = value;
    value = nullptr;
    return old;
  }
  void Reset(HANDLE handle = nullptr) {
    HANDLE old = value;
    value = handle;
    if (old != nullptr && old != INVALID_HANDLE_VALUE) Close(old);
  }

 private:
  HANDLE value = nullptr;
};

// Events, tokens, threads: closed with CloseHandle.
using KernelHandle = ScopedHandle<CloseHandle>;
