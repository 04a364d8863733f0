// Control API of the emulated system, for tests and tools only. Production
// code never includes this header.
#pragma once

#include "pal/posix/base/base.h"
