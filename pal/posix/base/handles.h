// The emulated kernel's handle table, shared by every area of libwinsim.
// Internal to pal/: production code only sees HANDLE values.
#pragma once

#include <memory>

#include "pal/posix/base/base.h"

namespace pal {

// Anything a HANDLE can name. Closing the last handle destroys the object.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// Registers an object and returns a new handle for it (never NULL).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle if it is of type T, else null.
std::shared_ptr<KernelObject> LookupHandleObject(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandle(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandleObject(handle));
}

// Removes a handle; false if it was not open. Only objects of type T are
// removed by the typed form, so CloseEventLog cannot close an event.
bool RemoveHandle(HANDLE handle);
template <typename T>
bool RemoveHandleOf(HANDLE handle) {
  if (!LookupHandle<T>(handle)) return false;
  return RemoveHandle(handle);
}

}  // namespace pal
