// The emulated registry's .reg reader on arbitrary file bytes. Besides not
// crashing, what it reads must survive the writer: the image written out
// and read again is the same image, and writing that one gives the same
// bytes. Every key and value read must also be found by the look-ups the
// registry calls use.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzRoot.h"
#include "pal/posix/registry/regFile.h"

namespace {

using pal::reg::RegistryImage;
using pal::reg::RegKey;
using pal::reg::RegValue;

bool SameValue(const RegValue& a, const RegValue& b) {
  return pal::reg::FoldCase(a.name) == pal::reg::FoldCase(b.name) && a.type == b.type &&
         a.data == b.data;
}

bool SameKey(const RegKey& a, const RegKey& b) {
  if (a.path != b.path || a.values.size() != b.values.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    if (!SameValue(a.values[i], b.values[i])) return false;
  }
  return true;
}

bool SameImage(const RegistryImage& a, const RegistryImage& b) {
  if (a.Keys().size() != b.Keys().size()) return false;
  auto left = a.Keys().begin();
  auto right = b.Keys().begin();
  for (; left != a.Keys().end(); ++left, ++right) {
    if (left->first != right->first || !SameKey(left->second, right->second)) return false;
  }
  return true;
}

void CheckLookups(const RegistryImage& image) {
  for (const auto& entry : image.Keys()) {
    const RegKey& key = entry.second;
    fuzz::Require(!pal::reg::CanonicalKeyPath(key.path, false).empty(),
                  "every key read has a well-formed path");
    fuzz::Require(image.KeyExists(key.path), "every key read exists");
    fuzz::Require(image.FindKey(key.path) == &key, "every key read is found by its path");
    for (const RegValue& value : key.values) {
      const RegValue* found = image.FindValue(key.path, value.name);
      fuzz::Require(found != nullptr && SameValue(*found, value),
                    "every value read is found by its name");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const RegistryImage image = pal::reg::ParseRegFile(bytes);
  CheckLookups(image);

  const std::string written = pal::reg::SerializeRegFile(image);
  const RegistryImage reread = pal::reg::ParseRegFile(written);
  fuzz::Require(SameImage(image, reread), "a written image reads back the same");
  fuzz::Require(pal::reg::SerializeRegFile(reread) == written, "writing is stable");
  return 0;
}
