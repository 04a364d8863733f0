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

DWORD LastRecordReadOnThisThread();

std::vector<DWORD> ReadSizesOffered();
void ResetReadSizesOffered();

}  // namespace evt
}  // namespace pal
