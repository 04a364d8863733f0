// The same values as evtx::Reader hands out, read through libevtx (its
// records and their XML rendering). Kept as the reference our own reader
// is compared with in tests and fuzzing; no tool reads through it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "tools/common/evtxReader.h"

namespace evtxoracle {

class LibevtxFile {
 public:
  LibevtxFile();
  ~LibevtxFile();
  LibevtxFile(const LibevtxFile&) = delete;
  LibevtxFile& operator=(const LibevtxFile&) = delete;

  // False with libevtx's reason.
  bool Open(const std::string& path, std::string* reason);
  // The records libevtx finds, in its order.
  size_t Count() const;
  // Record index as libevtx reads it; false when libevtx cannot.
  bool Read(size_t index, evtx::EventValues* out, std::string* reason);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// libevtx's calls hand out a text's surrogate pair decoded to a code point
// 0x3FF below the pair's, and encoded again: D83D DE00 (U+1F600) comes
// back as D83C DE01, D800 DC00 (U+10000) as U+FC01. A fault of theirs that
// our reader does not copy. The values as libevtx hands out what our reader
// read, for comparing the two.
evtx::EventValues AsLibevtxHandsOut(evtx::EventValues values);

}  // namespace evtxoracle
