// The policy path: OnMessage with the agent's nested policy message, taken
// or refused. Each kind writes one log line, as in production.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "tests/support/testFolders.h"
#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"

namespace {


// The message as the agent sends it: an array whose element 0 is the policy
// document as text, its "value" and inner "policy" text again.
std::string PolicyMessage(const nlohmann::json& violenceCrack) {
  const nlohmann::json policy = {{"violence_crack", violenceCrack}};
  const nlohmann::json value = {
      {"inbreakConfs", nlohmann::json::array({{{"policy", policy.dump()}}})}};
  const nlohmann::json document = {{"type", "threat"}, {"value", value.dump()}};
  return nlohmann::json::array({document.dump()}).dump();
}


void OnMessage(benchmark::State& state, const char* tag, const std::string& content,
               int expected) {
  PluginRegister plugin;
  for (auto _ : state) {
    if (plugin.OnMessage(tag, content.c_str()) != expected) {
      state.SkipWithError("unexpected result");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}

// Parsed three levels deep, applied under policyMutex, logged.
void BM_OnMessageValid(benchmark::State& state) {
  OnMessage(state, "Plugin.Policy", PolicyMessage({{"is_open", true}, {"number", "10"}}), 0);
}
// Not JSON: "json parse failed!".
void BM_OnMessageNotJson(benchmark::State& state) {
  OnMessage(state, "Plugin.Policy", "{\"type\":\"threat\",", -1);
}
// "number" given as a number: the JSON library's type error, caught and
// logged as "abnormal:[...]".
void BM_OnMessageTypeError(benchmark::State& state) {
  OnMessage(state, "Plugin.Policy", PolicyMessage({{"is_open", true}, {"number", 10}}), -1);
}
// Another tag: refused before any parsing.
void BM_OnMessageOtherTag(benchmark::State& state) {
  OnMessage(state, "Plugin.Other", PolicyMessage({{"is_open", true}, {"number", "10"}}), 0);
}

BENCHMARK(BM_OnMessageValid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnMessageNotJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnMessageTypeError)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnMessageOtherTag)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  testsupport::PrivateRoot root{"bf-policy-bench"};
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
