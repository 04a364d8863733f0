// Opening the files the emulated system keeps, and those the CRT's _wfopen
// opens. Windows can only hand out ordinary files there: a FIFO, a device,
// a socket or a directory at such a path is refused at once, never waited
// on or read without end. Internal to pal/.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "pal/posix/base/base.h"

namespace pal {

// open(2) of path (symbolic links followed) with O_CLOEXEC added, when it
// names a regular file or, with O_CREAT, nothing yet. -1 otherwise, with
// errno set and *error the Windows code: ERROR_ACCESS_DENIED (errno
// EACCES) for a path that is not a regular file, as Windows answers for a
// directory; ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a missing
// one. Never blocks.
PAL_API_CPP int OpenRegularFile(const std::string& path, int flags, mode_t mode, DWORD* error);

// The whole content of a regular file; false with *error as above or the
// read's error.
PAL_API_CPP bool ReadRegularFile(const std::string& path, std::string* content, DWORD* error);
// The same for a caller to whom a file that cannot be read is an empty one.
PAL_API_CPP std::string ReadRegularFileOrEmpty(const std::string& path);

// fopen over OpenRegularFile, with a CRT mode ("rb", "w+", "a", "wx"; what
// follows a ',' is ignored). Null with errno set on failure.
PAL_API_CPP FILE* OpenRegularStream(const std::string& path, const std::string& mode);

}  // namespace pal
