/*
 * Turns Ctrl-C and signals into posted events, with one implementation per platform. On Windows
 * the control handler reaches the event queue through a file-wide pointer, because the system
 * hands it no object; elsewhere the constructor starts a thread that loops in sigwait. The
 * destructor cuts the link: it clears the pointer, or wakes and joins the thread.
 */
#include "tools/bfhost/stopSignals.h"

#include <atomic>
#include <csignal>
#include <mutex>

#ifdef _WIN32

#include "pal/win32.h"

namespace bfhost {

namespace {

// The console's control handler runs on a thread of its own.
std::mutex handlerMutex;
std::shared_ptr<RunEvents> handlerEvents;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(handlerMutex);
  // Once the destructor has cleared the pointer, a key press posts nothing but still counts as
  // handled, so it does not end the process.
  if (handlerEvents) handlerEvents->Post(RunEvent::Stop, SIGINT);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals(std::shared_ptr<RunEvents> events) : events(std::move(events)) {
  {
    std::lock_guard<std::mutex> lock(handlerMutex);
    handlerEvents = this->events;
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopSignals::~StopSignals() {
  std::lock_guard<std::mutex> lock(handlerMutex);
  handlerEvents.reset();
}

const char* SignalName(int signal) { return signal == SIGINT ? "Ctrl-C" : "a stop request"; }

}  // namespace bfhost

#else

#include <pthread.h>

namespace bfhost {

namespace {

// The taker's last round: set before the destructor wakes it.
std::atomic<bool> closing{false};

}  // namespace

StopSignals::StopSignals(std::shared_ptr<RunEvents> events) : events(std::move(events)) {
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Blocked before the thread starts, so that it inherits the mask sigwait relies on.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  closing = false;
  taker = std::thread([this] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      if (closing.load()) return;
      this->events->Post(signal == SIGHUP ? RunEvent::Reload : RunEvent::Stop, signal);
    }
  });
}

StopSignals::~StopSignals() {
  // Set before the wake-up, so that the SIGHUP sent here ends the loop instead of being posted as
  // a reload.
  closing = true;
  pthread_kill(taker.native_handle(), SIGHUP);
  taker.join();
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace bfhost

#endif
