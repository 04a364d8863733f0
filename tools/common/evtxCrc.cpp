/*
 * Computes the CRC-32 of fixed ranges in a file header or chunk and writes the results back in
 * place. Callers pass a whole header or chunk, as no size is checked here.
 */
#include "tools/common/evtxCrc.h"

#include <isa-l/crc.h>

#include <cstring>

#include "tools/common/evtxFormat.h"

namespace evtx {
namespace detail {
namespace {

void Put(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof(value)); }

}  // namespace

uint32_t Crc32(const uint8_t* bytes, size_t size, uint32_t crc) {
  return crc32_gzip_refl(crc, bytes, size);
}

uint32_t FileHeaderCrc(const uint8_t* header) { return Crc32(header, kFileHeaderCrcEnd); }

uint32_t ChunkHeaderCrc(const uint8_t* chunk) {
  // The inner result seeds the outer call, so bytes 0-119 and 128-511 count as one run, leaving
  // out the checksum's own field at 124.
  return Crc32(chunk + kChunkTablesAt, kRecordsAt - kChunkTablesAt,
               Crc32(chunk, kChunkHeaderCrcEnd));
}

uint32_t RecordsCrc(const uint8_t* chunk, uint32_t freeSpace) {
  return Crc32(chunk + kRecordsAt, freeSpace - kRecordsAt);
}

void RefreshChunkCrcs(uint8_t* chunk) {
  const uint32_t freeSpace = Field<uint32_t>(chunk, kFreeSpaceAt);
  if (freeSpace >= kRecordsAt && freeSpace <= kChunkSize) {
    Put(chunk + kRecordsCrcAt, RecordsCrc(chunk, freeSpace));
  }
  // Comes last because it covers the records' checksum stored at 52.
  Put(chunk + kChunkHeaderCrcAt, ChunkHeaderCrc(chunk));
}

void RefreshFileHeaderCrc(uint8_t* header) { Put(header + kFileHeaderCrcAt, FileHeaderCrc(header)); }

}  // namespace detail
}  // namespace evtx
