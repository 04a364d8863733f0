// What the event-log calls of this process record about their readers, for
// the sim control API. Internal to pal/.
#pragma once

#include <string>
#include <vector>

#include "pal/posix/base/base.h"

namespace pal {
namespace evt {

// Blocks until every reading handle of the log at `path` has read to its end.
void WaitForReadersAtEnd(const std::string& path);

// Blocks until a handle of the log at `path` has asked for change
// notification and a thread waits on its event.
void WaitForWatcher(const std::string& path);

// The last record number the slowest reading handle of the log has passed
// (0 when none reads).
DWORD SlowestReaderPosition(const std::string& path);

// Failed reads of the log at `path` with `error`, and a wait for more.
uint64_t FailedReads(const std::string& path, DWORD error);
void WaitForFailedReads(const std::string& path, DWORD error, uint64_t count);

DWORD LastRecordReadOnThisThread();

}  // namespace evt
}  // namespace pal
