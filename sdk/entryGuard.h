// Keeps exceptions inside the module: every call the agent makes into it
// (exports and interface methods) ends in its documented failure instead.
#pragma once

#include <exception>

namespace zrsdk {
namespace zrcom {

// Writes one ERROR line for an exception that reached an entry point.
// Defined by the plug-in, which names the log. Never throws.
void ReportEscapedException(const char* entry, const char* cause) noexcept;

// Inside a handler: reports the exception being handled.
inline void ReportCurrentException(const char* entry) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    ReportEscapedException(entry, e.what());
  } catch (...) {
    ReportEscapedException(entry, "unknown exception");
  }
}

// The body's result, or `failed` with an ERROR line when anything escapes it.
template <typename Result, typename Body>
Result GuardEntry(const char* entry, Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    ReportCurrentException(entry);
    return failed;
  }
}

}  // namespace zrcom
}  // namespace zrsdk
