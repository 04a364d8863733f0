// The registry section of the sim control API: the writer side for tests and tools.
#include <mutex>

#include "pal/posix/base/replaceFile.h"
#include "pal/posix/registry/regFile.h"
#include "pal/posix/registry/textCodec.h"
#include "pal/sim/sim.h"

namespace pal {
namespace sim {
namespace {

// Guards against other threads of this process only; it does not lock the file itself.
std::mutex& WriterMutex() {
  static std::mutex* mutex = new std::mutex;  // outlives static destructors
  return *mutex;
}

}  // namespace

bool SetRegistryValue(const std::string& keyPath, const std::string& name, DWORD type,
                      const std::vector<uint8_t>& data) {
  std::u16string widePath;
  std::u16string wideName;
  if (!reg::Utf8ToUtf16(keyPath, widePath) || !reg::Utf8ToUtf16(name, wideName)) return false;
  std::u16string canonical = reg::CanonicalKeyPath(widePath, true);
  // A path without a backslash names just a root key, and values are not set there, so "HKLM"
  // alone is refused.
  if (canonical.empty() || canonical.find(u'\\') == std::u16string::npos) return false;

  // Held from the read to the replacement: if two calls started from the same image, the later
  // write would drop the earlier one's value.
  std::lock_guard<std::mutex> lock(WriterMutex());
  reg::RegistryImage image = reg::ParseRegFile(reg::ReadRegistryFile());
  reg::RegValue value;
  value.name = wideName;
  value.type = type;
  value.data = data;
  reg::RegistryImage::SetValue(image.AddKey(canonical), std::move(value));
  DWORD error = 0;
  return ReplaceFileContents(reg::RegistryFilePath(), reg::SerializeRegFile(image), &error);
}

std::string RegistryFilePath() { return reg::RegistryFilePath(); }

}  // namespace sim
}  // namespace pal
