// SIGINT and SIGTERM as stop requests: blocked in every thread and taken
// synchronously, so a stop never runs inside a signal handler.
#pragma once

#ifdef _WIN32
#include "pal/win32.h"
#else
#include <signal.h>
#endif

namespace bfhost {

class StopSignals {
 public:
  // Blocks the two signals in the calling thread; threads created later
  // inherit the mask. Construct before the module is loaded.
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Sleeps until a stop signal arrives (returns it) or, when seconds is not
  // negative, until that much time has passed (returns 0).
  int Wait(double seconds) const;

 private:
#ifdef _WIN32
  // Ctrl-C and Ctrl-Break of the console set it (SetConsoleCtrlHandler).
  HANDLE stopRequested = nullptr;
#else
  sigset_t signals;
#endif
};

}  // namespace bfhost
