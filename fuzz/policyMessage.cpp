// The policy path: OnMessage with an arbitrary tag and content, as the
// agent's delivery thread calls it. The input is "tag NUL content"; an
// input without a NUL is all content under the policy tag, so most of the
// effort goes into the nested policy documents.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "fuzz/fuzzRoot.h"

namespace {

constexpr char kPolicyTag[] = "Plugin.Policy";
constexpr int kHandled = 0;
constexpr int kUnusable = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto plugin = std::make_unique<PluginRegister>();
  const PolicySnapshot initial = plugin->CopyPolicy();

  if (size == 0) {
    fuzz::Require(plugin->OnMessage(nullptr, nullptr) == kHandled, "no tag is not ours");
    return 0;
  }
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string tag = split == std::string::npos ? kPolicyTag : input.substr(0, split);
  // Handed over as C strings: the content ends at its own first NUL.
  const std::string content = split == std::string::npos ? input : input.substr(split + 1);

  const int result = plugin->OnMessage(tag.c_str(), content.c_str());
  fuzz::Require(result == kHandled || result == kUnusable, "OnMessage returns 0 or -1");
  if (tag != kPolicyTag) {
    fuzz::Require(result == kHandled, "another tag is not ours to refuse");
    const PolicySnapshot after = plugin->CopyPolicy();
    fuzz::Require(after.isOpen == initial.isOpen && after.threshold == initial.threshold,
                  "another tag changes no setting");
  }
  return 0;
}
