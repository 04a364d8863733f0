// The emulated audit policy's auditpol.csv reader on arbitrary file bytes.
// Besides not crashing, what the writer puts into a file must be what the
// reader then finds there: settings written into any file read back as
// written, with one row per subcategory, and such a file can be written
// again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzzRoot.h"
#include "pal/posix/audit/auditCsv.h"

namespace {

using pal::audit::PolicyFile;
using pal::audit::Settings;

constexpr char kMachine[] = "FUZZHOST";
constexpr DWORD kSettingCount = 4;  // none, success, failure, both

bool AllInRange(const Settings& settings) {
  for (DWORD setting : settings) {
    if (setting >= kSettingCount) return false;
  }
  return true;
}

// Settings other than those read, so that a write has something to change.
Settings Changed(const Settings& read) {
  Settings changed = read;
  for (size_t i = 0; i < changed.size(); ++i) {
    changed[i] = (read[i] + 1 + static_cast<DWORD>(i)) % kSettingCount;
  }
  return changed;
}

// Rows about our subcategories, counted by the file's own GUID column.
bool OneRowEach(const PolicyFile& file) {
  std::array<int, pal::audit::kSubcategoryCount> rows{};
  for (const std::string& row : file.rows) {
    const std::vector<std::string> fields = pal::audit::SplitCsvLine(row);
    GUID guid{};
    if (file.columns.subcategoryGuid >= fields.size() ||
        !pal::audit::ParseGuidText(pal::audit::Trim(fields[file.columns.subcategoryGuid]), &guid)) {
      continue;
    }
    const int index = pal::audit::FindSubcategory(guid);
    if (index >= 0) ++rows[static_cast<size_t>(index)];
  }
  for (int count : rows) {
    if (count != 1) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const PolicyFile file = pal::audit::ParsePolicyFile(text);
  const Settings read = pal::audit::SettingsOf(file);
  fuzz::Require(AllInRange(read), "every setting read is 0-3");

  const Settings wanted = Changed(read);
  const std::string written = pal::audit::RenderPolicyFile(file, wanted, kMachine);
  const PolicyFile reread = pal::audit::ParsePolicyFile(written);
  fuzz::Require(pal::audit::SettingsOf(reread) == wanted, "settings written read back");
  fuzz::Require(OneRowEach(reread), "a written file has one row per subcategory");

  const PolicyFile again =
      pal::audit::ParsePolicyFile(pal::audit::RenderPolicyFile(reread, read, kMachine));
  fuzz::Require(pal::audit::SettingsOf(again) == read, "a written file can be written again");
  fuzz::Require(OneRowEach(again), "a rewritten file has one row per subcategory");
  return 0;
}
