// The alert: SendBruteForceAlert builds the sixteen-member document, prints
// it, writes its log line and hands it to the agent. The local address is
// fixed, so no discovery runs.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "tests/support/testFolders.h"
#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "abnormal_access/bruteForceDetect/src/jsonHandle.h"
#include "abnormal_access/common/bfLog.h"
#include "sdk/agentInterfaces.h"
#include "tests/support/fakeAgent.h"

namespace {


constexpr char kUser[] = "administrator";
constexpr char kSip[] = "203.0.113.45";
constexpr char kLoginStatus[] = "3";
constexpr char kServiceType[] = "winlogin";
constexpr int64_t kTimestamp = 1700000000;

// The whole alert, as the tracker raises it.
void BM_SendBruteForceAlert(benchmark::State& state) {
  testsupport::FakeAgent proxy;
  proxy.keepMessages = false;  // counted only
  AgentAlertSink sink(&proxy, 0);
  for (auto _ : state) {
    sink.SendBruteForceAlert(kUser, kSip, kLoginStatus, kTimestamp, kServiceType);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["alert_bytes"] = proxy.LastLength();
  if (proxy.SentCount() != static_cast<size_t>(state.iterations())) state.SkipWithError("alerts lost");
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
  testsupport::PrivateRoot root{"bf-alert-bench"};
  LocalIpAddress() = "10.0.0.20";  // no discovery: nothing asks the network
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
