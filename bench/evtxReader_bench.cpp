// Our .evtx reader on the largest public sample (3,561 failed logons in 34
// chunks, beside the repository): open (map and check every chunk) and
// read every record's values; the same through the importer's ExportFile
// (the classic record included); and libevtx on the same file for
// comparison.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "tools/common/evtxImport.h"
#include "tools/common/evtxReader.h"
#include "tools/common/libevtxOracle.h"

namespace {

const std::string kSample =
    std::string(EVTX_SAMPLES_DIR) + "/deepbluecli__smb-password-guessing-security.evtx";

bool SampleMissing(benchmark::State& state) {
  if (std::filesystem::exists(kSample)) return false;
  state.SkipWithError("the .evtx samples are not there");
  return true;
}

// Open and read everything, as the importer does once per file.
void OpenAndReadAll(benchmark::State& state) {
  if (SampleMissing(state)) return;
  evtx::EventValues values;
  size_t records = 0;
  for (auto _ : state) {
    evtx::Reader reader;
    std::string reason;
    if (!reader.Open(kSample, &reason)) {
      state.SkipWithError(reason.c_str());
      return;
    }
    for (size_t i = 0; i < reader.Count(); ++i) {
      if (!reader.Read(i, &values, &reason)) {
        state.SkipWithError(reason.c_str());
        return;
      }
      benchmark::DoNotOptimize(values.strings.data());
    }
    records += reader.Count();
  }
  state.SetItemsProcessed(static_cast<int64_t>(records));
}
BENCHMARK(OpenAndReadAll)->Unit(benchmark::kMillisecond);

// Reading alone, the file already open and checked.
void ReadAll(benchmark::State& state) {
  if (SampleMissing(state)) return;
  evtx::Reader reader;
  std::string reason;
  if (!reader.Open(kSample, &reason)) {
    state.SkipWithError(reason.c_str());
    return;
  }
  evtx::EventValues values;
  size_t records = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < reader.Count(); ++i) {
      reader.Read(i, &values, &reason);
      benchmark::DoNotOptimize(values.strings.data());
    }
    records += reader.Count();
  }
  state.SetItemsProcessed(static_cast<int64_t>(records));
}
BENCHMARK(ReadAll)->Unit(benchmark::kMillisecond);

// Through ExportFile: open, check, read and make each classic record.
void ExportFileReadAll(benchmark::State& state) {
  if (SampleMissing(state)) return;
  evtximport::ExportedRecord record;
  size_t records = 0;
  for (auto _ : state) {
    evtximport::ExportFile file;
    std::string reason;
    if (!file.Open(kSample, &reason)) {
      state.SkipWithError(reason.c_str());
      return;
    }
    for (size_t i = 0; i < file.ReadableCount(); ++i) {
      file.Read(i, &record, &reason);
      benchmark::DoNotOptimize(record.classic.strings.data());
    }
    records += file.ReadableCount();
  }
  state.SetItemsProcessed(static_cast<int64_t>(records));
}
BENCHMARK(ExportFileReadAll)->Unit(benchmark::kMillisecond);

// libevtx, the reference the importer used to read through.
void LibevtxReadAll(benchmark::State& state) {
  if (SampleMissing(state)) return;
  evtx::EventValues values;
  size_t records = 0;
  for (auto _ : state) {
    evtxoracle::LibevtxFile file;
    std::string reason;
    if (!file.Open(kSample, &reason)) {
      state.SkipWithError(reason.c_str());
      return;
    }
    for (size_t i = 0; i < file.Count(); ++i) file.Read(i, &values, &reason);
    records += file.Count();
  }
  state.SetItemsProcessed(static_cast<int64_t>(records));
}
BENCHMARK(LibevtxReadAll)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
