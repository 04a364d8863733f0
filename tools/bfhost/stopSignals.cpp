#include "tools/bfhost/stopSignals.h"

#ifdef _WIN32

#include <csignal>

namespace bfhost {

namespace {

constexpr double kMillisecondsPerSecond = 1000.0;

// The console's control handler runs on a thread of its own: it only sets
// the event that Wait sleeps on.
HANDLE consoleStopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(consoleStopEvent);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  if (consoleStopEvent == nullptr) consoleStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopRequested = consoleStopEvent;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int StopSignals::Wait(double seconds) const {
  DWORD timeout = seconds < 0 ? INFINITE : static_cast<DWORD>(seconds * kMillisecondsPerSecond);
  return WaitForSingleObject(stopRequested, timeout) == WAIT_OBJECT_0 ? SIGINT : 0;
}

}  // namespace bfhost

#else

#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <ctime>

namespace bfhost {

namespace {

constexpr long kNanosPerSecond = 1000000000L;

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec Add(timespec base, double seconds) {
  double whole = std::floor(seconds);
  base.tv_sec += static_cast<time_t>(whole);
  base.tv_nsec += static_cast<long>((seconds - whole) * kNanosPerSecond);
  if (base.tv_nsec >= kNanosPerSecond) {
    base.tv_sec += 1;
    base.tv_nsec -= kNanosPerSecond;
  }
  return base;
}

// Time left until deadline, or false when it has passed.
bool Remaining(const timespec& deadline, timespec& left) {
  timespec now = Now();
  left.tv_sec = deadline.tv_sec - now.tv_sec;
  left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
  if (left.tv_nsec < 0) {
    left.tv_sec -= 1;
    left.tv_nsec += kNanosPerSecond;
  }
  return left.tv_sec >= 0;
}

}  // namespace

// The signals stay blocked to the end: one that comes while the plug-in
// stops stays pending and cannot cut the stop short.
StopSignals::StopSignals() {
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int StopSignals::Wait(double seconds) const {
  if (seconds < 0) {
    int signal = 0;
    return sigwait(&signals, &signal) == 0 ? signal : 0;
  }
  const timespec deadline = Add(Now(), seconds);
  timespec left{};
  while (Remaining(deadline, left)) {
    int signal = sigtimedwait(&signals, nullptr, &left);
    if (signal > 0) return signal;
    if (errno != EINTR) break;  // EAGAIN: the deadline came
  }
  return 0;
}

}  // namespace bfhost

#endif
