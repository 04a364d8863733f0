/*
 * Walks the file's 64 KiB chunk slots in order and gathers the file offsets of the records that
 * pass. CheckFile settles first whether the bytes are an EVTX file at all, then hands each slot
 * that is not all zero to CheckChunk. Damage in a chunk ends the walk but still returns true, so
 * the offsets gathered before it stay usable. Each size is checked before it is used to read or
 * advance.
 */
#include "tools/common/evtxFileCheck.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tools/common/evtxCrc.h"
#include "tools/common/evtxFormat.h"
#include "tools/common/evtxReader.h"

namespace evtx {
namespace detail {
namespace {

std::string ChunkName(size_t index) { return "chunk " + std::to_string(index + 1); }

}  // namespace

std::string CheckChunk(const uint8_t* c, uint64_t chunkAt, std::vector<uint64_t>* records) {
  if (std::memcmp(c, kChunkSignature, sizeof(kChunkSignature)) != 0)
    return "has no ElfChnk signature";
  if (ChunkHeaderCrc(c) != Field<uint32_t>(c, kChunkHeaderCrcAt)) {
    return "has a damaged header (CRC32)";
  }
  const uint32_t freeSpace = Field<uint32_t>(c, kFreeSpaceAt);
  // Must precede RecordsCrc, which subtracts kRecordsAt from this unsigned value.
  if (freeSpace < kRecordsAt || freeSpace > kChunkSize) return "has a damaged header (free space)";
  if (RecordsCrc(c, freeSpace) != Field<uint32_t>(c, kRecordsCrcAt)) {
    return "has damaged records (CRC32)";
  }
  const uint64_t first = Field<uint64_t>(c, kFirstRecordIdAt);
  const uint64_t last = Field<uint64_t>(c, kLastRecordIdAt);
  // A chunk without records passes whatever its identifiers say.
  if (freeSpace == kRecordsAt) return {};
  // At most (65536 - 512) / 28 = 2322 records fit, so a difference of 2322 or more is refused.
  // This also keeps the count below from overflowing.
  if (last < first || last - first >= (kChunkSize - kRecordsAt) / kRecordMinSize) {
    return "has a damaged header (record range)";
  }
  const uint64_t count = last - first + 1;
  size_t at = kRecordsAt;
  for (uint64_t n = 0; n < count; ++n) {
    auto name = [&]() {
      return "record " + std::to_string(n + 1) + " (identifier " + std::to_string(first + n) + ")";
    };
    // No wrap here: the size check below never lets `at` pass freeSpace.
    if (freeSpace - at < kRecordMinSize) {
      return "ends after " + std::to_string(n) + " of its " + std::to_string(count) + " records";
    }
    if (std::memcmp(c + at, kRecordSignature, sizeof(kRecordSignature)) != 0) {
      return name() + " has no record signature";
    }
    const uint32_t size = Field<uint32_t>(c, at + kRecordSizeAt);
    if (size < kRecordMinSize || size > freeSpace - at) return name() + " has a damaged size";
    // The record's last four bytes repeat its size; the minimum of 28 keeps this read inside the
    // record.
    if (Field<uint32_t>(c, at + size - 4) != size) return name() + " has sizes that disagree";
    if (Field<uint64_t>(c, at + kRecordIdAt) != first + n) {
      return name() + " has identifier " + std::to_string(Field<uint64_t>(c, at + kRecordIdAt));
    }
    records->push_back(chunkAt + at);
    at += size;
  }
  return {};
}

bool CheckFile(const uint8_t* data, size_t size, std::vector<uint64_t>* records,
               std::string* damage, std::string* reason) {
  if (size == 0) {
    *reason = "not an EVTX file (it is empty)";
    return false;
  }
  if (!LooksLikeEvtx(data, size)) {
    *reason = "not an EVTX file (no ElfFile signature)";
    return false;
  }
  if (size < kFileHeaderBlock) {
    *reason = "the file header is cut short";
    return false;
  }
  if (FileHeaderCrc(data) != Field<uint32_t>(data, kFileHeaderCrcAt)) {
    *reason = "the file header is damaged (CRC32)";
    return false;
  }
  const uint16_t announced = Field<uint16_t>(data, kChunkCountAt);
  size_t used = 0;
  size_t index = 0;
  for (uint64_t at = kFileHeaderBlock; at < size; at += kChunkSize, ++index) {
    const size_t got = static_cast<size_t>(std::min<uint64_t>(kChunkSize, size - at));
    // Tested before the length, so a short tail of zeros is not reported as a cut chunk. Skipped
    // slots still advance index, which numbers chunks in messages, but not used.
    if (AllZero(data + at, got)) continue;
    if (got < kChunkSize) {
      *damage = ChunkName(index) + " is cut short (the file ends " + std::to_string(got) +
                " bytes into it)";
      return true;
    }
    const std::string chunkDamage = CheckChunk(data + at, at, records);
    if (!chunkDamage.empty()) {
      *damage = ChunkName(index) + " " + chunkDamage;
      return true;
    }
    ++used;
  }
  // The header counts the chunks: a cut at a chunk boundary shows only there.
  if (used < announced) {
    *damage =
        "the file ends after chunk " + std::to_string(used) + " of " + std::to_string(announced);
  }
  return true;
}

}  // namespace detail
}  // namespace evtx
