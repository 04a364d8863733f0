// Where the diagnostic log files lie, for other files that belong beside them.
#pragma once

#include <string>

#include "pal/win32.h"

namespace zentl {

// "AGENT_ROOT_DIR" + "/log" when that is set and not empty, else the host
// executable's directory; no trailing separator.
std::basic_string<WCHAR> logFolder();

}  // namespace zentl
