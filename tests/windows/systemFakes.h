// Wires the test Security log and audit policy under the shipped
// bruteForce.dll: its import-table entries for the classic event-log calls,
// for WaitForMultipleObjects (watched, then forwarded) and for
// GetProcAddress (the audit functions answered, every other name
// forwarded) are redirected. Nothing else of the DLL is touched, and no
// other module of the process.
#pragma once

#include <string>

#include "tests/windows/testAuditPolicy.h"
#include "tests/windows/testSecurityLog.h"

namespace wintest {

// Redirects the module's imports once per process; on later calls only
// reports. Empty when every expected import was found and redirected,
// else what was missing.
std::string InstallSystemFakes();

}  // namespace wintest
