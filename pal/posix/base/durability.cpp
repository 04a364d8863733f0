/*
 * One process-wide flag, on from the start, decides whether a flush runs fsync or merely checks
 * the descriptor.
 */
#include "pal/posix/base/durability.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace pal {
namespace {

// Relaxed access is enough, as the flag publishes no other data.
std::atomic<bool> durable{true};

}  // namespace

void SetDurableWrites(bool on) { durable.store(on, std::memory_order_relaxed); }

bool ScratchSystem() { return !durable.load(std::memory_order_relaxed); }

bool FlushToDisk(int fd) {
  if (durable.load(std::memory_order_relaxed)) return fsync(fd) == 0;
  return fcntl(fd, F_GETFD) != -1;  // a bad descriptor still fails
}

}  // namespace pal
