/*
 * Builds broken inputs for import tests from a table of cases, each pairing a damage function with
 * the message and stop record it should lead to. Make chooses the starting bytes, lets the case's
 * function alter them and report both expectations, then puts the input on disk. For damaged
 * samples the stop record is mostly computed from the identifiers in the sample's own chunk
 * headers. Damage aimed at a single record also renews the chunk's checksums, since a CRC mismatch
 * would be reported in place of the fault under test.
 */
#include "tests/tools/common/damagedFiles.h"

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "tests/tools/common/sampleFiles.h"
#include "tools/common/evtxCrc.h"
#include "tools/common/evtxFormat.h"

namespace damaged {

// The file layout as the reader knows it.
using namespace evtx::detail;
namespace {

// Chunk numbers and the "of 34" in the cases' messages depend on this count, so another sample
// means changing them too.
constexpr char kBig[] = "deepbluecli__smb-password-guessing-security";  // 34 chunks
constexpr char kDirty[] = "velocidex__Security";  // dirty: 5 chunks announced, 10 used

template <typename T>
T FieldAt(const std::string& bytes, size_t at) {
  // Copied with memcpy because a field may sit at an unaligned offset; the whole field must lie
  // inside the bytes.
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(value));
  return value;
}

// T decides how many bytes are overwritten, which is why callers spell out uint32_t for a size
// field.
template <typename T>
void SetField(std::string& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(value));
}

// Chunks count from 1, so ChunkAt(n + 1) is also the offset just past chunk n.
size_t ChunkAt(size_t chunk) { return kFileHeaderBlock + (chunk - 1) * kChunkSize; }

// Records of chunks 1..chunks (1-based).
size_t RecordsIn(const std::string& bytes, size_t chunks) {
  size_t count = 0;
  for (size_t c = 1; c <= chunks; ++c) {
    const size_t at = ChunkAt(c);
    // Both identifiers are inclusive, hence the + 1: first 91 and last 180 make 90 records.
    count += FieldAt<uint64_t>(bytes, at + kLastRecordIdAt) -
             FieldAt<uint64_t>(bytes, at + kFirstRecordIdAt) + 1;
  }
  return count;
}

// Chunk offset of the record `n` (1-based) of chunk `chunk`.
size_t RecordAt(const std::string& bytes, size_t chunk, size_t n) {
  // Walks from the first record by the size each one stores at its byte 4, so the sizes before
  // record n must still be intact.
  size_t at = kRecordsAt;
  for (size_t i = 1; i < n; ++i) at += FieldAt<uint32_t>(bytes, ChunkAt(chunk) + at + 4);
  return at;
}

uint64_t RecordIdAt(const std::string& bytes, size_t chunk, size_t n) {
  return FieldAt<uint64_t>(bytes, ChunkAt(chunk) + RecordAt(bytes, chunk, n) + 8);
}

// The chunk's two CRCs, made right again after a change inside its
// records.
void RefreshChunkCrcsOf(std::string& bytes, size_t chunk) {
  evtx::detail::RefreshChunkCrcs(reinterpret_cast<uint8_t*>(&bytes[ChunkAt(chunk)]));
}

}  // namespace

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

const std::vector<DamageCase>& Cases() {
  static const std::vector<DamageCase> cases = {
      {"CutAtAChunkBoundary", kBig, Input::kSample,
       [](std::string& b, size_t* stop) {
         *stop = RecordsIn(b, 20) + 1;
         b.resize(ChunkAt(21));
         return std::string("the file ends after chunk 20 of 34");
       }},
      {"DirtyFileCutAfterItsFirstChunk", kDirty, Input::kSample,
       [](std::string& b, size_t* stop) {
         *stop = RecordsIn(b, 1) + 1;
         b.resize(ChunkAt(2));
         return std::string("the file ends after chunk 1 of 5");
       }},
      {"CutInsideAChunk", kBig, Input::kSample,
       [](std::string& b, size_t* stop) {
         *stop = RecordsIn(b, 15) + 1;
         // A partial chunk counts for nothing: reading is expected to stop at chunk 16's first
         // record, whatever records the 12864 bytes still hold.
         b.resize(ChunkAt(16) + 12864);
         return std::string("chunk 16 is cut short (the file ends 12864 bytes into it)");
       }},
      {"CutOneByteShort", kBig, Input::kSample,
       [](std::string& b, size_t* stop) {
         *stop = RecordsIn(b, 33) + 1;
         b.resize(ChunkAt(35) - 1);
         return std::string("chunk 34 is cut short (the file ends 65535 bytes into it)");
       }},
      {"BadChunkHeaderCrc", kBig, Input::kSample,
       [](std::string& b, size_t* stop) {
         *stop = RecordsIn(b, 2) + 1;
         b[ChunkAt(3) + 60] ^= 0x01;
         return std::string("chunk 3 has a damaged header (CRC32)");
       }},
      {"BadRecordsCrc", kBig, Input::kSample,
       [](std::string& b, size_t* stop) {
         *stop = RecordsIn(b, 2) + 1;
         // Offset 600 falls among the records, not in the chunk header, and the checksums stay
         // stale on purpose.
         b[ChunkAt(3) + 600] ^= 0x01;
         return std::string("chunk 3 has damaged records (CRC32)");
       }},
      {"BadRecordSignature", kBig, Input::kSample,
       [](std::string& b, size_t* stop) {
         *stop = RecordsIn(b, 1) + 3;
         const uint64_t id = RecordIdAt(b, 2, 3);
         b[ChunkAt(2) + RecordAt(b, 2, 3) + 1] = 0x2b;
         // Without this the chunk would fail as a whole; with it, records 1 and 2 are still read
         // and the stop is record 3.
         RefreshChunkCrcsOf(b, 2);
         return "chunk 2 record 3 (identifier " + std::to_string(id) + ") has no record signature";
       }},
      {"RecordSizesDisagree", kBig, Input::kSample,
       [](std::string& b, size_t* stop) {
         *stop = RecordsIn(b, 1) + 3;
         const uint64_t id = RecordIdAt(b, 2, 3);
         const size_t at = ChunkAt(2) + RecordAt(b, 2, 3);
         const uint32_t size = FieldAt<uint32_t>(b, at + 4);
         // The size is stored again in the record's last four bytes. Only that copy changes, so
         // the one at the front still fits.
         SetField<uint32_t>(b, at + size - 4, size + 8);
         RefreshChunkCrcsOf(b, 2);
         return "chunk 2 record 3 (identifier " + std::to_string(id) + ") has sizes that disagree";
       }},
      {"RecordSizePastTheRecords", kBig, Input::kSample,
       [](std::string& b, size_t* stop) {
         *stop = RecordsIn(b, 1) + 3;
         const uint64_t id = RecordIdAt(b, 2, 3);
         // Records start after the chunk header, so one as long as a whole chunk must run past the
         // chunk's end.
         SetField<uint32_t>(b, ChunkAt(2) + RecordAt(b, 2, 3) + 4, kChunkSize);
         RefreshChunkCrcsOf(b, 2);
         return "chunk 2 record 3 (identifier " + std::to_string(id) + ") has a damaged size";
       }},
      {"BadFileHeaderCrc", kBig, Input::kSample,
       [](std::string& b, size_t* stop) {
         *stop = 1;
         b[100] ^= 0x01;
         return std::string("the file header is damaged (CRC32)");
       }},
      {"FileHeaderCutShort", kBig, Input::kSample,
       [](std::string& b, size_t* stop) {
         *stop = 1;
         b.resize(1000);
         return std::string("the file header is cut short");
       }},
      {"NotEvtx", nullptr, Input::kText,
       [](std::string&, size_t* stop) {
         *stop = 1;
         return std::string("not an EVTX file (no ElfFile signature)");
       }},
      {"Empty", nullptr, Input::kEmpty,
       [](std::string&, size_t* stop) {
         *stop = 1;
         return std::string("not an EVTX file (it is empty)");
       }},
      {"ADirectory", nullptr, Input::kDirectory,
       [](std::string&, size_t* stop) {
         *stop = 1;
         return std::string("cannot read it (it is a directory)");
       }},
      {"Missing", nullptr, Input::kMissing,
       [](std::string&, size_t* stop) {
         *stop = 1;
         return std::string("cannot open it (No such file or directory)");
       }},
  };
  return cases;
}

std::string Make(const DamageCase& c, const std::string& folder, std::string* cause,
                 size_t* stoppedAt) {
  const std::string path = folder + "/input.evtx";
  std::string bytes;
  switch (c.input) {
    case Input::kSample:
      // Only this kind of input has a sample name; the others carry nullptr.
      bytes = samples::ReadAll(samples::PathOf(c.sample));
      break;
    case Input::kText:
      bytes = "Event log of a web server, as text.\n";
      break;
    case Input::kDirectory:
      std::filesystem::create_directory(path);
      break;
    case Input::kEmpty:
    case Input::kMissing:
      break;
  }
  *cause = c.damage(bytes, stoppedAt);
  // An empty input is still written, as a file of no bytes, while a missing one must leave nothing
  // at the path.
  if (c.input != Input::kDirectory && c.input != Input::kMissing) samples::WriteAll(path, bytes);
  return path;
}

}  // namespace damaged
