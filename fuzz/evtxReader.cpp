// Our .evtx reader on arbitrary files, as they are and with the CRCs of
// their chunks made right again (so mutations reach the records): it never
// reads outside the bytes (ASan), hands out only what its checks passed,
// and agrees with libevtx, field for field, on every record both read.
// BF_FUZZ_EVTX_AGREEMENT=0 leaves the agreement out: on damaged input
// libevtx has ways of its own that no document describes, each a finding
// to look at, not a fault of safety (scripts/check's short run does so).
#include "tools/common/evtxReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/evtxBytes.h"
#include "fuzz/fuzzRoot.h"
#include "tools/common/libevtxOracle.h"

namespace {

// At most this many records of an input are compared with libevtx, which
// reads a record in about a tenth of a millisecond.
constexpr size_t kMaxCompared = 64;

bool compareWithLibevtx = true;

std::string& InputPath() {
  static std::string* path = new std::string;  // outlives static destructors
  return *path;
}

// Reads every record; returns how many could be read.
size_t ReadAll(evtx::Reader& reader) {
  evtx::EventValues values;
  std::string reason;
  size_t read = 0;
  for (size_t i = 0; i < reader.Count(); ++i) {
    if (reader.Read(i, &values, &reason)) ++read;
  }
  return read;
}

void ExpectSame(const evtx::EventValues& ours, const evtx::EventValues& theirs) {
  fuzz::Require(ours.recordId == theirs.recordId, "EventRecordID agrees with libevtx");
  fuzz::Require(ours.timeCreated == theirs.timeCreated, "TimeCreated agrees with libevtx");
  fuzz::Require(ours.eventId == theirs.eventId, "EventID agrees with libevtx");
  fuzz::Require(ours.qualifiers == theirs.qualifiers, "Qualifiers agree with libevtx");
  fuzz::Require(ours.level == theirs.level, "Level agrees with libevtx");
  fuzz::Require(ours.keywords == theirs.keywords, "Keywords agree with libevtx");
  fuzz::Require(ours.task == theirs.task, "Task agrees with libevtx");
  fuzz::Require(ours.sourceName == theirs.sourceName, "the source agrees with libevtx");
  fuzz::Require(ours.computerName == theirs.computerName, "Computer agrees with libevtx");
  fuzz::Require(ours.strings == theirs.strings, "the strings agree with libevtx");
}

// Where libevtx reads a record that our reader hands out under the same
// identifier, every value is the same. Only records our reader could read
// go to libevtx: it allocates what a damaged substitution array announces
// (gigabytes) before it finds the array cut short.
void CompareWithLibevtx(evtx::Reader& ours, const std::vector<uint8_t>& bytes) {
  fuzz::WriteFile(InputPath(), bytes);
  evtxoracle::LibevtxFile reference;
  std::string reason;
  if (!reference.Open(InputPath(), &reason)) return;
  const size_t count = std::min({ours.Count(), reference.Count(), kMaxCompared});
  evtx::EventValues mine;
  for (size_t i = 0; i < count; ++i) {
    if (!ours.Read(i, &mine, &reason) || ours.LastRecordHasNegativeInteger()) continue;
    evtx::EventValues theirs;
    // A record libevtx fails to read leaves state behind that changes its
    // answers for the records after it (the Level of the next ones, say),
    // so the comparison ends there.
    if (!reference.Read(i, &theirs, &reason)) break;
    if (mine.headerId != theirs.headerId) continue;
    ExpectSame(evtxoracle::AsLibevtxHandsOut(mine), theirs);
  }
}

}  // namespace

// libevtx, the reference, leaks what it built on some malformed records;
// leaks of our own still stop the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libevtx.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InputPath() = fuzz::PrepareRoot() + "/input.evtx";
  const char* agreement = std::getenv("BF_FUZZ_EVTX_AGREEMENT");
  compareWithLibevtx = agreement == nullptr || std::strcmp(agreement, "0") != 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    evtx::Reader raw;
    std::string reason;
    if (raw.OpenBytes(data, size, &reason)) ReadAll(raw);
  }
  std::vector<uint8_t> mended(data, data + size);
  fuzz::RefreshEvtxCrcs(mended);
  evtx::Reader reader;
  std::string reason;
  if (!reader.OpenBytes(mended.data(), mended.size(), &reason)) return 0;
  ReadAll(reader);
  if (compareWithLibevtx) CompareWithLibevtx(reader, mended);
  return 0;
}
