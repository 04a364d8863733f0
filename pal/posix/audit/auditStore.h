// The emulated system audit policy, kept in $WINSIM_ROOT/auditpol.csv.
// Internal to pal/.
#pragma once

#include <functional>
#include <string>

#include "pal/posix/audit/auditCsv.h"

namespace pal {
namespace audit {

std::string PolicyPath();

// The current settings; a missing file means Windows' defaults. False with
// *error when the file exists but cannot be read.
bool ReadSettings(Settings* settings, DWORD* error);

// Reads the settings, lets `change` edit them and writes the file, all
// under one lock so concurrent writers (other processes too) do not lose
// each other's changes. The new file replaces the old one by rename, so a
// reader or a crash sees the old policy or the new one, never a mix.
// False with *error when reading or writing fails; the file is then as it was.
bool UpdateSettings(const std::function<void(Settings&)>& change, DWORD* error);

}  // namespace audit
}  // namespace pal
