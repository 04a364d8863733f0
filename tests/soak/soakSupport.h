// What the soak and fault tests share: their sizes, an agent that keeps the
// alerts it gets, a started plug-in, failed logons written to the emulated
// Security log, and the process's thread count.
//
// Sizes: the stream soak writes 1,000,000 records from 100,000 sources
// times BF_SOAK_SCALE / 10 (a whole number, default 1: a tenth, so the
// whole label passes in a few minutes on two cores under the sanitizers;
// 10 runs the full size, 100 ten times that). The 200 start/stop cycles and
// the 50 module loads are cheap and always run in full.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pal/win32.h"
#include "tests/sdk/moduleHarness.h"

namespace soak {

constexpr char16_t kSecurity[] = u"Security";
constexpr auto kAlertWait = std::chrono::seconds(60);

// BF_SOAK_SCALE, 1 when unset or not a positive number.
int Scale();
// fullSize * Scale() / 10, at least 1: the size of a costly part.
size_t Scaled(size_t fullSize);

// Threads of this process (entries of /proc/self/task), those already
// exiting left out.
size_t ThreadCount();
// The ids of the threads of this process, and those not in `before`.
std::set<pid_t> ThreadIds();
std::set<pid_t> NewThreads(const std::set<pid_t>& before);
// Blocks (no polling) until each of these threads has ended; false when one
// still runs after `limit`.
bool WaitForThreadsToEnd(const std::set<pid_t>& threads, std::chrono::milliseconds limit);

// One alert as the agent received it.
struct Alert {
  std::string sip;
  std::string user;
  std::string channel;
  bool operator==(const Alert& other) const { return sip == other.sip && user == other.user; }
};

// The fake agent, keeping every alert and letting the test wait for them.
class AlertAgent : public moduletest::FakeAgent {
 public:
  AlertAgent();
  // The alerts once there are at least `count` (fails the test on time-out).
  std::vector<Alert> WaitForAlerts(size_t count);
  std::vector<Alert> Alerts();
  // Alerts naming this source.
  size_t AlertsFrom(const std::string& sip);

 private:
  void Keep(const testsupport::SentMessage& message);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Alert> alerts;
};

// A plug-in made by the module's factory and attached to `agent`; released
// (which stops it first) at destruction.
class Plugin {
 public:
  explicit Plugin(moduletest::FakeAgent& agent);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Starts and waits until the watcher waits on the Security log.
  HRESULT Start();
  HRESULT Stop();

  moduletest::IZrPlugin* plugin;
};

// Event time of the next failure WriteFailures writes; goes up by one each.
extern DWORD nextEventTime;

// `count` 4625 records from `ip` for `user`, one second of event time apart.
// False when the emulated service refused one.
bool WriteFailures(const std::string& ip, const std::string& user, int count);
// The same into another log.
bool WriteFailures(const char16_t* logName, const std::string& ip, const std::string& user,
                   int count);

// A threat policy message as the agent sends it: open or not, "number".
std::string PolicyMessage(bool isOpen, const std::string& number);
// The same around any "violence_crack" member, given as JSON text.
std::string PolicyMessageWith(const std::string& violenceCrack);

}  // namespace soak
