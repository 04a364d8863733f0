// Files by name (kernel32) and the CRT's low-level file calls that an atomic
// replace needs, over the POSIX file system.
#pragma once

#include <cstdio>

#include "pal/posix/base/base.h"

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_WRITE_THROUGH 0x00000008

// MoveFileExW: renames existingFileName to newFileName on one volume.
// MOVEFILE_REPLACE_EXISTING lets it replace a file of that name (otherwise
// ERROR_ALREADY_EXISTS); MOVEFILE_WRITE_THROUGH returns only once the
// rename is on disk. Other flags fail with ERROR_INVALID_PARAMETER, as does
// a null name. Errors: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_WRITE_FAULT for any other failure.
PAL_API BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);

// DeleteFileW: removes one file. ERROR_FILE_NOT_FOUND when there is none,
// ERROR_ACCESS_DENIED for a directory or without permission.
PAL_API BOOL DeleteFileW(LPCWSTR fileName);

// The CRT's descriptor of a stream, and _commit: the descriptor's data and
// size flushed to disk (FlushFileBuffers on Windows). 0 on success, else -1
// with errno set.
extern "C++" __attribute__((visibility("default"))) int _fileno(FILE* stream);
extern "C++" __attribute__((visibility("default"))) int _commit(int fd);
