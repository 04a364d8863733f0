// GetModuleFileNameW for the process image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pal/utf16.h"
#include "pal/win32.h"

namespace {

// Compares the name reported for the running program with the target of /proc/self/exe, which ties
// these tests to a system with that link. The other tests cover a buffer that is too short and a
// handle that is not the process image.
constexpr DWORD kMarker = 0xdeadbeef;

std::u16string exePath() {
  std::string path = std::filesystem::read_symlink("/proc/self/exe").string();
  return pal::Utf16Of(path);
}

TEST(GetModuleFileNameW, ProcessImage) {
  const std::u16string expected = exePath();
  WCHAR buffer[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);
}

TEST(GetModuleFileNameW, Truncates) {
  const std::u16string expected = exePath();
  WCHAR buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  SetLastError(kMarker);
  // Room for 5 units holds 4 characters and the terminator, yet the call returns 5, the room
  // itself. buffer[5] lies just past that room and must keep its '#'.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(buffer), expected.substr(0, 4));
  EXPECT_EQ(buffer[5], u'#');

  SetLastError(kMarker);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(GetModuleFileNameW, OtherModulesRefused) {
  WCHAR buffer[MAX_PATH];
  // The address of a local variable is a non-null handle that belongs to no module.
  int anything = 0;
  SetLastError(kMarker);
  EXPECT_EQ(GetModuleFileNameW(&anything, buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
