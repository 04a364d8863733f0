// The registry section of the sim control API: the writer side for tests and tools.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "pal/posix/registry/regFile.h"
#include "pal/posix/registry/textCodec.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {
namespace {

std::mutex& WriterMutex() {
  static std::mutex* mutex = new std::mutex;  // outlives static destructors
  return *mutex;
}

// Written beside the file and renamed over it, so a reader sees the old
// file or the new one, never a part.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    file.close();
    if (!file) return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool SetRegistryValue(const std::string& keyPath, const std::string& name, DWORD type,
                      const std::vector<uint8_t>& data) {
  std::u16string widePath;
  std::u16string wideName;
  if (!reg::Utf8ToUtf16(keyPath, widePath) || !reg::Utf8ToUtf16(name, wideName)) return false;
  std::u16string canonical = reg::CanonicalKeyPath(widePath, true);
  if (canonical.empty() || canonical.find(u'\\') == std::u16string::npos) return false;

  std::lock_guard<std::mutex> lock(WriterMutex());
  reg::RegistryImage image = reg::ParseRegFile(reg::ReadRegistryFile());
  reg::RegValue value;
  value.name = wideName;
  value.type = type;
  value.data = data;
  reg::RegistryImage::SetValue(image.AddKey(canonical), std::move(value));
  return ReplaceFile(reg::RegistryFilePath(), reg::SerializeRegFile(image));
}

std::string RegistryFilePath() { return reg::RegistryFilePath(); }

}  // namespace sim
}  // namespace pal
