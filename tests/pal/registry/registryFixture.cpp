/*
 * Moves registry contents between the tests and the emulated system: .reg bytes go in and out
 * through the file under WINSIM_ROOT, while keys and values are read through the Win32 registry
 * calls. WINSIM_ROOT must be set before either file helper runs.
 */
#include "tests/pal/registry/registryFixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "pal/posix/base/regularFile.h"
#include "pal/utf16.h"

namespace fs = std::filesystem;

namespace {
constexpr DWORD kQueryBufferSize = 1024;
}

void WriteRegistryFile(const std::string& bytes) {
  std::ofstream(std::string(getenv("WINSIM_ROOT")) + "/registry.reg", std::ios::binary) << bytes;
}

std::string ReadRegistryFileBytes() {
  return pal::ReadRegularFileOrEmpty(std::string(getenv("WINSIM_ROOT")) + "/registry.reg");
}

std::string Utf16File(const std::string& utf8Text) {
  const std::u16string wide = pal::Utf16Of(utf8Text);
  std::string bytes = "\xFF\xFE";
  for (char16_t c : wide) {
    // Low byte first: "A", 0x0041, becomes 41 00.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

Bytes StringBytes(const std::u16string& text) {
  Bytes bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  // The terminator is one UTF-16 unit, so empty text still gives two bytes.
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

HKEY OpenMachineKey(const std::u16string& subKey) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key);
  EXPECT_EQ(status, ERROR_SUCCESS);
  return key;
}

QueryResult QueryValue(HKEY key, const char16_t* name) {
  QueryResult result;
  result.data.resize(kQueryBufferSize);
  DWORD size = kQueryBufferSize;
  result.status = RegQueryValueExW(key, name, nullptr, &result.type, result.data.data(), &size);
  // On success size holds the bytes written; a failed query leaves no data.
  result.data.resize(result.status == ERROR_SUCCESS ? size : 0);
  return result;
}
