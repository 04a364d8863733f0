// The SDK's COM-style base: the reference count and a counted reference.
#pragma once

#include <atomic>

#include "pal/win32.h"

// The agent is built with Microsoft's compiler. A member function that
// returns a structure takes the hidden result pointer after `this` under
// MSVC's x64 convention, before it under GCC's (and clang's in MinGW mode).
// There such a slot is declared with the pointer explicit, which makes the
// code MSVC's, and an inline returning the value sits beside it.
#if defined(_WIN32) && !defined(_MSC_VER)
#define ZRCOM_EXPLICIT_STRUCT_RETURNS 1
#else
#define ZRCOM_EXPLICIT_STRUCT_RETURNS 0
#endif

namespace zrsdk {
namespace zrcom {

// Holds an object's reference count. A concrete class derives first from its
// main interface and then from CUnknownImp; the final Release destroys the
// whole object through this virtual destructor.
class CUnknownImp {
 public:
  CUnknownImp() = default;
  CUnknownImp(const CUnknownImp&) = delete;
  CUnknownImp& operator=(const CUnknownImp&) = delete;
  virtual ~CUnknownImp() = default;

 protected:
  // Interlocked increment; returns the new count.
  ULONG AddRefImp() { return static_cast<ULONG>(refCount.fetch_add(1) + 1); }
  // Interlocked decrement; the release from 1 destroys the object and gives 0.
  ULONG ReleaseImp() {
    LONG before = refCount.fetch_sub(1);
    if (before == 1) {
      delete this;
      return 0;
    }
    return static_cast<ULONG>(before - 1);
  }

 private:
  std::atomic<LONG> refCount{0};
};

// A counted reference obtained from elsewhere: released once, when it is
// reset or destroyed; never AddRef'd by the holder.
template <typename T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  ~TComPtr() { Reset(); }

  T* Get() const { return ptr; }
  T* operator->() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
  // Releases the current reference and hands out the slot for an out parameter.
  void** ResetAndGetAddress() {
    Reset();
    return reinterpret_cast<void**>(&ptr);
  }
  void Reset() {
    T* old = ptr;
    ptr = nullptr;
    if (old != nullptr) old->Release();
  }

 private:
  T* ptr = nullptr;
};

}  // namespace zrcom
}  // namespace zrsdk
