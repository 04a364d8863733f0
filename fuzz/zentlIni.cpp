// The zentl.ini rules on arbitrary file content: for our module name, and
// for the name the content's first entry gives, so that every input also
// reaches the settings of a line that names its module.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzRoot.h"
#include "zentl/public/logSettings.h"

namespace {

constexpr char kModuleName[] = "bruteForce";
constexpr char kNameEnds[] = "\n= ";
constexpr int32_t kLevels[] = {100, 200, 300, 400, 500, 600};

bool IsKnownLevel(int32_t level) {
  for (int32_t known : kLevels) {
    if (level == known) return true;
  }
  return false;
}

void Apply(const std::string& content, const std::string& name) {
  zentl::LogSettings settings;
  zentl::applyLogSettings(content, name, settings);
  fuzz::Require(IsKnownLevel(settings.level), "the level is always one the logger knows");
}

// The first piece of the content between separators, as the rules read a
// module name.
std::string FirstName(const std::string& content) {
  const size_t start = content.find_first_not_of(kNameEnds);
  if (start == std::string::npos) return std::string();
  const size_t end = content.find_first_of(kNameEnds, start);
  return content.substr(start, end == std::string::npos ? end : end - start);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  Apply(content, kModuleName);
  Apply(content, FirstName(content));
  return 0;
}
