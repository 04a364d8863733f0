// The path `winsim import` and `bfhost replay` take, on arbitrary files:
// the bytes as a file, the importer's checks, our reader, and the records
// appended to an emulated log in the target's own WINSIM_ROOT. Each input
// goes in as it is and with its chunks' CRCs made right again. The import
// appends exactly the records it reports, or says why it stopped.
#include "tools/common/evtxImport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/evtxBytes.h"
#include "fuzz/fuzzRoot.h"
#include "pal/sim/sim.h"
#include "pal/win32.h"

namespace {

constexpr const WCHAR* kLogName = W("Fuzz");

std::string& InputPath() {
  static std::string* path = new std::string;  // outlives static destructors
  return *path;
}

DWORD RecordsInLog() {
  HANDLE log = OpenEventLogW(nullptr, kLogName);
  fuzz::Require(log != nullptr, "the emulated log opens");
  DWORD count = 0;
  fuzz::Require(GetNumberOfEventLogRecords(log, &count) != 0, "the emulated log counts");
  fuzz::Require(ClearEventLogW(log, nullptr) != 0, "the emulated log clears");
  CloseEventLog(log);
  return count;
}

void Import(const std::vector<uint8_t>& bytes) {
  fuzz::WriteFile(InputPath(), bytes);
  evtximport::ExportFile file;
  std::string reason;
  const bool opened = file.Open(InputPath(), &reason);
  const size_t readable = opened ? file.ReadableCount() : 0;
  const bool damaged = !opened || !file.Damage().empty();
  const evtximport::ImportResult result = evtximport::ImportExport(InputPath(), kLogName, nullptr);
  fuzz::Require(result.imported <= readable, "no more records than the checks let through");
  fuzz::Require(result.error.empty() == (result.imported == readable && !damaged),
                "an import reports an error exactly when it stopped short");
  if (!result.error.empty()) {
    fuzz::Require(result.error.rfind(InputPath() + ": ", 0) == 0, "the error names the file");
    fuzz::Require(result.error.find('\n') == std::string::npos, "the error is one line");
  }
  fuzz::Require(RecordsInLog() == result.imported, "the log holds exactly the records imported");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InputPath() = fuzz::PrepareRoot() + "/input.evtx";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  Import(bytes);
  fuzz::RefreshEvtxCrcs(bytes);
  Import(bytes);
  return 0;
}
