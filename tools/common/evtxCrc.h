// The format's checksums: the file header's and each chunk's two, read
// and written anew after a change. CRC-32 as zlib computes it, by ISA-L's
// carry-less-multiply implementation (several times zlib's speed, and the
// checks of a large file are a tenth of its replay).
#pragma once

#include <cstddef>
#include <cstdint>

namespace evtx {
namespace detail {

// CRC-32 of bytes, continuing `crc` (0 to start).
uint32_t Crc32(const uint8_t* bytes, size_t size, uint32_t crc = 0);

// What the file header's checksum covers.
uint32_t FileHeaderCrc(const uint8_t* header);
// A chunk's header checksum: its first bytes and its string and template
// tables, which include the records' checksum.
uint32_t ChunkHeaderCrc(const uint8_t* chunk);
// The records' checksum, up to the chunk's free space (at least kRecordsAt,
// at most kChunkSize).
uint32_t RecordsCrc(const uint8_t* chunk, uint32_t freeSpace);

// Both of a chunk's checksums made right after a change inside it; a free
// space out of its range leaves the records' checksum as it is.
void RefreshChunkCrcs(uint8_t* chunk);
void RefreshFileHeaderCrc(uint8_t* header);

}  // namespace detail
}  // namespace evtx
