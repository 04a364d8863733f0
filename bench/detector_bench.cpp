// The running detector: from the write of the record that reaches the
// threshold to the alert in the agent's hands, and how long a stop takes.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "pal/sim/sim.h"
#include "tests/support/fakeAgent.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char16_t kSecurity[] = u"Security";
constexpr int kThreshold = 5;
// Only guards against a hang: the alert wakes the wait.
constexpr auto kAlertWait = std::chrono::seconds(30);

void UseFreshSystem() {
  static std::string root = [] {
    char pattern[] = "/tmp/bf-detector-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    setenv("WINSIM_ROOT", (dir + "/winsim").c_str(), 1);
    setenv("AGENT_ROOT_DIR", dir.c_str(), 1);  // no log folder: nothing is written
    return dir;
  }();
}

DWORD nextTime = 1700000000;

void WriteFailure(const std::u16string& ip) {
  pal::sim::EventRecordSpec record;
  record.eventId = 4625;
  record.eventType = 0x10;
  record.sourceName = u"Microsoft-Windows-Security-Auditing";
  record.computerName = u"bench";
  record.strings.assign(21, u"-");
  record.strings[5] = u"administrator";
  record.strings[19] = ip;
  record.timeGenerated = record.timeWritten = nextTime++;
  pal::sim::AppendEventLogRecord(kSecurity, record);
}

struct Running {
  Running() {
    UseFreshSystem();
    plugin = new PluginRegister();  // COM object: its count owns it
    plugin->AddRef();
    plugin->AttachAgent(static_cast<zrsdk::zrcom::IAgentHost*>(&agent), nullptr);
    plugin->OnAfterStart();
    pal::sim::WaitForLogWatcher(kSecurity);
  }
  ~Running() {
    plugin->OnStop();
    plugin->Release();
  }
  testsupport::FakeAgent agent;
  PluginRegister* plugin = nullptr;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Each iteration: a new source fails threshold - 1 times, then the clock
// runs from the append of the failure that reaches the threshold to the
// alert's arrival at the agent.
void WriteToAlert(benchmark::State& state) {
  Running running;
  std::vector<double> micros;
  int source = 0;
  for (auto _ : state) {
    const std::u16string ip = u"10.9." + std::u16string(1, u'0' + source / 100 % 10) +
                              std::u16string(1, u'0' + source / 10 % 10) + u"." +
                              std::u16string(1, u'0' + source % 10);
    ++source;
    for (int i = 1; i < kThreshold; ++i) WriteFailure(ip);
    pal::sim::WaitForReadersToCatchUp(kSecurity);
    const auto start = Clock::now();
    WriteFailure(ip);
    if (!running.agent.WaitForSent(static_cast<size_t>(source), kAlertWait)) {
      state.SkipWithError("no alert");
      break;
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  state.counters["median_us"] = Median(micros);
}
BENCHMARK(WriteToAlert)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

// A stop of a started, idle plug-in: unsubscribe, wake and join the
// watcher, put the audit settings back.
void StopTime(benchmark::State& state) {
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    auto running = std::make_unique<Running>();
    state.ResumeTiming();
    const auto start = Clock::now();
    running->plugin->OnStop();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
    state.PauseTiming();
    running.reset();
    state.ResumeTiming();
  }
  state.counters["median_us"] = Median(micros);
}
BENCHMARK(StopTime)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

// Wake-ups of an idle watcher: waits it starts over the measured time,
// which, with nothing written, are the periodic re-checks alone.
void IdleWakeups(benchmark::State& state) {
  Running running;
  for (auto _ : state) {
    const uint64_t before = pal::sim::CallCount("WaitForMultipleObjects");
    std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    state.counters["wakeups"] =
        static_cast<double>(pal::sim::CallCount("WaitForMultipleObjects") - before);
  }
}
BENCHMARK(IdleWakeups)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
