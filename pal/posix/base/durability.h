// Whether the emulated system's writes reach the disk before they report
// success (fsync), as Windows' flushes and write-through moves do. A
// scratch system, thrown away when its one run ends, turns it off.
// Internal to pal/.
#pragma once

#include "pal/posix/base/base.h"

namespace pal {

void SetDurableWrites(bool durable);

// fsync(fd); while writes are not durable, only whether fd is open.
bool FlushToDisk(int fd);

// Whether the system is a scratch one (its writes not durable).
bool ScratchSystem();

}  // namespace pal
