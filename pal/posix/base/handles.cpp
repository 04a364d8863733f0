#include "pal/posix/base/handles.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "pal/posix/base/exportGuard.h"

namespace pal {
namespace {

// The open handles in order of their values, which only grow: a new one
// goes at the end, and a lookup is a binary search (no hashing and no
// division, twice for every record a reader reads).
struct HandleTable {
  using Entry = std::pair<uintptr_t, std::shared_ptr<KernelObject>>;
  std::mutex mutex;
  std::vector<Entry> objects;
  uintptr_t next = 0x100;  // multiples of 4, as Windows hands them out

  std::vector<Entry>::iterator Find(HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    auto it = std::lower_bound(objects.begin(), objects.end(), value,
                               [](const Entry& entry, uintptr_t v) { return entry.first < v; });
    return it != objects.end() && it->first == value ? it : objects.end();
  }
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destructors
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  uintptr_t value = table.next;
  table.objects.emplace_back(value, std::move(object));
  table.next += 4;
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandleObject(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.Find(handle);
  return it == table.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> doomed;  // destroyed outside the lock
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.Find(handle);
  if (it == table.objects.end()) return false;
  doomed = std::move(it->second);
  table.objects.erase(it);
  return true;
}

}  // namespace pal

// CloseHandle: closes any handle of the emulated system.
// Returns FALSE with ERROR_INVALID_HANDLE for a handle that is not open.
PAL_API BOOL CloseHandle(HANDLE handle) {
  return pal::GuardedCall("CloseHandle", FALSE, [&]() -> BOOL {
    if (!pal::RemoveHandle(handle)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return TRUE;
  });
}
