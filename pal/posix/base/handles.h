// The emulated kernel's handle table, shared by every area of libwinsim.
// Internal to pal/: production code only sees HANDLE values.
#pragma once

#include <cstdint>
#include <memory>

#include "pal/posix/base/base.h"

namespace pal {

// What a handle can name. Each kind of object names its own (kKind), so a
// lookup by type compares one value instead of asking the run-time type
// information, which the emulated log's reads would pay twice per record.
enum class ObjectKind : uint8_t { kEvent, kEventLog, kRegistryKey, kToken };

// Anything a HANDLE can name. Closing the last handle destroys the object.
class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  ObjectKind kind() const { return kind_; }

 private:
  const ObjectKind kind_;
};

// Registers an object and returns a new handle for it (never NULL).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle if it is of type T, else null.
std::shared_ptr<KernelObject> LookupHandleObject(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object = LookupHandleObject(handle);
  if (!object || object->kind() != T::kKind) return nullptr;
  return std::static_pointer_cast<T>(std::move(object));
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
