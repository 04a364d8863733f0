// The alert: SendBruteForceAlert builds the sixteen-member document, prints
// it, writes its log line and hands it to the agent. The local address is
// fixed, so no discovery runs.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "bench/privateRoot.h"
#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "abnormal_access/bruteForceDetect/src/jsonHandle.h"
#include "abnormal_access/common/bfLog.h"
#include "sdk/agentInterfaces.h"

namespace {


constexpr char kUser[] = "administrator";
constexpr char kSip[] = "203.0.113.45";
constexpr char kLoginStatus[] = "3";
constexpr char kServiceType[] = "winlogin";
constexpr int64_t kTimestamp = 1700000000;

// The agent's messaging object: counts what it is sent and keeps the size.
class CountingProxy : public zrsdk::zrcom::IAgentProxy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  int STDMETHODCALLTYPE Subscribe(const char*, int, zrsdk::zrcom::IAgentProxyMsgCall*) override {
    return 0;
  }
  int STDMETHODCALLTYPE Unsubscribe(int, zrsdk::zrcom::IAgentProxyMsgCall*) override { return 0; }
  int STDMETHODCALLTYPE SendMessage(int, const char*, const char*, int length) override {
    ++sent;
    bytes = length;
    return 0;
  }
  int64_t sent = 0;
  int bytes = 0;
};


// The whole alert, as the tracker raises it.
void BM_SendBruteForceAlert(benchmark::State& state) {
  CountingProxy proxy;
  AgentAlertSink sink(&proxy, 0);
  for (auto _ : state) {
    sink.SendBruteForceAlert(kUser, kSip, kLoginStatus, kTimestamp, kServiceType);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["alert_bytes"] = proxy.bytes;
  if (proxy.sent != static_cast<int64_t>(state.iterations())) state.SkipWithError("alerts lost");
}
BENCHMARK(BM_SendBruteForceAlert)->Unit(benchmark::kMicrosecond);

// Its "bruteforce send json" log line alone, the same length: what the
// document costs is the difference.
void BM_AlertLogLineOnly(benchmark::State& state) {
  const std::string document(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    BF_LOG_INFO("bruteforce send json:[%s]", document.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
// 303 bytes: the document above with the fixed address.
BENCHMARK(BM_AlertLogLineOnly)->Arg(303)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  PrivateRoot root{"bf-alert-bench"};
  LocalIpAddress() = "10.0.0.20";  // no discovery: nothing asks the network
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
