// Where the emulated system keeps its state. Internal to pal/ and the tools.
#pragma once

#include <string>

#include "pal/posix/base/base.h"

namespace pal {

// $WINSIM_ROOT if set and not empty, else $XDG_STATE_HOME/winsim, else
// ~/.local/state/winsim. The directory is created (with its parents) when
// missing. Read on every call, so a test may set WINSIM_ROOT first.
PAL_API_CPP std::string WinsimRoot();

}  // namespace pal
