/*
 * Makes mutated .evtx bytes pass their checksums and puts them on disk. RefreshEvtxCrcs patches
 * the buffer in place and WriteFile stores a buffer at a path; neither calls the other, so a
 * caller can write the bytes before or after mending.
 */
#include "fuzz/evtxBytes.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "fuzz/fuzzRoot.h"
#include "tools/common/evtxFormat.h"

namespace fuzz {

// The file layout as the reader knows it.
using namespace evtx::detail;
namespace {

uint32_t Crc(const uint8_t* bytes, size_t size, uint32_t crc = 0) {
  return static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(size)));
}

void Put(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof(value)); }

}  // namespace

void RefreshEvtxCrcs(std::vector<uint8_t>& bytes) {
  if (bytes.size() < kFileHeaderBlock) return;
  Put(bytes.data() + kFileHeaderCrcAt, Crc(bytes.data(), kFileHeaderCrcEnd));
  // The subtraction cannot wrap: at starts no larger than the size and advances only past a whole
  // chunk. A shorter tail is left alone.
  for (size_t at = kFileHeaderBlock; bytes.size() - at >= kChunkSize; at += kChunkSize) {
    uint8_t* c = bytes.data() + at;
    if (std::memcmp(c, kChunkSignature, sizeof(kChunkSignature)) != 0) continue;
    uint32_t freeSpace = 0;
    std::memcpy(&freeSpace, c + kFreeSpaceAt, sizeof(freeSpace));
    // An offset outside the chunk's record area leaves the records CRC as it was.
    if (freeSpace >= kRecordsAt && freeSpace <= kChunkSize) {
      Put(c + kRecordsCrcAt, Crc(c + kRecordsAt, freeSpace - kRecordsAt));
    }
    // The header CRC skips its own field by chaining two ranges, and comes last because the first
    // range includes the records CRC.
    Put(c + kChunkHeaderCrcAt,
        Crc(c + kChunkTablesAt, kRecordsAt - kChunkTablesAt, Crc(c, kChunkHeaderCrcEnd)));
  }
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Require(fd >= 0, "the input file can be written");
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the buffer, so the loop resumes at done.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    Require(n > 0, "the input file can be written");
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace fuzz
