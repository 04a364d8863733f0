// Replacing a whole file atomically: the file the emulated system keeps
// (a policy, the registry) is written beside itself, flushed, and renamed
// over the old one, so a reader or a crash sees the old content or the new,
// never a part. Internal to pal/.
#pragma once

#include <string>

#include "pal/posix/base/base.h"

namespace pal {

// `bytes` as the new content of `path` (mode 0644 when created). False
// with *error (a Windows code, ERROR_WRITE_FAULT for a failure the errno
// table does not name) when writing fails; the file is then as it was.
PAL_API_CPP bool ReplaceFileContents(const std::string& path, const std::string& bytes,
                                     DWORD* error);

}  // namespace pal
