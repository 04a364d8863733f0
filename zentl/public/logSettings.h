// A module's log settings and their reading from "zentl.ini" beside the host
// executable.
#pragma once

#include <cstdint>
#include <string>

#include "zentl/public/zentlText.h"

namespace zentl {

constexpr int32_t kDefaultLogLevel = 300;               // info
constexpr int32_t kDefaultMaxFileSize = 100 * 1048576;  // 100 MiB
constexpr int32_t kDefaultMaxBackupIndex = 1;
// A rollover renames every backup slot up to maxBackupIndex under the
// appender's lock, whether the file exists or not: larger counts are
// clamped to this one, so a rollover stays a matter of milliseconds.
constexpr int32_t kMaxBackupIndexBound = 1000;

struct LogSettings {
  int32_t level = kDefaultLogLevel;  // threshold as a numeric level
  int32_t maxFileSize = kDefaultMaxFileSize;  // bytes
  int32_t maxBackupIndex = kDefaultMaxBackupIndex;
};

// Applies, in file order, the entries of content that name the module name
// (its code page 936 form, compared byte for byte).
void applyLogSettings(const std::string& content, const std::string& name,
                      LogSettings& settings);

// The defaults as changed by the file at path; a missing or unreadable file
// changes nothing.
LogSettings readLogSettingsFile(const WideString& path, const std::string& name);

// The defaults as changed by "zentl.ini" in the host executable's directory.
// Never fails.
LogSettings readLogSettings(const std::string& name);

}  // namespace zentl
