/*
 * Repairs the checksums of .evtx bytes in place and puts bytes on disk, so that a fuzz target can
 * feed them to a reader that takes a path.
 */
#include "fuzz/evtxBytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "fuzz/fuzzRoot.h"
#include "tools/common/evtxCrc.h"
#include "tools/common/evtxFormat.h"

namespace fuzz {

// The file layout as the reader knows it.
using namespace evtx::detail;

void RefreshEvtxCrcs(std::vector<uint8_t>& bytes) {
  if (bytes.size() < kFileHeaderBlock) return;
  RefreshFileHeaderCrc(bytes.data());
  // The subtraction cannot wrap: at starts no larger than the size and advances only past a whole
  // chunk. A partial chunk at the end stays untouched.
  for (size_t at = kFileHeaderBlock; bytes.size() - at >= kChunkSize; at += kChunkSize) {
    uint8_t* c = bytes.data() + at;
    if (std::memcmp(c, kChunkSignature, sizeof(kChunkSignature)) == 0) RefreshChunkCrcs(c);
  }
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Require(fd >= 0, "the input file can be written");
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so each pass resumes at done; empty input skips the
    // loop and leaves an empty file.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    Require(n > 0, "the input file can be written");
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace fuzz
