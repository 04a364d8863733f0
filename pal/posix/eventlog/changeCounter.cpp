#include "pal/posix/eventlog/changeCounter.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>

#include "pal/posix/base/descriptor.h"
#include "pal/posix/base/windowsError.h"

namespace pal {
namespace evt {
namespace {

constexpr char kSuffix[] = ".changes";
constexpr mode_t kFileMode = 0644;
constexpr size_t kCounterFileSize = 4096;  // one page, the unit of a mapping

struct CounterTable {
  std::mutex mutex;
  std::map<std::string, uint32_t*> counters;  // by log path; mappings kept for the process
};

CounterTable& Table() {
  static CounterTable* table = new CounterTable;  // outlives static destructors
  return *table;
}

uint32_t* MapCounter(const std::string& path, DWORD* error) {
  UniqueFd fd(open((path + kSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0) {
    *error = WindowsErrorOf(errno, ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // Growing is the same for every process, so a race between two is harmless.
  if (info.st_size < static_cast<off_t>(kCounterFileSize) &&
      ftruncate(fd.get(), kCounterFileSize) != 0) {
    *error = WindowsErrorOf(errno, ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* mapped = mmap(nullptr, kCounterFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (mapped == MAP_FAILED) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return static_cast<uint32_t*>(mapped);
}

}  // namespace

uint32_t* ChangeCounterOf(const std::string& path, DWORD* error) {
  CounterTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.counters.find(path);
  if (it != table.counters.end()) return it->second;
  uint32_t* counter = MapCounter(path, error);
  if (counter != nullptr) table.counters.emplace(path, counter);
  return counter;
}

void NoteLogChanged(const std::string& path) {
  DWORD error = ERROR_SUCCESS;
  uint32_t* counter = ChangeCounterOf(path, &error);
  if (counter == nullptr) return;
  __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST);
  // Not FUTEX_PRIVATE: the watchers are in any process.
  syscall(SYS_futex, counter, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace evt
}  // namespace pal
