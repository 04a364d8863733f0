// The log's file under $WINSIM_ROOT/eventlog: where it is, how it is made,
// and the locked appends and clears of the service's writer side.
// Internal to pal/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pal/posix/base/descriptor.h"
#include "pal/posix/eventlog/evtFormat.h"

namespace pal {
namespace evt {

// $WINSIM_ROOT/eventlog/NAME.evt; empty for a name that cannot be a file
// name (empty, ".", "..", containing '/', not valid UTF-16). Touches no
// file: the folder is made when a log is first created in it.
std::string LogPath(const char16_t* logName);

// Makes the folder of a log's file, when missing.
void MakeLogFolder(const std::string& path);

// Opens the log's file for reading and writing, creating an empty log first
// when it does not exist. Sets *error (a Win32 code) on failure.
UniqueFd OpenOrCreate(const std::string& path, DWORD* error);

// Appends one encoded record under the exclusive lock; *number receives its
// record number. ERROR_SUCCESS or the failure's code.
DWORD Append(const std::string& path, std::vector<uint8_t> record, DWORD* number);

// Appends `count` encoded records, laid one after another in *records,
// under one exclusive lock: their numbers are filled in, then they and the
// new EOF record go in one write and the header in one more, so readers see
// none of them or all. *first receives the first record's number. *records
// holds the numbered records again on return. ERROR_SUCCESS or the
// failure's code (nothing appended then).
DWORD AppendRecords(const std::string& path, std::vector<uint8_t>* records, size_t count,
                    DWORD* first);

// Replaces the log's file by an empty one (new inode, numbering from 1).
DWORD Clear(const std::string& path);

}  // namespace evt
}  // namespace pal
