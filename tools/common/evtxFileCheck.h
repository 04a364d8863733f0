// The checks an .evtx file passes before any record is handed out: the file
// header (signature, size, CRC32), then each chunk slot (signature, both
// CRC32s, the record range, each record's signature, sizes and identifier),
// up to the first damage. For the reader's own files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace evtx {
namespace detail {

// Empty when the chunk at c (file offset chunkAt) has a sound header and
// sound records; the offsets of its records go to *records, up to the
// first bad one.
std::string CheckChunk(const uint8_t* c, uint64_t chunkAt, std::vector<uint64_t>* records);

// False with *reason when the bytes are no EVTX file at all. Else the
// offsets of the readable records go to *records and *damage says why
// reading stops after them (empty for a sound file). Unused chunk slots are
// all zero, also in the unused tail of a cut file.
bool CheckFile(const uint8_t* data, size_t size, std::vector<uint64_t>* records,
               std::string* damage, std::string* reason);

}  // namespace detail
}  // namespace evtx
