// Declarations of this area of the emulated Win32 API (filled in by its implementation).
#pragma once

#include "pal/posix/base/base.h"
