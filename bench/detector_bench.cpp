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

namespace {

using Clock = std::chrono::steady_clock;
constexpr char16_t kSecurity[] = u"Security";
constexpr int kThreshold = 5;

// Agent object and messaging object in one; counts the alerts it gets.
class BenchAgent : public zrsdk::zrcom::IAgentHost, public zrsdk::zrcom::IAgentProxy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == zrsdk::zrcom::IID_IAgentHost) {
      *out = static_cast<IAgentHost*>(this);
    } else if (iid == zrsdk::zrcom::IID_IAgentProxy) {
      *out = static_cast<IAgentProxy*>(this);
    } else {
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAgentObject(REFIID iid, const GUID*, void** out) override {
    return QueryInterface(iid, out);
  }
  int STDMETHODCALLTYPE Subscribe(const char*, int, zrsdk::zrcom::IAgentProxyMsgCall*) override {
    return 1;
  }
  int STDMETHODCALLTYPE Unsubscribe(int, zrsdk::zrcom::IAgentProxyMsgCall*) override { return 0; }
  int STDMETHODCALLTYPE SendMessage(int, const char*, const char*, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++alerts;
    arrived.notify_all();
    return 0;
  }
  void WaitForAlerts(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait(lock, [&] { return alerts >= count; });
  }

  std::mutex mutex;
  std::condition_variable arrived;
  int alerts = 0;
};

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
  BenchAgent agent;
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
    running.agent.WaitForAlerts(source);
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
