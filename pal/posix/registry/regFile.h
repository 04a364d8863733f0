// The emulated registry's state: the keys and values of a .reg export
// ("Windows Registry Editor Version 5.00"), read from and written to
// $WINSIM_ROOT/registry.reg. Internal to pal/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pal/posix/base/base.h"

namespace pal {
namespace reg {

struct RegValue {
  std::u16string name;  // empty: the key's default value ("@")
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct RegKey {
  std::u16string path;  // full path as first written, e.g. HKEY_LOCAL_MACHINE\SOFTWARE
  std::vector<RegValue> values;  // in file order
};

// Names are compared as Windows compares them: without regard to case.
std::u16string FoldCase(const std::u16string& text);

// Splits a full key path and checks it: a known root (the full names a .reg
// file uses, or with allowAbbreviations also HKLM, HKCU, HKCR, HKU, HKCC) and
// no empty component. Returns the path with the root's full name, or empty.
std::u16string CanonicalKeyPath(const std::u16string& path, bool allowAbbreviations);

class RegistryImage {
 public:
  // The key written under that path, or null.
  const RegKey* FindKey(const std::u16string& path) const;
  // A root, a key written in the file, or an ancestor of one (importing a
  // .reg file creates the keys above each one it names).
  bool KeyExists(const std::u16string& path) const;
  const RegValue* FindValue(const std::u16string& path, const std::u16string& name) const;

  // The key of that canonical path, created empty when missing.
  RegKey& AddKey(const std::u16string& path);
  // Removes the key and its subkeys.
  void DeleteKey(const std::u16string& path);
  // Adds or replaces a value of a key (which must exist in the image).
  static void SetValue(RegKey& key, RegValue value);
  static void DeleteValue(RegKey& key, const std::u16string& name);

  const std::map<std::u16string, RegKey>& Keys() const { return keys; }

 private:
  std::map<std::u16string, RegKey> keys;  // by folded path
};

// Reads a .reg text: UTF-16LE with its byte-order mark, or UTF-8 with or
// without one. Whatever is not well formed is skipped; a value is taken only
// from a well-formed line under a well-formed key line.
RegistryImage ParseRegFile(const std::string& bytes);

// Writes the image as regedit exports it: UTF-16LE with byte-order mark,
// CRLF line ends, long hex lists continued with a trailing backslash.
std::string SerializeRegFile(const RegistryImage& image);

// $WINSIM_ROOT/registry.reg, and its whole content (empty when missing).
std::string RegistryFilePath();
std::string ReadRegistryFile();

}  // namespace reg
}  // namespace pal
