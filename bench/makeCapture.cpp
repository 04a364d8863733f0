// Large captures for scripts/bench-compare, made of real ones: the used
// chunks of an exported .evtx file repeated until the capture holds the
// records asked for, with the record numbers of the binary headers counted
// on through the whole file and every CRC32 written anew, so that any
// reader takes it for a sound export. The records' own XML (EventRecordID,
// TimeCreated, the values) stays as it was, as in a log saved filtered.
// Beside it, the same number of sshd failure lines for a log-file matcher.
//
//   make_capture SOURCE.evtx RECORDS OUT.evtx [OUT-sshd.log]
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/common/evtxCrc.h"
#include "tools/common/evtxFormat.h"

namespace {

// The layout as our reader knows it.
using namespace evtx::detail;

// The sshd lines: one failure a second from the address the sample's
// attacker used, as syslog writes them.
constexpr char kSshdLine[] =
    "%s host sshd[%u]: Failed password for invalid user admin from 192.168.198.149 port %u ssh2\n";
constexpr time_t kSshdStart = 1474303806;  // the sample's first failure
constexpr unsigned kFirstPid = 1000;
constexpr unsigned kPidSpan = 30000;
constexpr unsigned kFirstPort = 40000;
constexpr unsigned kPortSpan = 20000;

template <typename T>
void Put(uint8_t* bytes, size_t at, T value) {
  std::memcpy(bytes + at, &value, sizeof(value));
}

// A sound chunk of the source and where its records start.
struct Chunk {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> records;  // offsets in the chunk
};

bool Fail(const std::string& text) {
  std::fprintf(stderr, "make_capture: %s\n", text.c_str());
  return false;
}

bool ReadChunk(const uint8_t* at, Chunk* chunk) {
  if (std::memcmp(at, kChunkSignature, sizeof(kChunkSignature)) != 0) return false;
  const uint32_t freeSpace = Field<uint32_t>(at, kFreeSpaceAt);
  if (freeSpace <= kRecordsAt || freeSpace > kChunkSize) return false;
  if (ChunkHeaderCrc(at) != Field<uint32_t>(at, kChunkHeaderCrcAt)) return false;
  if (RecordsCrc(at, freeSpace) != Field<uint32_t>(at, kRecordsCrcAt)) return false;
  chunk->bytes.assign(at, at + kChunkSize);
  for (uint32_t offset = kRecordsAt; offset + kRecordMinSize <= freeSpace;) {
    const uint32_t size = Field<uint32_t>(at, offset + kRecordSizeAt);
    if (std::memcmp(at + offset, kRecordSignature, sizeof(kRecordSignature)) != 0 ||
        size < kRecordMinSize || offset + size > freeSpace) {
      return false;
    }
    chunk->records.push_back(offset);
    offset += size;
  }
  return !chunk->records.empty();
}

bool ReadSource(const std::string& path, std::vector<uint8_t>* header, std::vector<Chunk>* chunks) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (bytes.size() < kFileHeaderBlock + kChunkSize ||
      std::memcmp(bytes.data(), kFileSignature, sizeof(kFileSignature)) != 0) {
    return Fail(path + ": not an EVTX file with a chunk");
  }
  header->assign(bytes.begin(), bytes.begin() + kFileHeaderBlock);
  for (size_t at = kFileHeaderBlock; at + kChunkSize <= bytes.size(); at += kChunkSize) {
    Chunk chunk;
    if (ReadChunk(bytes.data() + at, &chunk)) chunks->push_back(std::move(chunk));
  }
  if (chunks->empty()) return Fail(path + ": no sound chunk with records");
  return true;
}

// The first `count` records of source, numbered from `first`.
std::vector<uint8_t> Renumbered(const Chunk& source, size_t count, uint64_t first) {
  std::vector<uint8_t> chunk = source.bytes;
  uint8_t* c = chunk.data();
  for (size_t i = 0; i < count; ++i) Put<uint64_t>(c, source.records[i] + kRecordIdAt, first + i);
  if (count < source.records.size()) {
    const uint32_t end = source.records[count];
    std::fill(chunk.begin() + end, chunk.end(), 0);
    Put<uint32_t>(c, kFreeSpaceAt, end);
    Put<uint32_t>(c, kLastRecordAt, source.records[count - 1]);
  }
  const uint64_t last = first + count - 1;
  Put<uint64_t>(c, kFirstRecordNumberAt, first);
  Put<uint64_t>(c, kLastRecordNumberAt, last);
  Put<uint64_t>(c, kFirstRecordIdAt, first);
  Put<uint64_t>(c, kLastRecordIdAt, last);
  RefreshChunkCrcs(c);
  return chunk;
}

bool WriteCapture(const std::string& path, std::vector<uint8_t> header,
                  const std::vector<Chunk>& chunks, uint64_t records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  uint64_t written = 0;
  size_t used = 0;
  for (; written < records; ++used) {
    if (used == kMaxChunks) return Fail("more records than an EVTX file holds");
    const Chunk& source = chunks[used % chunks.size()];
    const size_t count = static_cast<size_t>(std::min<uint64_t>(source.records.size(), records - written));
    const std::vector<uint8_t> chunk = Renumbered(source, count, written + 1);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    written += count;
  }
  uint8_t* h = header.data();
  Put<uint64_t>(h, kFirstChunkAt, 0);
  Put<uint64_t>(h, kLastChunkAt, used - 1);
  Put<uint64_t>(h, kNextRecordAt, records + 1);
  Put<uint16_t>(h, kChunkCountAt, static_cast<uint16_t>(used));
  Put<uint32_t>(h, kFileFlagsAt, 0);  // closed cleanly
  RefreshFileHeaderCrc(h);
  out.seekp(0);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.close();
  return out ? true : Fail("cannot write " + path);
}

bool WriteSshd(const std::string& path, uint64_t lines) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return Fail("cannot write " + path + ": " + std::strerror(errno));
  for (uint64_t i = 0; i < lines; ++i) {
    const time_t t = kSshdStart + static_cast<time_t>(i);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%b %e %H:%M:%S", &tm);
    std::fprintf(out, kSshdLine, stamp, static_cast<unsigned>(kFirstPid + i % kPidSpan),
                 static_cast<unsigned>(kFirstPort + i % kPortSpan));
  }
  return std::fclose(out) == 0 ? true : Fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: make_capture SOURCE.evtx RECORDS OUT.evtx [OUT-sshd.log]\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long long records = std::strtoull(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || records == 0) {
    std::fprintf(stderr, "make_capture: RECORDS must be a positive number\n");
    return 2;
  }
  std::vector<uint8_t> header;
  std::vector<Chunk> chunks;
  if (!ReadSource(argv[1], &header, &chunks)) return 1;
  if (!WriteCapture(argv[3], header, chunks, records)) return 1;
  if (argc == 5 && !WriteSshd(argv[4], records)) return 1;
  return 0;
}
