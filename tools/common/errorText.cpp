/*
 * Turns error numbers into words by a linear search in two constant tables. Both public functions
 * keep the number in their result, so a code found in no table can still be looked up by the user.
 * HResult tries its own table first and falls back on the Windows one for values that wrap a
 * Windows error.
 */
#include "tools/common/errorText.h"

#include <cstdio>

namespace tooltext {

namespace {

struct Meaning {
  uint32_t code;
  const char* text;
};

// The codes the plug-in, the emulation and the tools report.
constexpr Meaning kWindowsErrors[] = {
    {0, "success"},
    {1, "invalid function"},
    {2, "file not found"},
    {3, "path not found"},
    {4, "too many open files"},
    {5, "access denied"},
    {6, "invalid handle"},
    {8, "not enough memory"},
    {13, "invalid data"},
    {14, "out of memory"},
    {32, "file in use by another process"},
    {38, "end of file"},
    {50, "not supported"},
    {80, "file exists"},
    {87, "invalid parameter"},
    {122, "buffer too small"},
    {123, "invalid file name"},
    {127, "procedure not found"},
    {183, "already exists"},
    {234, "more data is available"},
    {259, "no more items"},
    {1168, "element not found"},
    {1231, "network unreachable"},
    {1314, "privilege not held"},
    {1500, "event log file corrupt"},
    {1501, "event log cannot start"},
    {1502, "event log file full"},
    {1503, "event log file changed"},
};

// Kept apart from the Windows codes because the same number can differ in meaning: 1 is "false"
// here and "invalid function" there.
constexpr Meaning kHResults[] = {
    {0x00000000u, "success"},
    {0x00000001u, "false"},
    {0x80004001u, "not implemented"},
    {0x80004002u, "no such interface"},
    {0x80004003u, "invalid pointer"},
    {0x80004004u, "operation aborted"},
    {0x80004005u, "unspecified failure"},
    {0x8000FFFFu, "unexpected failure"},
    {0x80040110u, "class does not support aggregation"},
    {0x80040111u, "class not available"},
    {0x80040154u, "class not registered"},
};

constexpr uint32_t kWin32FacilityMask = 0xFFFF0000u;
constexpr uint32_t kWin32Facility = 0x80070000u;
constexpr uint32_t kWin32CodeMask = 0x0000FFFFu;

const char* Find(const Meaning* table, size_t size, uint32_t code) {
  for (size_t i = 0; i < size; ++i) {
    if (table[i].code == code) return table[i].text;
  }
  return nullptr;
}

// Takes the table's length from its type, so a new row needs no count to be updated.
template <size_t N>
const char* Find(const Meaning (&table)[N], uint32_t code) {
  return Find(table, N, code);
}

std::string Hex(uint32_t value) {
  // Holds the ten characters and the terminator.
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::string WindowsError(uint32_t code) {
  const std::string number = std::to_string(code);
  const char* text = Find(kWindowsErrors, code);
  // An unlisted code such as 7 gives "Windows error 7".
  if (text == nullptr) return "Windows error " + number;
  return std::string(text) + " (" + number + ")";
}

std::string HResult(uint32_t hr) {
  const char* text = Find(kHResults, hr);
  // For 0x80070005 the upper half matches the facility, so the lower half, 5, is looked up and
  // gives "access denied (0x80070005)". A meaning already found in the first table is kept.
  if (text == nullptr && (hr & kWin32FacilityMask) == kWin32Facility) {
    text = Find(kWindowsErrors, hr & kWin32CodeMask);
  }
  if (text == nullptr) return "HRESULT " + Hex(hr);
  return std::string(text) + " (" + Hex(hr) + ")";
}

}  // namespace tooltext
