// Where the host executable lies: the process the library is loaded into,
// not the library's own file.
#pragma once

#include "zentl/public/zentlText.h"

namespace zentl {

struct HostProcessPath {
  WideString fileName;   // after the last separator, extension included
  WideString directory;  // before it, no trailing separator
};

HostProcessPath hostProcessPath();

}  // namespace zentl
