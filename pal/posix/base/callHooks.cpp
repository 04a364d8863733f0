/*
 * Holds one process-wide observer pointer, which each hook loads once and calls through; while it
 * is null, no fault is due.
 */
#include "pal/posix/base/callHooks.h"

#include <atomic>

namespace pal {
namespace {

std::atomic<const CallObserver*> installed{nullptr};

}  // namespace

void InstallCallObserver(const CallObserver* observer) {
  // Pairs with the hooks' acquire loads: a thread that sees the pointer also sees the observer's
  // filled-in fields.
  installed.store(observer, std::memory_order_release);
}

bool FaultDue(const char* function, DWORD* error) {
  const CallObserver* observer = installed.load(std::memory_order_acquire);
  return observer != nullptr && observer->faultDue(function, true, error);
}

bool FaultDueBuilt(const std::string& function, DWORD* error) {
  const CallObserver* observer = installed.load(std::memory_order_acquire);
  // Passes false because this address is only good while the caller's string lives.
  return observer != nullptr && observer->faultDue(function.c_str(), false, error);
}

void NoteReadSizeOffered(DWORD size) {
  const CallObserver* observer = installed.load(std::memory_order_acquire);
  if (observer != nullptr) observer->readSizeOffered(size);
}

}  // namespace pal
