// The CRT stream as the module, zentl and the tools read a file whole (the
// stored policy, the kept audit settings, zentl.ini, a policy document), on
// Windows and on the emulation alike: the one whole-file reader of the tree
// outside the tests.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace pal {

struct StreamCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
// A stream closed when it goes out of scope.
using ScopedStream = std::unique_ptr<FILE, StreamCloser>;

constexpr size_t kReadPieceBytes = 1024;

// Appends the rest of the stream to *content, read through `piece`. False
// when a read fails, even after earlier pieces were read, or as soon as
// *content holds more than `limit` bytes, so an oversized file is not read
// to its end.
inline bool ReadToEnd(FILE* file, std::string* content, char* piece, size_t pieceBytes,
                      size_t limit = std::string::npos) {
  for (;;) {
    const size_t got = std::fread(piece, 1, pieceBytes, file);
    content->append(piece, got);
    if (content->size() > limit) return false;
    if (got == pieceBytes) continue;
    return std::ferror(file) == 0;
  }
}

// The same through a piece on the stack.
inline bool ReadToEnd(FILE* file, std::string* content, size_t limit = std::string::npos) {
  char piece[kReadPieceBytes];
  return ReadToEnd(file, content, piece, sizeof(piece), limit);
}

}  // namespace pal
