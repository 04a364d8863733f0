// The emulated process token, for the other areas of pal/ (the audit calls
// check SeSecurityPrivilege). Internal to pal/.
#pragma once

#include "pal/posix/base/base.h"

namespace pal {

// True when the process token holds the named privilege and it is enabled.
PAL_API_CPP bool ProcessPrivilegeEnabled(const char16_t* name);

}  // namespace pal
