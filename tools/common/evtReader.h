// A reader of classic event log files (.evt): the ELF_LOGFILE_HEADER, then
// EVENTLOGRECORDs one after another up to the ELF_EOF_RECORD, as the
// emulated event log stores them and older Windows exported them. A log
// that wrapped round its end is read from its oldest record on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pal/sim/sim.h"

namespace classicevt {

class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads and checks the file at path; false with the reason when it is no
  // classic event log at all.
  bool Open(const std::string& path, std::string* reason);
  bool OpenBytes(std::vector<uint8_t> bytes, std::string* reason);

  size_t Count() const;
  // Empty for a sound file, else why reading stops after Count().
  const std::string& Damage() const;

  // Record index: its number and the record as the log stores it.
  bool Read(size_t index, DWORD* recordNumber, pal::sim::EventRecordSpec* out,
            std::string* reason) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True when the bytes start as a classic event log does.
bool LooksLikeEvt(const uint8_t* data, size_t size);

}  // namespace classicevt
