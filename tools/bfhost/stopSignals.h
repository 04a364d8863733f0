// SIGINT and SIGTERM as stop requests and SIGHUP as a reload request
// (Ctrl-C and Ctrl-Break of the console on Windows): blocked in every
// thread and taken by a thread of their own, which posts them as events,
// so that nothing runs inside a signal handler and the run command hears
// them whatever the module is doing.
#pragma once

#include <memory>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#endif

#include "tools/bfhost/runEvents.h"

namespace bfhost {

class StopSignals {
 public:
  // Blocks the signals in the calling thread (threads created later inherit
  // the mask) and starts taking them. Construct before the module is loaded.
  explicit StopSignals(std::shared_ptr<RunEvents> events);
  // Stops taking them; they stay blocked, so one that comes while the
  // process ends cannot cut the end short.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::shared_ptr<RunEvents> events;
#ifndef _WIN32
  sigset_t signals;
  std::thread taker;
#endif
};

// The signal's name ("SIGINT"), for messages.
const char* SignalName(int signal);

}  // namespace bfhost
