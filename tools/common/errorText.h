// Windows error codes and HRESULTs in words, for the tools' messages:
// "access denied (5)", "class not available (0x80040111)".
#pragma once

#include <cstdint>
#include <string>

namespace tooltext {

// The meaning of a Windows error code (GetLastError, LSTATUS), with the
// number in brackets; the number alone in brackets when unknown.
std::string WindowsError(uint32_t code);

// The meaning of an HRESULT, with its hex value in brackets. One that wraps
// a Windows error code (0x8007xxxx) is described by that code's meaning.
std::string HResult(uint32_t hr);

}  // namespace tooltext
