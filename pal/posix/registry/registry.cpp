// RegOpenKeyExW, RegQueryValueExW, RegCloseKey over $WINSIM_ROOT/registry.reg.
// Each call reads the file as it is now, so a value written by another
// process (winsim reg set) is seen by keys opened before, as on Windows.
#include <memory>
#include <string>

#include "pal/posix/base/exportGuard.h"
#include "pal/posix/base/handles.h"
#include "pal/posix/registry/regFile.h"
#include "pal/posix/registry/registry.h"

namespace {

using pal::reg::RegistryImage;
using pal::reg::RegValue;

// An open key: its full path, root name first.
class RegistryKeyObject final : public pal::KernelObject {
 public:
  static constexpr pal::ObjectKind kKind = pal::ObjectKind::kRegistryKey;
  explicit RegistryKeyObject(std::u16string path)
      : KernelObject(kKind), path(std::move(path)) {}
  // Fixed when the key is opened. No values are cached beside it, so each query finds the key
  // again in the file through this path.
  const std::u16string path;
};

struct PredefinedKey {
  HKEY key;
  const char16_t* root;
};

// Matches on the handle value itself. Null means the handle is not a predefined key and has to be
// looked up as an open one.
const char16_t* PredefinedRoot(HKEY key) {
  static const PredefinedKey kPredefined[] = {
      {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT"},   {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER"},
      {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE"}, {HKEY_USERS, u"HKEY_USERS"},
      {HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG"},
  };
  for (const PredefinedKey& entry : kPredefined) {
    if (entry.key == key) return entry.root;
  }
  return nullptr;
}

HANDLE AsHandle(HKEY key) { return reinterpret_cast<HANDLE>(key); }

// The full path behind a predefined or open key; false for anything else.
bool KeyPath(HKEY key, std::u16string& path) {
  if (const char16_t* root = PredefinedRoot(key)) {
    path = root;
    return true;
  }
  auto object = pal::LookupHandle<RegistryKeyObject>(AsHandle(key));
  if (!object) return false;
  path = object->path;
  return true;
}

// Appends a backslash-separated subkey; empty components (a doubled or
// trailing backslash) are skipped.
std::u16string JoinSubKey(std::u16string path, const std::u16string& subKey) {
  size_t start = 0;
  while (start <= subKey.size()) {
    size_t end = subKey.find(u'\\', start);
    // Clamping to the size matters for the step below: npos + 1 would wrap to 0 and the loop would
    // start again.
    if (end == std::u16string::npos) end = subKey.size();
    if (end > start) path += u'\\' + subKey.substr(start, end - start);
    start = end + 1;
  }
  return path;
}

// Reads and parses the whole file on each call. A missing file reads as empty text, which leaves
// an image without written keys.
RegistryImage CurrentImage() { return pal::reg::ParseRegFile(pal::reg::ReadRegistryFile()); }

LSTATUS OpenKey(HKEY parent, const std::u16string& subKey, PHKEY result) {
  std::u16string path;
  if (!KeyPath(parent, path)) return ERROR_INVALID_HANDLE;
  // JoinSubKey would silently skip the empty component before a leading backslash, so the path has
  // to be refused before joining.
  if (!subKey.empty() && subKey[0] == u'\\') return ERROR_BAD_PATHNAME;
  path = JoinSubKey(path, subKey);
  // Checked before a handle is made, so a failed open leaves nothing to close.
  if (!CurrentImage().KeyExists(path)) return ERROR_FILE_NOT_FOUND;
  HANDLE handle = pal::InsertHandle(std::make_shared<RegistryKeyObject>(path));
  *result = reinterpret_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

// Needs a non-null size whenever data is given; RegQueryValueExW checks that first. The type is
// stored even when the buffer turns out too small.
LSTATUS CopyValue(const RegValue& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  DWORD needed = static_cast<DWORD>(value.data.size());
  if (type != nullptr) *type = value.type;
  if (size == nullptr) return ERROR_SUCCESS;
  // With 8 bytes stored and *size 4, the caller gets ERROR_MORE_DATA and *size 8. A null data
  // pointer skips this test and ends in success with the size alone.
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && needed != 0) std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

PAL_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/,
                              REGSAM /*samDesired*/, PHKEY phkResult) {
  return pal::GuardedStatusCall("RegOpenKeyExW", [&]() -> LSTATUS {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // A std::u16string cannot be built from a null pointer, so null becomes the empty subkey,
    // which leaves the parent's path as it is.
    return OpenKey(hKey, lpSubKey == nullptr ? std::u16string() : std::u16string(lpSubKey),
                   phkResult);
  });
}

PAL_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                 LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return pal::GuardedStatusCall("RegQueryValueExW", [&]() -> LSTATUS {
    if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    std::u16string path;
    if (!KeyPath(hKey, path)) return ERROR_INVALID_HANDLE;
    // Kept in a local because FindValue returns a pointer into the image, which must outlive the
    // copy below.
    RegistryImage image = CurrentImage();
    // The key existed when it was opened, so its absence now means it was deleted since. A missing
    // value gets a different code.
    if (!image.KeyExists(path)) return ERROR_KEY_DELETED;
    const std::u16string name = lpValueName == nullptr ? std::u16string() : lpValueName;
    const RegValue* value = image.FindValue(path, name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    return CopyValue(*value, lpType, lpData, lpcbData);
  });
}

PAL_API LSTATUS RegCloseKey(HKEY hKey) {
  return pal::GuardedStatusCall("RegCloseKey", [&]() -> LSTATUS {
    // Predefined keys have no entry in the handle table, so there is nothing to remove.
    if (PredefinedRoot(hKey) != nullptr) return ERROR_SUCCESS;
    return pal::RemoveHandleOf<RegistryKeyObject>(AsHandle(hKey)) ? ERROR_SUCCESS
                                                                   : ERROR_INVALID_HANDLE;
  });
}
