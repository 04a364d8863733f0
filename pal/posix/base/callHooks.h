// The one seam between the emulated calls and whatever watches them: an
// injected fault, a call count, a read size a test observes. pal/posix calls
// the hooks below; pal/sim installs the observer behind them (when
// libwinsim loads). With no observer each hook is one load and nothing more.
// Internal to pal/.
#pragma once

#include <string>

#include "pal/posix/base/base.h"

namespace pal {

struct CallObserver {
  // Counts one call of `function`; true with *error set when an injected
  // fault is due for it. `lasting`: the name is a literal, whose address
  // names it for the process's life.
  bool (*faultDue)(const char* function, bool lasting, DWORD* error);
  // The nNumberOfBytesToRead a ReadEventLogW was offered.
  void (*readSizeOffered)(DWORD size);
};

// Puts `observer` (which must outlive every call) behind the hooks.
PAL_API_CPP void InstallCallObserver(const CallObserver* observer);

// The hooks. FaultDue counts the call and says whether it is to fail;
// `function` is a literal. FaultDueBuilt is the same for a name made at
// the call (its address says nothing).
bool FaultDue(const char* function, DWORD* error);
bool FaultDueBuilt(const std::string& function, DWORD* error);
void NoteReadSizeOffered(DWORD size);

}  // namespace pal
