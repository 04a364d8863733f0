/*
 * Measures this process's threads through /proc, keeps the alerts a plug-in sends, and feeds it
 * failed logons and policy messages. An alert arrives through onSend on the sender's thread, is
 * parsed into a list guarded by one mutex, and wakes a test blocked in WaitForAlerts.
 * Plugin::Start returns success only after the watcher waits on the Security log, so failures
 * written next meet a running reader. The WriteFailures overloads take event times from one
 * unguarded global, so two threads must not write at once.
 */
#include "tests/soak/soakSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "pal/sim/sim.h"
#include "tools/winsim/logonEvents.h"

namespace soak {

namespace {
constexpr int kFullScale = 10;
}  // namespace

int Scale() {
  // Evaluated on the first call only; setting the variable later changes nothing.
  static const int scale = [] {
    const char* text = std::getenv("BF_SOAK_SCALE");
    if (text == nullptr) return 1;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<int>(value) : 1;
  }();
  return scale;
}

size_t Scaled(size_t fullSize) {
  // Multiplying before dividing keeps the remainder: 15 at scale 10 stays 15, where dividing first
  // would give 10. At scale 1, 5 becomes 0 and is raised to 1.
  const size_t size = fullSize * static_cast<size_t>(Scale()) / kFullScale;
  return size > 0 ? size : 1;
}

namespace {

constexpr unsigned kPidfdThread = O_EXCL;  // PIDFD_THREAD
constexpr unsigned long kExitingFlag = 0x4;  // PF_EXITING
constexpr int kFlagsField = 9;              // of /proc/PID/task/TID/stat

// A joined thread can still be listed for a moment: the join returns when
// the thread clears its id, before the kernel drops it. By then it is
// marked as exiting, which is what tells it from a thread left running.
bool IsExiting(const char* task) {
  std::ifstream file(std::string("/proc/self/task/") + task + "/stat");
  std::string stat;
  std::getline(file, stat);
  // The thread name sits in parentheses and may itself hold spaces or ')', so fields are counted
  // from the last ')'.
  const size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return true;  // gone meanwhile
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field;
  // The first field after the name is number 3, so this drops fields 3 to 8 and leaves the flags
  // next.
  for (int i = 3; i < kFlagsField && fields >> field; ++i) {
  }
  unsigned long flags = 0;
  fields >> flags;
  return (flags & kExitingFlag) != 0;
}

}  // namespace

size_t ThreadCount() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.' && !IsExiting(entry->d_name)) ++count;
  }
  closedir(dir);
  return count;
}

std::set<pid_t> ThreadIds() {
  std::set<pid_t> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(dir);
  return ids;
}

std::set<pid_t> NewThreads(const std::set<pid_t>& before) {
  std::set<pid_t> fresh;
  for (pid_t id : ThreadIds())
    if (before.count(id) == 0) fresh.insert(id);
  return fresh;
}

bool WaitForThreadsToEnd(const std::set<pid_t>& threads, std::chrono::milliseconds limit) {
  // One deadline for the whole set: the limit bounds the call, not each thread.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (pid_t id : threads) {
    // A pidfd of one thread (PIDFD_THREAD, Linux 6.9) becomes readable when
    // that thread ends.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, id, kPidfdThread));
    // ESRCH: ended already; EINVAL on older kernels: the count decides.
    if (fd < 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    // With no time left the wait is 0, which still recognises a thread that has already ended.
    const int ready = poll(&wait, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    close(fd);
    if (ready != 1) return false;
  }
  return true;
}

AlertAgent::AlertAgent() {
  keepMessages = false;  // parsed into alerts as they arrive; only those are kept
  // The handler holds a bare pointer to this agent, so the agent must outlive whatever sends to
  // it; tests declare it before the Plugin.
  onSend = [this](const testsupport::SentMessage& message) { Keep(message); };
}

void AlertAgent::Keep(const testsupport::SentMessage& message) {
  // With exceptions off, malformed text gives a non-object, and the alert is still kept and
  // counted, with empty sip and user.
  const nlohmann::json alert = nlohmann::json::parse(message.data, nullptr, false);
  std::lock_guard<std::mutex> lock(mutex);
  Alert received;
  received.channel = message.channel;
  if (alert.is_object()) {
    received.sip = alert.value("sip", "");
    received.user = alert.value("loginUser", "");
  }
  alerts.push_back(received);
  changed.notify_all();
}

std::vector<Alert> AlertAgent::WaitForAlerts(size_t count) {
  std::unique_lock<std::mutex> lock(mutex);
  // The condition is checked under the lock before sleeping, so alerts that came earlier count
  // too.
  EXPECT_TRUE(changed.wait_for(lock, kAlertWait, [&] { return alerts.size() >= count; }))
      << "only " << alerts.size() << " of " << count << " alerts arrived";
  return alerts;
}

std::vector<Alert> AlertAgent::Alerts() {
  std::lock_guard<std::mutex> lock(mutex);
  return alerts;
}

size_t AlertAgent::AlertsFrom(const std::string& sip) {
  std::lock_guard<std::mutex> lock(mutex);
  size_t count = 0;
  for (const Alert& alert : alerts) count += alert.sip == sip;
  return count;
}

Plugin::Plugin(moduletest::FakeAgent& agent) : plugin(moduletest::CreatePlugin(agent)) {}

Plugin::~Plugin() {
  if (plugin != nullptr) plugin->Release();
}

HRESULT Plugin::Start() {
  const HRESULT hr = plugin->OnAfterStart();
  if (SUCCEEDED(hr)) pal::sim::WaitForLogWatcher(kSecurity);
  return hr;
}

HRESULT Plugin::Stop() { return plugin->OnStop(); }

// A forked child advances its own copy, so the parent must itself skip the times the child used.
DWORD nextEventTime = 1700000000;

bool WriteFailures(const std::string& ip, const std::string& user, int count) {
  return WriteFailures(kSecurity, ip, user, count);
}

bool WriteFailures(const char16_t* logName, const std::string& ip, const std::string& user,
                   int count) {
  for (int i = 0; i < count; ++i) {
    winsim::LogonDetails details;
    details.ip = ip;
    details.user = user;
    details.time = nextEventTime++;
    // Stops at the first refusal: if the second of 3 is refused, one record stays in the log and
    // two times are used up.
    if (pal::sim::AppendEventLogRecord(logName, winsim::LogonFailureRecord(details)) == 0)
      return false;
  }
  return true;
}

std::string PolicyMessage(bool isOpen, const std::string& number) {
  return PolicyMessageWith(nlohmann::json{{"is_open", isOpen}, {"number", number}}.dump());
}

std::string PolicyMessageWith(const std::string& violenceCrack) {
  // The text must be valid JSON, as this parse throws otherwise.
  const nlohmann::json policy = {{"violence_crack", nlohmann::json::parse(violenceCrack)}};
  // Each level is embedded as text, not as an object, so a receiver parses four times: the array,
  // its element 0, "value", then "policy".
  const nlohmann::json value = {
      {"inbreakConfs", nlohmann::json::array({{{"policy", policy.dump()}}})}};
  const nlohmann::json document = {{"type", "threat"}, {"value", value.dump()}};
  return nlohmann::json::array({document.dump()}).dump();
}

}  // namespace soak
